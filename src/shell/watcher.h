#pragma once
#include <QThread>
#include <atomic>
#include <memory>

#include "context.h"
#include "platform.h"

namespace nv::shell {

// The end of the rest hour, the marker file and the full-screen test. The first round comes 4 s
// after start-up; after that a round runs when the platform says something changed (on X11: the
// window in front, its geometry or state, the monitors, the marker file, the session lock), every
// 4 s while resting, and at the latest every 60 s; the window in front is asked again only after
// a reported change. Create it on the GUI thread: the session lock it reads follows the buses'
// signals there.
class Watcher : public QThread {
public:
    Watcher(Context ctx, platform::NativeWindow own_window, QObject* parent = nullptr);
    ~Watcher() override;
    void stop();

protected:
    void run() override;

private:
    Context m_ctx;
    std::unique_ptr<platform::FullscreenProbe> m_probe;
    std::unique_ptr<platform::SessionLock> m_session_lock;
    std::atomic<bool> m_stop{false};
};

} // namespace nv::shell
