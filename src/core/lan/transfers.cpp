#include "lan/transfers.h"

#include <mutex>
#include <set>

#include "failure.h"
#include "os/net.h"

namespace nv::lan {

namespace {

std::mutex g_lock;
std::set<std::uintptr_t> g_open;  // guarded by g_lock
int g_fetching = 0;    // guarded by g_lock

} // namespace

OpenFetch::OpenFetch(std::uintptr_t socket) : m_socket(socket) {
    std::lock_guard lock(g_lock);
    g_open.insert(socket);
}

// Runs before the socket closes, so a reused socket number is never shut down.
OpenFetch::~OpenFetch() {
    std::lock_guard lock(g_lock);
    g_open.erase(m_socket);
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
    for (std::uintptr_t s : g_open) os::shutdown_socket(s);
}

} // namespace nv::lan
