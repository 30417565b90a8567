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
    // Connections served at once, in all and from one address; further ones are told 503.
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
    void forget(std::uintptr_t fd);  // under m_lock
    void refuse(Socket connection);

    const ShareTable& m_table;
    ServerOptions m_options;
    os::TcpListener m_listener;
    std::uint16_t m_port = 0;
    std::optional<os::Waker> m_wake;
    std::thread m_thread;
    std::mutex m_lock;  // guards m_open and m_per_address
    std::condition_variable m_idle;
    std::map<std::uintptr_t, std::string> m_open;  // socket -> peer's IPv4 address
    std::map<std::string, int> m_per_address;
    std::shared_ptr<std::atomic<int>> m_refusing = std::make_shared<std::atomic<int>>(0);
};

} // namespace nv::lan
