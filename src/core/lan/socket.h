#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "lan/io.h"
#include "os/net.h"

namespace nv::lan {

using Address = os::SocketAddress;

// One owned socket; every system failure is thrown as IoError.
class Socket {
public:
    Socket() = default;
    // Takes over a socket the system handed out (an invalid one stays invalid).
    explicit Socket(std::uintptr_t handle) : m_stream(handle) {}
    explicit Socket(os::TcpStream stream) : m_stream(std::move(stream)) {}

    // The system's handle of the socket.
    std::uintptr_t fd() const { return m_stream.handle(); }
    bool valid() const { return m_stream.valid(); }
    std::uintptr_t release() { return m_stream.release(); }
    void close() { m_stream.close(); }

    // TCP listener on 0.0.0.0 at a port the system picks.
    static Socket listen_any_ipv4(int backlog);
    std::uint16_t local_port() const;
    // Tries the addresses in order; the first that connects wins.
    static Socket connect_first(const std::vector<Address>& addresses);
    // The same, giving up (with IoError) when the deadline passes; the socket comes back blocking.
    static Socket connect_first(const std::vector<Address>& addresses,
                                std::chrono::steady_clock::time_point deadline);

    std::size_t recv_some(std::uint8_t* buf, std::size_t n);
    void send_all(const std::uint8_t* buf, std::size_t n);
    // Waits until there is something to read; false when the deadline passed first.
    bool wait_readable(std::chrono::steady_clock::time_point deadline);
    bool wait_writable(std::chrono::steady_clock::time_point deadline);
    // Sends what fits without waiting; 0 when nothing fits now.
    std::size_t send_nowait(const std::uint8_t* buf, std::size_t n);
    // Probes an idle peer so a vanished machine does not hold the connection forever.
    void set_keepalive();
    void set_send_timeout(std::chrono::milliseconds t);
    void shutdown_both();
    void shutdown_write();

private:
    os::TcpStream m_stream;
};

// Resolved addresses of host:port; a resolver failure is thrown as IoError.
std::vector<Address> resolve(const std::string& host, std::uint16_t port, bool numeric_only);
bool is_loopback(const Address& address);

// The IPv4 address this machine would use to reach the outside world; no packet is sent.
std::optional<std::string> route_address();

// Reads from a socket; with a deadline every read waits at most until then.
class SocketSource : public ByteSource {
public:
    explicit SocketSource(Socket& socket) : m_socket(socket) {}
    void set_deadline(std::optional<std::chrono::steady_clock::time_point> d) { m_deadline = d; }
    std::size_t read_some(std::uint8_t* buf, std::size_t n) override;

private:
    Socket& m_socket;
    std::optional<std::chrono::steady_clock::time_point> m_deadline;
};

// The peer kept less than the minimum pace.
struct Stalled : std::runtime_error {
    Stalled() : std::runtime_error("stalled") {}
};

// At least `bytes` must move within every `window`; otherwise the transfer is Stalled.
struct Pace {
    std::chrono::milliseconds window;
    std::size_t bytes;
};

// Counts the bytes moved and moves the window on once the minimum is reached.
class PaceClock {
public:
    explicit PaceClock(Pace pace);
    std::chrono::steady_clock::time_point deadline() const { return m_deadline; }
    void moved(std::size_t n);

private:
    Pace m_pace;
    std::chrono::steady_clock::time_point m_deadline;
    std::size_t m_count = 0;
};

class PacedSource : public ByteSource {
public:
    PacedSource(Socket& socket, Pace pace) : m_socket(socket), m_clock(pace) {}
    std::size_t read_some(std::uint8_t* buf, std::size_t n) override;

private:
    Socket& m_socket;
    PaceClock m_clock;
};

// A send that restarts its time-out on every partial write lets a reader that takes a byte
// now and then hold the connection for ever; the pace bounds it.
class PacedSink : public ByteSink {
public:
    PacedSink(Socket& socket, Pace pace) : m_socket(socket), m_clock(pace) {}
    void write_all(const std::uint8_t* buf, std::size_t n) override;

private:
    Socket& m_socket;
    PaceClock m_clock;
};

class SocketSink : public ByteSink {
public:
    explicit SocketSink(Socket& socket) : m_socket(socket) {}
    void write_all(const std::uint8_t* buf, std::size_t n) override { m_socket.send_all(buf, n); }

private:
    Socket& m_socket;
};

} // namespace nv::lan
