#pragma once
#include <QWebEngineUrlSchemeHandler>

namespace nv::shell {

inline constexpr char kScheme[] = "nookvale";

// Serves the compressed page assets under nookvale://app/.
class SchemeHandler : public QWebEngineUrlSchemeHandler {
    Q_OBJECT
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
    void requestStarted(QWebEngineUrlRequestJob* job) override;

    // Must run before the application object exists.
    static void register_scheme();
};

} // namespace nv::shell
