#include "watcher.h"

#include <chrono>

#include "visibility.h"

namespace nv::shell {

Watcher::Watcher(Context ctx, platform::NativeWindow own_window, QObject* parent)
    : QThread(parent), m_ctx(ctx), m_own(own_window), m_session_lock(std::make_unique<platform::SessionLock>()) {}

Watcher::~Watcher() { stop(); }

void Watcher::stop() {
    {
        std::lock_guard l(m_lock);
        m_stop = true;
    }
    m_wake.notify_all();
    wait();
}

void Watcher::run() {
    platform::FullscreenProbe probe(m_own);
    for (;;) {
        {
            std::unique_lock l(m_lock);
            if (m_wake.wait_for(l, std::chrono::seconds(4), [this] { return m_stop; })) return;
        }
        // The window in front only when its answer can matter: hiding on and the session open.
        visibility::watch_round(m_ctx, m_session_lock->locked(), [&probe] { return probe.look().active; });
    }
}

} // namespace nv::shell
