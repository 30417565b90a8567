#pragma once
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "context.h"

namespace nv::platform {
class SessionLock;
}

namespace nv::shell {

// Every 4 s: the end of the rest hour, the marker file and the full-screen test. Create it on the
// GUI thread: the session lock it reads follows the buses' signals there.
class Watcher : public QThread {
public:
    Watcher(Context ctx, unsigned long own_window, QObject* parent = nullptr);
    ~Watcher() override;
    void stop();

protected:
    void run() override;

private:
    Context m_ctx;
    unsigned long m_own;
    platform::SessionLock* m_session_lock;
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_stop = false;
};

} // namespace nv::shell
