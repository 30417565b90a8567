/*
 * Receives the page's commands over the web channel, refuses them unless the view shows the app's
 * own index page, then parses and prepares each one. Window-bound jobs run at once on the calling
 * thread; the rest go to one of two pools, and every answer returns through answered on the
 * window's thread. drain() empties both pools at exit while still serving the calls that workers
 * make into the window's thread.
 */
#include "bridge.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMetaObject>

#include "app_info.h"
#include "commands.h"
#include "host_window.h"

namespace nv::shell {

namespace {
QString to_qt(const nlohmann::json& v) {
    // The replace handler turns invalid UTF-8 in a value into replacement characters instead of
    // throwing.
    return QString::fromStdString(v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}
} // namespace

Bridge::Bridge(Context ctx, HostWindow* window, QObject* parent)
    : QObject(parent), m_ctx(ctx), m_window(window) {
    m_pool.setMaxThreadCount(16);
    m_slow.setMaxThreadCount(8);
}

// Both the scheme-and-host origin and the path must match, so another page of the same origin gets
// no commands.
bool Bridge::from_app_page() const {
    return m_window && m_window->page_origin() == QLatin1String(app::kOrigin) &&
           m_window->page()->url().path() == QLatin1String("/index.html");
}

bool Bridge::drain(int ms) {
    // Only queued jobs that have not started are dropped; running ones are waited for below.
    m_pool.clear();
    m_slow.clear();
    // Keep serving the calls running workers make into the window's thread.
    QDeadlineTimer deadline(ms);
    // The || stops at the first pool still busy, so m_slow is checked only once m_pool reports
    // done.
    while (!m_pool.waitForDone(10) || !m_slow.waitForDone(10)) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

void Bridge::emit_event(const QString& name, const QString& payload_json) {
    QMetaObject::invokeMethod(this, [this, name, payload_json] { emit fired(name, payload_json); },
                              Qt::QueuedConnection);
}

void Bridge::run_background(std::function<void()> work) { m_pool.start(std::move(work)); }

void Bridge::invoke(int id, const QString& command, const QString& args_json) {
    if (!from_app_page()) {
        emit answered(id, false, to_qt("不允许"));
        return;
    }
    Prepared prepared;
    try {
        prepared = prepare(command.toStdString(), read_record(command.toStdString(), args_json.toStdString()));
    } catch (const std::exception& e) {
        emit answered(id, false, to_qt(e.what()));
        return;
    }
    if (prepared.runs == Runs::Window) {
        Outcome out = execute(prepared.job, m_ctx);
        emit answered(id, out.ok, to_qt(out.value));
        return;
    }
    // Blocking jobs go to m_slow; every other non-window job goes to m_pool.
    QThreadPool& pool = prepared.runs == Runs::Blocking ? m_slow : m_pool;
    pool.start([this, id, job = std::move(prepared.job)] {
        // Each worker runs on its own copy of the context.
        Context ctx = m_ctx;
        Outcome out = execute(job, ctx);
        QString payload = to_qt(out.value);
        // Answer from the window's thread, where the page's channel lives.
        QMetaObject::invokeMethod(this, [this, id, ok = out.ok, payload] { emit answered(id, ok, payload); },
                                  Qt::QueuedConnection);
    });
}

void Bridge::startDrag() {
    if (m_window && from_app_page()) m_window->start_drag();
}

} // namespace nv::shell
