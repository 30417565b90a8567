#include "lan/transfers.h"

#include <mutex>
#include <set>
#include <sys/socket.h>

#include "failure.h"

namespace nv::lan {

namespace {

std::mutex g_lock;
std::set<int> g_open;  // guarded by g_lock
int g_fetching = 0;    // guarded by g_lock

} // namespace

OpenFetch::OpenFetch(int fd) : m_fd(fd) {
    std::lock_guard lock(g_lock);
    g_open.insert(fd);
}

// Runs before the socket closes, so a reused descriptor number is never shut down.
OpenFetch::~OpenFetch() {
    std::lock_guard lock(g_lock);
    g_open.erase(m_fd);
}

FetchSlot::FetchSlot() {
    std::lock_guard lock(g_lock);
    if (g_fetching >= kMax) throw Failure("同时在收的文件太多了，等一个收完再试");
    ++g_fetching;
}

FetchSlot::~FetchSlot() {
    std::lock_guard lock(g_lock);
    --g_fetching;
}

void stop_fetches() {
    std::lock_guard lock(g_lock);
    for (int fd : g_open) ::shutdown(fd, SHUT_RDWR);
}

} // namespace nv::lan
