#pragma once
#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <type_traits>

namespace nv::shell::gui {

// Set once the event loop has ended: calls from other threads stop waiting for it.
inline std::atomic<bool> g_closing{false};
inline void set_closing() { g_closing = true; }
inline bool closing() { return g_closing; }

// Runs f on the window's thread and waits for it; callers may be workers or the watcher.
// After closing, a call that has not started yet is abandoned and answers `fallback`; one that
// has started is waited for, so f never runs after its caller's references are gone.
template <class F, class R = std::invoke_result_t<F&>>
R call(F f, R fallback = R{})
    requires(!std::is_void_v<R>)
{
    if (QThread::currentThread() == qApp->thread()) return f();
    struct Shared {
        std::mutex lock;
        std::condition_variable cv;
        bool started = false, done = false, abandoned = false;
    };
    auto shared = std::make_shared<Shared>();
    R result = fallback;
    QMetaObject::invokeMethod(qApp, [shared, &f, &result] {
        {
            std::lock_guard l(shared->lock);
            if (shared->abandoned) return;
            shared->started = true;
        }
        R value = f();
        std::lock_guard l(shared->lock);
        result = std::move(value);
        shared->done = true;
        shared->cv.notify_all();
    }, Qt::QueuedConnection);
    std::unique_lock l(shared->lock);
    while (!shared->cv.wait_for(l, std::chrono::milliseconds(50), [&] { return shared->done; })) {
        if (closing() && !shared->started) {
            shared->abandoned = true;
            return fallback;
        }
    }
    return result;
}

// The same for work without an answer.
template <class F>
void run(F f)
    requires std::is_void_v<std::invoke_result_t<F&>>
{
    call([&f] { f(); return true; }, false);
}

} // namespace nv::shell::gui
