#pragma once
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace nv::os {

// A socket call that failed, with the system's text.
struct NetError : std::runtime_error {
    explicit NetError(const std::string& text) : std::runtime_error(text) {}
};

// One owned, connected TCP socket. Failures throw NetError.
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
    void shutdown_write();

    static constexpr std::uintptr_t kInvalid = ~std::uintptr_t(0);

private:
    std::uintptr_t m_handle = kInvalid;
};

class TcpListener {
public:
    // Listens on the IPv4 address (dotted, e.g. "127.0.0.1" or "0.0.0.0"); port 0 lets the
    // system pick one.
    static TcpListener listen_ipv4(const std::string& address, std::uint16_t port, int backlog);
    std::uint16_t port() const;
    TcpStream accept();

private:
    TcpStream m_socket;
};

// Connects to host:port, trying each resolved address in turn.
TcpStream connect_tcp(const std::string& host, std::uint16_t port);

} // namespace nv::os
