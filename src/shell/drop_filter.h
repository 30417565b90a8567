#pragma once
#include <functional>
#include <string>
#include <vector>

#include <QObject>

class QMimeData;
class QWebEngineView;

namespace nv::shell {

// Keeps drags away from the web engine, which would open a dropped file in place of the app.
// Drags carrying local file URLs are accepted and their drop handed to on_drop; every other
// drag is refused. Watches the view and the child widgets the engine renders into.
class DropFilter : public QObject {
    Q_OBJECT
public:
    explicit DropFilter(QWebEngineView* view);

    // Local paths from the drag's file URLs (no file-system checks) and the point in CSS pixels.
    std::function<void(std::vector<std::string> paths, double x, double y)> on_drop;

    // Local paths of the file: URLs on this machine, in order; no file is looked at.
    static std::vector<std::string> local_files(const QMimeData* mime);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void watch(QObject* object);

    QWebEngineView* m_view;
};

} // namespace nv::shell
