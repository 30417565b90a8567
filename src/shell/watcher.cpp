#include "watcher.h"

#include <chrono>
#include <optional>

#include "visibility.h"

namespace nv::shell {

namespace {

std::string marker_file(const Context& ctx) {
    return ctx.paths.data_dir ? *ctx.paths.data_dir + "/noHideFullscreen" : std::string();
}

} // namespace

Watcher::Watcher(Context ctx, platform::NativeWindow own_window, QObject* parent)
    : QThread(parent), m_ctx(ctx),
      m_probe(std::make_unique<platform::FullscreenProbe>(own_window, marker_file(ctx))),
      m_session_lock(std::make_unique<platform::SessionLock>()) {
    m_session_lock->on_change([probe = m_probe.get()] { probe->wake(); });
}

Watcher::~Watcher() { stop(); }

void Watcher::stop() {
    m_stop = true;
    m_probe->wake();
    wait();
    m_session_lock->on_change(nullptr);
}

void Watcher::run() {
    using namespace std::chrono;
    const auto first = steady_clock::now() + seconds(4);
    for (auto now = steady_clock::now(); now < first && !m_stop; now = steady_clock::now())
        m_probe->wait(duration_cast<milliseconds>(first - now) + milliseconds(1));
    // The window in front as last seen, and whether the platform reported a change since.
    std::optional<visibility::ActiveWindow> seen;
    bool stale = true;
    while (!m_stop) {
        // Asked only when the answer can matter (hiding on, the session open) and may differ.
        visibility::watch_round(m_ctx, m_session_lock->locked(), [&] {
            if (stale) seen = m_probe->look().active;
            stale = false;
            return seen;
        });
        // The rest hour ends by the clock, which sends nothing: 4-s rounds while resting. A rest
        // started while we wait is seen at the latest wait's end, long before the hour is over.
        if (m_probe->wait(m_ctx.state.rest_until.load() != 0 ? seconds(4) : seconds(60))) stale = true;
    }
}

} // namespace nv::shell
