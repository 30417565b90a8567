/*
 * Tracks each live fetch in one table keyed by its FetchSlot's address, behind a single mutex, so
 * a cancel from another thread sees each fetch's state and socket. A FetchSlot adds its entry and
 * removes it when destroyed; OpenFetch records the socket while the connection lives; settle ends
 * the cancellable period, after which cancel_fetches skips the entry.
 */
#include "lan/transfers.h"

#include <map>
#include <mutex>
#include <optional>

#include "failure.h"
#include "os/net.h"

namespace nv::lan {

namespace {

struct Run {
    std::optional<std::uintptr_t> socket;
    bool cancelled = false;
    bool settled = false;
};

std::mutex g_lock;
std::map<const FetchSlot*, Run> g_runs;  // guarded by g_lock

} // namespace

FetchSlot::FetchSlot() {
    std::lock_guard lock(g_lock);
    if (g_runs.size() >= static_cast<std::size_t>(kMax)) throw Failure("同时在收的文件太多了，等一个收完再试");
    g_runs.emplace(this, Run{});
}

FetchSlot::~FetchSlot() {
    std::lock_guard lock(g_lock);
    g_runs.erase(this);
}

bool FetchSlot::cancelled() const {
    std::lock_guard lock(g_lock);
    return g_runs.at(this).cancelled;
}

bool FetchSlot::settle() {
    std::lock_guard lock(g_lock);
    auto& run = g_runs.at(this);
    if (run.cancelled) return false;
    run.settled = true;
    return true;
}

OpenFetch::OpenFetch(FetchSlot& slot, std::uintptr_t socket) : m_slot(slot) {
    std::lock_guard lock(g_lock);
    auto& run = g_runs.at(&slot);
    run.socket = socket;
    if (run.cancelled) os::shutdown_socket(socket);
}

// Runs before the socket closes, so a reused socket number is never shut down.
OpenFetch::~OpenFetch() {
    std::lock_guard lock(g_lock);
    g_runs.at(&m_slot).socket.reset();
}

int cancel_fetches() {
    std::lock_guard lock(g_lock);
    int n = 0;
    for (auto& [slot, run] : g_runs) {
        // Entries cancelled before are skipped, so a repeated call counts only the fetches it
        // newly cancels.
        if (run.settled || run.cancelled) continue;
        run.cancelled = true;
        ++n;
        if (run.socket) os::shutdown_socket(*run.socket);
    }
    return n;
}

void stop_fetches() { cancel_fetches(); }

} // namespace nv::lan
