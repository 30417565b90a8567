#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "lan/share_table.h"
#include "lan/socket.h"

namespace nv::lan {

struct ServerOptions {
    // A request head must be complete this long after the connection was accepted.
    std::chrono::milliseconds head_deadline{20000};
    // A peer that takes less than this while the body is sent is dropped.
    Pace send_pace{std::chrono::milliseconds(30000), 65536};
    // Connections served at once, in all and from one address; further ones are told 503. When
    // all places are taken, a newcomer takes the place of the oldest connection that is not
    // sending a file, from the address that holds the most, if that address holds at least
    // two more than the newcomer's: a few addresses holding idle connections cannot lock out
    // a fetcher that knows a token.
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
    void forget(std::uintptr_t fd);  // under m_lock
    // The connection is about to send a file: it keeps its place. False when it lost it.
    bool keep(std::uintptr_t fd);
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
    std::mutex m_lock;  // guards the four below
    std::condition_variable m_idle;
    std::map<std::uintptr_t, Open> m_open;  // every connection whose thread still runs
    std::map<std::string, int> m_per_address;  // places held, evicted ones not counted
    int m_places = 0;
    std::uint64_t m_accepted = 0;
    std::shared_ptr<std::atomic<int>> m_refusing = std::make_shared<std::atomic<int>>(0);
};

} // namespace nv::lan
