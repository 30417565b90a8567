#pragma once
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "context.h"

namespace nv::shell {

// Every 4 s: the end of the rest hour, the marker file and the full-screen test.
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
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_stop = false;
};

} // namespace nv::shell
