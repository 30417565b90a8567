#pragma once
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "context.h"
#include "platform.h"

namespace nv::shell {

// Every 4 s: the end of the rest hour, the marker file and the full-screen test. Create it on the
// GUI thread: the session lock it reads follows the buses' signals there.
class Watcher : public QThread {
public:
    Watcher(Context ctx, platform::NativeWindow own_window, QObject* parent = nullptr);
    ~Watcher() override;
    void stop();

protected:
    void run() override;

private:
    Context m_ctx;
    platform::NativeWindow m_own;
    std::unique_ptr<platform::SessionLock> m_session_lock;
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_stop = false;
};

} // namespace nv::shell
