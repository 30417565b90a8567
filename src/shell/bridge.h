#pragma once
#include <functional>

#include <QObject>
#include <QString>
#include <QThreadPool>

#include "context.h"

namespace nv::shell {

class HostWindow;

// The page's end of the command table, carried over QWebChannel as the object "host".
class Bridge : public QObject {
    Q_OBJECT
public:
    Bridge(Context ctx, HostWindow* window, QObject* parent = nullptr);

    // At exit: waits a little for running workers; false when some are still busy.
    bool drain(int ms);

    // Safe from any thread.
    void emit_event(const QString& name, const QString& payload_json);
    // Work for the pool drain() waits for, kept off the window's thread.
    void run_background(std::function<void()> work);

public slots:
    void invoke(int id, const QString& command, const QString& args_json);
    void startDrag();

signals:
    void answered(int id, bool ok, const QString& payload_json);
    void fired(const QString& name, const QString& payload_json);

private:
    bool from_app_page() const;

    Context m_ctx;
    HostWindow* m_window;
    // Quick waits (dialogs, token hand-overs) and slow work (office runs, fetches, the update
    // check) have a pool each, so that slow work can never hold every thread.
    QThreadPool m_pool;
    QThreadPool m_slow;
};

} // namespace nv::shell
