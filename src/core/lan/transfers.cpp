#include "lan/transfers.h"

#include <mutex>
#include <set>
#include <sys/socket.h>

namespace nv::lan {

namespace {

std::mutex g_lock;
std::set<int> g_open;  // guarded by g_lock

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

void stop_fetches() {
    std::lock_guard lock(g_lock);
    for (int fd : g_open) ::shutdown(fd, SHUT_RDWR);
}

} // namespace nv::lan
