/*
 * Wraps os stream and listener calls in Socket, turning os::NetError into IoError with the same
 * text. SocketSource reads with an optional deadline. PacedSource and PacedSink share a PaceClock
 * that restarts its window each time Pace.bytes have moved, so a peer moving fewer bytes than that
 * within one window gets Stalled.
 */
#include "lan/socket.h"

#include <cerrno>
#include <utility>

namespace nv::lan {

namespace {

// The LAN code speaks IoError; the system's text travels unchanged.
template <class F>
auto io(F&& f) {
    // Returns whatever f returns, void included, so one wrapper serves every call below.
    try {
        return f();
    } catch (const os::NetError& e) {
        throw IoError(e.what());
    }
}

} // namespace

Socket Socket::listen_any_ipv4(int backlog) {
    return io([&] { return Socket(os::TcpListener::listen_ipv4("0.0.0.0", 0, backlog).release()); });
}

std::uint16_t Socket::local_port() const {
    return io([&] { return m_stream.local_port(); });
}

Socket Socket::connect_first(const std::vector<Address>& addresses) {
    return io([&] { return Socket(os::connect_first(addresses)); });
}

Socket Socket::connect_first(const std::vector<Address>& addresses,
                             std::chrono::steady_clock::time_point deadline) {
    return io([&] { return Socket(os::connect_first(addresses, deadline)); });
}

std::size_t Socket::recv_some(std::uint8_t* buf, std::size_t n) {
    return io([&] { return m_stream.recv_some(buf, n); });
}

void Socket::send_all(const std::uint8_t* buf, std::size_t n) {
    io([&] { m_stream.send_all(buf, n); });
}

bool Socket::wait_readable(std::chrono::steady_clock::time_point deadline) {
    return io([&] { return m_stream.wait_readable(deadline); });
}

bool Socket::wait_writable(std::chrono::steady_clock::time_point deadline) {
    return io([&] { return m_stream.wait_writable(deadline); });
}

std::size_t Socket::send_nowait(const std::uint8_t* buf, std::size_t n) {
    return io([&] { return m_stream.send_nowait(buf, n); });
}

void Socket::set_keepalive() {
    io([&] { m_stream.set_keepalive(std::chrono::seconds(30), std::chrono::seconds(10), 3); });
}

void Socket::set_send_timeout(std::chrono::milliseconds t) {
    io([&] { m_stream.set_send_timeout(t); });
}

void Socket::shutdown_write() {
    // Best effort: an invalid stream is skipped and a NetError swallowed, so a caller draining
    // after an early answer can go on reading.
    if (!m_stream.valid()) return;
    try {
        m_stream.shutdown_write();
    } catch (const os::NetError&) {
        // Already closed by the peer: nothing left to end.
    }
}

void Socket::shutdown_both() { m_stream.shutdown_both(); }

std::vector<Address> resolve(const std::string& host, std::uint16_t port, bool numeric_only) {
    return io([&] { return os::resolve_tcp(host, port, numeric_only); });
}

bool is_loopback(const Address& a) { return a.is_loopback(); }

std::optional<std::string> route_address() { return os::route_ipv4_address(); }

std::size_t SocketSource::read_some(std::uint8_t* buf, std::size_t n) {
    // Without a deadline this blocks in recv_some; with one, a peer that stays silent past it
    // raises IoError carrying the system's timeout text.
    if (m_deadline && !m_socket.wait_readable(*m_deadline)) throw IoError(error_text(ETIMEDOUT));
    return m_socket.recv_some(buf, n);
}

PaceClock::PaceClock(Pace pace)
    : m_pace(pace), m_deadline(std::chrono::steady_clock::now() + pace.window) {}

void PaceClock::moved(std::size_t n) {
    m_count += n;
    // With bytes 65536, moving 40000 and then 30000 reaches 70000, so the count resets to 0 and
    // the deadline moves a full window from now; the 4464 extra bytes do not carry over.
    if (m_count < m_pace.bytes) return;
    m_count = 0;
    m_deadline = std::chrono::steady_clock::now() + m_pace.window;
}

std::size_t PacedSource::read_some(std::uint8_t* buf, std::size_t n) {
    if (!m_socket.wait_readable(m_clock.deadline())) throw Stalled();
    std::size_t r = m_socket.recv_some(buf, n);
    m_clock.moved(r);
    return r;
}

void PacedSink::write_all(const std::uint8_t* buf, std::size_t n) {
    while (n > 0) {
        std::size_t r = m_socket.send_nowait(buf, n);
        // Zero means the send buffer is full: wait for room until the pace deadline, then retry
        // the same bytes.
        if (r == 0) {
            if (!m_socket.wait_writable(m_clock.deadline())) throw Stalled();
            continue;
        }
        m_clock.moved(r);
        buf += r;
        n -= r;
    }
}

} // namespace nv::lan
