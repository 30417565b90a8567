#include "lan/socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <netinet/tcp.h>
#include <sys/time.h>
#include <unistd.h>

namespace nv::lan {

namespace {

[[noreturn]] void throw_errno() { throw IoError(error_text(errno)); }

socklen_t length_of(const sockaddr_storage& a) {
    return a.ss_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
}

// Waits for the events until the deadline; false when it passed first.
bool wait_until(int fd, short events, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, events, 0};
        int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1 << 30)));
        if (r > 0) return true;
        if (r < 0 && errno != EINTR) throw_errno();
    }
}

} // namespace

Socket& Socket::operator=(Socket&& o) noexcept {
    if (this != &o) {
        close();
        m_fd = o.release();
    }
    return *this;
}

void Socket::close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

Socket Socket::listen_any_ipv4(int backlog) {
    Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!s.valid()) throw_errno();
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = 0;
    if (::bind(s.fd(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw_errno();
    if (::listen(s.fd(), backlog) != 0) throw_errno();
    return s;
}

std::uint16_t Socket::local_port() const {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    if (::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) throw_errno();
    if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&a)->sin_port);
    if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&a)->sin6_port);
    throw IoError("unknown address family");
}

Socket Socket::connect_first(const std::vector<sockaddr_storage>& addresses) {
    std::string last = "no address";
    for (const auto& a : addresses) {
        Socket s(::socket(a.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!s.valid()) { last = error_text(errno); continue; }
        int rc;
        do {
            rc = ::connect(s.fd(), reinterpret_cast<const sockaddr*>(&a), length_of(a));
        } while (rc != 0 && errno == EINTR);
        if (rc == 0) return s;
        last = error_text(errno);
    }
    throw IoError(last);
}

Socket Socket::connect_first(const std::vector<sockaddr_storage>& addresses,
                             std::chrono::steady_clock::time_point deadline) {
    std::string last = "no address";
    for (const auto& a : addresses) {
        Socket s(::socket(a.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (!s.valid()) { last = error_text(errno); continue; }
        if (::connect(s.fd(), reinterpret_cast<const sockaddr*>(&a), length_of(a)) != 0) {
            if (errno != EINPROGRESS) { last = error_text(errno); continue; }
            if (!wait_until(s.fd(), POLLOUT, deadline)) throw IoError(error_text(ETIMEDOUT));
            int err = 0;
            socklen_t len = sizeof err;
            if (::getsockopt(s.fd(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
            if (err != 0) { last = error_text(err); continue; }
        }
        int flags = ::fcntl(s.fd(), F_GETFL);
        if (flags < 0 || ::fcntl(s.fd(), F_SETFL, flags & ~O_NONBLOCK) != 0) throw_errno();
        return s;
    }
    throw IoError(last);
}

std::size_t Socket::recv_some(std::uint8_t* buf, std::size_t n) {
    for (;;) {
        ssize_t r = ::recv(m_fd, buf, n, 0);
        if (r >= 0) return static_cast<std::size_t>(r);
        if (errno != EINTR) throw_errno();
    }
}

void Socket::send_all(const std::uint8_t* buf, std::size_t n) {
    while (n > 0) {
        ssize_t r = ::send(m_fd, buf, n, MSG_NOSIGNAL);
        if (r < 0) {
            if (errno == EINTR) continue;
            throw_errno();
        }
        buf += r;
        n -= static_cast<std::size_t>(r);
    }
}

bool Socket::wait_readable(std::chrono::steady_clock::time_point deadline) {
    return wait_until(m_fd, POLLIN, deadline);
}

bool Socket::wait_writable(std::chrono::steady_clock::time_point deadline) {
    return wait_until(m_fd, POLLOUT, deadline);
}

std::size_t Socket::send_nowait(const std::uint8_t* buf, std::size_t n) {
    for (;;) {
        ssize_t r = ::send(m_fd, buf, n, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (r >= 0) return static_cast<std::size_t>(r);
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        if (errno != EINTR) throw_errno();
    }
}

void Socket::set_keepalive() {
    int on = 1, idle = 30, interval = 10, count = 3;
    if (::setsockopt(m_fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0 ||
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) != 0 ||
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval) != 0 ||
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count) != 0)
        throw_errno();
}

void Socket::set_send_timeout(std::chrono::milliseconds t) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(t.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((t.count() % 1000) * 1000);
    if (::setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0) throw_errno();
}

void Socket::shutdown_write() {
    if (m_fd >= 0) ::shutdown(m_fd, SHUT_WR);
}

void Socket::shutdown_both() {
    if (m_fd >= 0) ::shutdown(m_fd, SHUT_RDWR);
}

std::vector<sockaddr_storage> resolve(const std::string& host, std::uint16_t port,
                                      bool numeric_only) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | (numeric_only ? AI_NUMERICHOST : 0);
    addrinfo* list = nullptr;
    std::string service = std::to_string(port);
    int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
    if (rc != 0) throw IoError(rc == EAI_SYSTEM ? error_text(errno) : gai_strerror(rc));
    std::vector<sockaddr_storage> out;
    for (auto* p = list; p; p = p->ai_next) {
        if (p->ai_addrlen > sizeof(sockaddr_storage)) continue;
        sockaddr_storage a{};
        std::memcpy(&a, p->ai_addr, p->ai_addrlen);
        out.push_back(a);
    }
    ::freeaddrinfo(list);
    return out;
}

bool is_loopback(const sockaddr_storage& a) {
    if (a.ss_family == AF_INET) {
        auto ip = ntohl(reinterpret_cast<const sockaddr_in*>(&a)->sin_addr.s_addr);
        return (ip >> 24) == 127;
    }
    if (a.ss_family == AF_INET6) {
        return IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<const sockaddr_in6*>(&a)->sin6_addr);
    }
    return false;
}

std::optional<std::string> route_address() {
    Socket s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!s.valid()) return std::nullopt;
    sockaddr_in any{};
    any.sin_family = AF_INET;
    if (::bind(s.fd(), reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) return std::nullopt;
    // Connecting a datagram socket only picks the route.
    sockaddr_in far{};
    far.sin_family = AF_INET;
    far.sin_port = htons(80);
    ::inet_pton(AF_INET, "8.8.8.8", &far.sin_addr);
    if (::connect(s.fd(), reinterpret_cast<sockaddr*>(&far), sizeof far) != 0) return std::nullopt;
    sockaddr_in local{};
    socklen_t len = sizeof local;
    if (::getsockname(s.fd(), reinterpret_cast<sockaddr*>(&local), &len) != 0) return std::nullopt;
    char text[INET_ADDRSTRLEN] = {};
    if (!::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text)) return std::nullopt;
    return std::string(text);
}

std::size_t SocketSource::read_some(std::uint8_t* buf, std::size_t n) {
    if (m_deadline && !m_socket.wait_readable(*m_deadline)) throw IoError(error_text(ETIMEDOUT));
    return m_socket.recv_some(buf, n);
}

PaceClock::PaceClock(Pace pace)
    : m_pace(pace), m_deadline(std::chrono::steady_clock::now() + pace.window) {}

void PaceClock::moved(std::size_t n) {
    m_count += n;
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
