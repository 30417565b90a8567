#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace nv::os {

using Deadline = std::chrono::steady_clock::time_point;

// A socket call that failed, with the system's text; `code` is errno here and the Winsock
// error on Windows (0 when the failure was not the system's).
struct NetError : std::runtime_error {
    explicit NetError(const std::string& text, int code = 0) : std::runtime_error(text), code(code) {}
    int code = 0;
};

// One resolved address of a TCP peer, in the system's own form.
struct SocketAddress {
    alignas(8) unsigned char bytes[128] = {};
    std::uint32_t length = 0;

    bool is_loopback() const;
};

// The addresses of host:port; numeric_only refuses names that would need the resolver.
// A resolver failure throws NetError.
std::vector<SocketAddress> resolve_tcp(const std::string& host, std::uint16_t port, bool numeric_only);
// The resolver's own words for a name it does not know.
std::string unknown_name_text();

// One owned, connected TCP socket. Failures throw NetError; interrupted calls are retried and
// a peer that went away never raises a signal.
class TcpStream {
public:
    TcpStream() = default;
    explicit TcpStream(std::uintptr_t handle) : m_handle(handle) {}
    TcpStream(TcpStream&& o) noexcept : m_handle(o.release()) {}
    TcpStream& operator=(TcpStream&& o) noexcept;
    TcpStream(const TcpStream&) = delete;
    TcpStream& operator=(const TcpStream&) = delete;
    ~TcpStream() { close(); }

    bool valid() const { return m_handle != kInvalid; }
    std::uintptr_t handle() const { return m_handle; }
    std::uintptr_t release() {
        std::uintptr_t h = m_handle;
        m_handle = kInvalid;
        return h;
    }
    void close();

    // 0 at the end of the stream.
    std::size_t recv_some(std::uint8_t* buf, std::size_t n);
    void send_all(const std::uint8_t* buf, std::size_t n);
    // Sends what fits without waiting; 0 when nothing fits now.
    std::size_t send_nowait(const std::uint8_t* buf, std::size_t n);
    // Until a read (or a write) would not wait; false when the deadline passed first.
    bool wait_readable(Deadline deadline);
    bool wait_writable(Deadline deadline);
    void shutdown_write();
    // Both directions, ignoring errors; calls blocked on the socket in other threads return.
    void shutdown_both() noexcept;

    // Keep-alive probes after `idle` without traffic, then every `interval`; the peer is given up
    // after `count` unanswered ones (where the system lets that be set).
    void set_keepalive(std::chrono::seconds idle, std::chrono::seconds interval, int count);
    // A blocking send that cannot go on for this long fails.
    void set_send_timeout(std::chrono::milliseconds t);
    // The local port the socket is bound to.
    std::uint16_t local_port() const;

    static constexpr std::uintptr_t kInvalid = ~std::uintptr_t(0);

private:
    std::uintptr_t m_handle = kInvalid;
};

// Cuts both directions of a socket another thread may be blocked on; errors are ignored.
void shutdown_socket(std::uintptr_t handle) noexcept;

// Lets one thread stop another that waits in TcpListener::accept_or_wake. Throws NetError when
// it cannot be made.
class Waker {
public:
    Waker();
    ~Waker();
    Waker(const Waker&) = delete;
    Waker& operator=(const Waker&) = delete;
    // Safe from any thread; every later wait returns at once.
    void wake() noexcept;
    std::uintptr_t handle() const { return m_read; }

private:
    std::uintptr_t m_read = TcpStream::kInvalid;
    std::uintptr_t m_write = TcpStream::kInvalid;
};

class TcpListener {
public:
    // Listens on the IPv4 address (dotted, e.g. "127.0.0.1" or "0.0.0.0"); port 0 lets the
    // system pick one.
    static TcpListener listen_ipv4(const std::string& address, std::uint16_t port, int backlog);
    std::uint16_t port() const;
    TcpStream accept();
    // Waits for the next connection until `waker` is woken (then nullopt). `peer` gets the
    // dotted IPv4 address of the other side. Connections the peer aborted before they were
    // taken are skipped; other failures throw NetError.
    std::optional<TcpStream> accept_or_wake(Waker& waker, std::string* peer = nullptr);
    bool valid() const { return m_socket.valid(); }
    void close() { m_socket.close(); }
    // Gives up the listening socket's handle.
    std::uintptr_t release() { return m_socket.release(); }

private:
    TcpStream m_socket;
};

// Connects to host:port, trying each resolved address in turn.
TcpStream connect_tcp(const std::string& host, std::uint16_t port);

// Tries the addresses in order; the first that connects wins. With a deadline every attempt
// gives up when it passes. NetError carries the last address's reason.
TcpStream connect_first(const std::vector<SocketAddress>& addresses, std::optional<Deadline> deadline = std::nullopt);

// The IPv4 address this machine would use to reach the outside world; no packet is sent.
std::optional<std::string> route_ipv4_address();

} // namespace nv::os
