#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <thread>

#include "lan/share_table.h"
#include "lan/socket.h"

namespace nv::lan {

struct ServerOptions {
    // A request head must be complete this long after the connection was accepted.
    std::chrono::milliseconds head_deadline{20000};
    // A peer that takes nothing for this long while the body is sent is dropped.
    std::chrono::milliseconds send_idle{120000};
    // Connections served at once; further ones are closed at once.
    int max_connections = 64;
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
    void finished(int fd);

    const ShareTable& m_table;
    ServerOptions m_options;
    Socket m_listener;
    std::uint16_t m_port = 0;
    int m_wake[2] = {-1, -1};
    std::thread m_thread;
    std::mutex m_lock;  // guards m_open
    std::condition_variable m_idle;
    std::set<int> m_open;
};

} // namespace nv::lan
