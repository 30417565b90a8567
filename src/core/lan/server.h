#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "lan/share_table.h"
#include "lan/socket.h"

namespace nv::lan {

struct ServerOptions {
    // A request head must be complete this long after the connection was accepted. Fetchers
    // send theirs in one write as soon as they are connected, so a short wait is plenty.
    std::chrono::milliseconds head_deadline{5000};
    // A peer that takes less than this while the body is sent is dropped.
    Pace send_pace{std::chrono::milliseconds(30000), 65536};
    // Places for connections, in all. A connection still waiting for its request head holds its
    // place only until a newcomer needs it: then the oldest waiting one goes, from an address
    // that lost a place before if there is one, else from the address that has the most waiting
    // (from the newcomer's own address when that already has per_address waiting). So no crowd of idle connections, from however many addresses, can
    // keep a fetcher that knows a token from being heard. Only when every place is sending a
    // file is a newcomer told 503, and so is a request when its address already has per_address
    // files on their way.
    int max_connections = 64;
    int per_address = 8;
    int backlog = 128;
};

// The share server: one listener thread, one thread per connection.
class Server {
public:
    explicit Server(const ShareTable& table, ServerOptions options = {});
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds 0.0.0.0 at a port the system picks and starts accepting; throws IoError.
    std::uint16_t start();
    std::uint16_t port() const { return m_port; }
    // Stops accepting, cuts open connections and waits for their threads.
    void stop();

private:
    void accept_loop();
    void serve(Socket connection, std::chrono::steady_clock::time_point accepted);
    void finished(std::uintptr_t fd);
    // Under m_lock: whether a newcomer from `from` gets a place, making one if it may.
    bool admit(const std::string& from);
    void evict(std::uintptr_t fd);  // under m_lock
    void forget(std::uintptr_t fd);  // under m_lock
    enum class Keep { Sending, Lost, Busy };
    // The connection is about to send a file: it keeps its place from now on (Sending), lost it
    // to a newcomer already (Lost), or its address has all the files on their way it may (Busy).
    Keep keep(std::uintptr_t fd);
    void refuse(Socket connection);

    const ShareTable& m_table;
    ServerOptions m_options;
    os::TcpListener m_listener;
    std::uint16_t m_port = 0;
    std::optional<os::Waker> m_wake;
    std::thread m_thread;
    struct Open {
        std::string from;    // the peer's IPv4 address
        std::uint64_t order; // when it was accepted, counted
        bool sending = false;
        bool evicted = false;  // its place went to a newcomer; its thread is on its way out
    };
    std::mutex m_lock;  // guards the six below
    std::condition_variable m_idle;
    std::map<std::uintptr_t, Open> m_open;  // every connection whose thread still runs
    std::map<std::string, int> m_waiting;   // per address: places held before the head was read
    std::map<std::string, int> m_sending;   // per address: places held while a file is sent
    int m_places = 0;                       // evicted connections hold none
    std::set<std::string> m_lost_place;     // addresses that had a waiting place taken
    std::uint64_t m_accepted = 0;
    std::shared_ptr<std::atomic<int>> m_refusing = std::make_shared<std::atomic<int>>(0);
};

} // namespace nv::lan
