/*
 * Wraps POSIX sockets for TCP: name lookup into fixed-size SocketAddress records, a stream type
 * that holds one descriptor as an integer handle, an IPv4 listener, and a pipe-based Waker that
 * can end a blocked accept. System errors are thrown as NetError with the errno text, except in
 * the noexcept shutdown and wake paths. Connecting with a deadline uses a nonblocking socket and
 * poll, then switches the socket back to blocking, so later reads and writes block unless a send
 * timeout or send_nowait is used. accept_or_wake polls the listener and the Waker's read end
 * together, so a wake from another thread makes it return nullopt.
 */
#include "os/net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace nv::os {

namespace {

// Message for an errno value from the generic category; fail and fail_errno throw it together with
// the code.
std::string text_of(int err) { return std::generic_category().message(err); }
[[noreturn]] void fail(int err) { throw NetError(text_of(err), err); }
[[noreturn]] void fail_errno() { fail(errno); }

int fd_of(std::uintptr_t h) { return static_cast<int>(h); }
// A negative result from socket or accept becomes kInvalid, so callers test valid() instead of the
// raw value.
std::uintptr_t handle_of(int fd) { return fd < 0 ? TcpStream::kInvalid : static_cast<std::uintptr_t>(fd); }

// Waits for the events until the deadline; false when it passed first.
bool wait_until(int fd, short events, Deadline deadline) {
    for (;;) {
        // The time left is rounded up to whole milliseconds, so 0.3 ms left waits 1 ms instead of
        // polling with a zero timeout; each pass recomputes it, so an EINTR resumes with only the
        // time still left.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, events, 0};
        // The wait is capped at 2^30 ms so the cast to int cannot overflow on a far deadline; a
        // capped wait that ends with nothing ready just loops.
        int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1 << 30)));
        // POLLERR or POLLHUP also count as ready, leaving the caller's next call to report them.
        if (r > 0) return true;
        if (r < 0 && errno != EINTR) fail_errno();
    }
}

void set_blocking(int fd, bool blocking) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) fail_errno();
    // Only O_NONBLOCK changes; other status flags are kept, and nothing is written when the flag
    // is already as wanted.
    int want = blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK;
    if (want != flags && ::fcntl(fd, F_SETFL, want) != 0) fail_errno();
}

std::string dotted(const sockaddr_in& a) {
    char text[INET_ADDRSTRLEN] = {};
    // Empty string when the address cannot be formatted.
    return ::inet_ntop(AF_INET, &a.sin_addr, text, sizeof text) ? std::string(text) : std::string();
}

} // namespace

bool SocketAddress::is_loopback() const {
    sockaddr_storage a{};
    // The copy is bounded by sizeof sockaddr_storage, and the zeroed rest makes a short or empty
    // address read as family 0, which falls through to false.
    std::memcpy(&a, bytes, std::min<std::size_t>(length, sizeof a));
    if (a.ss_family == AF_INET) {
        auto ip = ntohl(reinterpret_cast<const sockaddr_in*>(&a)->sin_addr.s_addr);
        return (ip >> 24) == 127;
    }
    if (a.ss_family == AF_INET6) return IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<const sockaddr_in6*>(&a)->sin6_addr);
    return false;
}

std::vector<SocketAddress> resolve_tcp(const std::string& host, std::uint16_t port, bool numeric_only) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // The port is always given as digits, so AI_NUMERICSERV skips a service-name lookup;
    // numeric_only also forbids a host-name lookup.
    hints.ai_flags = AI_NUMERICSERV | (numeric_only ? AI_NUMERICHOST : 0);
    addrinfo* list = nullptr;
    std::string service = std::to_string(port);
    int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
    // EAI_SYSTEM means the cause is in errno; any other failure throws with only the resolver's
    // own text.
    if (rc == EAI_SYSTEM) fail_errno();
    if (rc != 0) throw NetError(::gai_strerror(rc));
    std::vector<SocketAddress> out;
    for (auto* p = list; p; p = p->ai_next) {
        // Entries larger than SocketAddress::bytes are skipped, not truncated, so the result may
        // hold fewer entries than the resolver gave.
        if (p->ai_addrlen > sizeof(SocketAddress::bytes)) continue;
        SocketAddress a;
        std::memcpy(a.bytes, p->ai_addr, p->ai_addrlen);
        a.length = static_cast<std::uint32_t>(p->ai_addrlen);
        out.push_back(a);
    }
    ::freeaddrinfo(list);
    return out;
}

// The same wording resolve_tcp throws when getaddrinfo reports EAI_NONAME.
std::string unknown_name_text() { return ::gai_strerror(EAI_NONAME); }

TcpStream& TcpStream::operator=(TcpStream&& o) noexcept {
    if (this != &o) {
        // The current descriptor is closed before taking the one o gives up through release(); a
        // self-move changes nothing.
        close();
        m_handle = o.release();
    }
    return *this;
}

void TcpStream::close() {
    if (valid()) ::close(fd_of(m_handle));
    // Resetting to kInvalid makes a second close do nothing instead of closing the number again.
    m_handle = kInvalid;
}

std::size_t TcpStream::recv_some(std::uint8_t* buf, std::size_t n) {
    for (;;) {
        ssize_t r = ::recv(fd_of(m_handle), buf, n, 0);
        // Returns 0 when the peer has closed its side; only EINTR is retried, other errors throw.
        if (r >= 0) return static_cast<std::size_t>(r);
        if (errno != EINTR) fail_errno();
    }
}

void TcpStream::send_all(const std::uint8_t* buf, std::size_t n) {
    // Loops over partial sends until all n bytes are out; with set_send_timeout in force, a
    // stalled peer ends in a thrown EAGAIN or EWOULDBLOCK.
    while (n > 0) {
        // MSG_NOSIGNAL: a peer that went away is an error here, not SIGPIPE for the process.
        ssize_t r = ::send(fd_of(m_handle), buf, n, MSG_NOSIGNAL);
        if (r < 0) {
            if (errno == EINTR) continue;
            fail_errno();
        }
        buf += r;
        n -= static_cast<std::size_t>(r);
    }
}

std::size_t TcpStream::send_nowait(const std::uint8_t* buf, std::size_t n) {
    for (;;) {
        ssize_t r = ::send(fd_of(m_handle), buf, n, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (r >= 0) return static_cast<std::size_t>(r);
        // A full socket buffer gives 0, so the caller can wait_writable and send the rest.
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        if (errno != EINTR) fail_errno();
    }
}

// Both waits return false once the deadline passes and throw on poll errors; they neither read nor
// write.
bool TcpStream::wait_readable(Deadline deadline) { return wait_until(fd_of(m_handle), POLLIN, deadline); }

bool TcpStream::wait_writable(Deadline deadline) { return wait_until(fd_of(m_handle), POLLOUT, deadline); }

void TcpStream::shutdown_write() {
    if (::shutdown(fd_of(m_handle), SHUT_WR) != 0) fail_errno();
}

void TcpStream::shutdown_both() noexcept {
    // Does nothing on a closed stream; shutting down both directions also makes a recv blocked in
    // another thread return.
    if (valid()) shutdown_socket(m_handle);
}

void TcpStream::set_keepalive(std::chrono::seconds idle, std::chrono::seconds interval, int count) {
    int fd = fd_of(m_handle);
    int on = 1, idle_s = static_cast<int>(idle.count()), interval_s = static_cast<int>(interval.count());
    // The first failing setsockopt stops the chain and throws, leaving earlier options set. With
    // idle 60 s, interval 10 s and count 5, a silent peer is dropped after about 60 + 5*10 = 110
    // s.
    if (::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0 ||
        ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle_s, sizeof idle_s) != 0 ||
        ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval_s, sizeof interval_s) != 0 ||
        ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count) != 0)
        fail_errno();
}

void TcpStream::set_send_timeout(std::chrono::milliseconds t) {
    timeval tv{};
    // 2500 ms gives tv_sec 2 and tv_usec 500000; a zero duration means no send timeout.
    tv.tv_sec = static_cast<time_t>(t.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((t.count() % 1000) * 1000);
    if (::setsockopt(fd_of(m_handle), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0) fail_errno();
}

std::uint16_t TcpStream::local_port() const {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    if (::getsockname(fd_of(m_handle), reinterpret_cast<sockaddr*>(&a), &len) != 0) fail_errno();
    if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&a)->sin_port);
    if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&a)->sin6_port);
    // Any other family throws EAFNOSUPPORT; fail never returns, so no value is returned on this
    // path.
    fail(EAFNOSUPPORT);
}

void shutdown_socket(std::uintptr_t handle) noexcept {
    // Errors from shutdown are ignored, for example on a socket that was never connected.
    if (handle != TcpStream::kInvalid) ::shutdown(fd_of(handle), SHUT_RDWR);
}

Waker::Waker() {
    int fds[2];
    // Both ends are nonblocking, so wake never stalls on a full pipe, and a full pipe still reads
    // as ready, which is all that waiters need.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) fail_errno();
    m_read = handle_of(fds[0]);
    m_write = handle_of(fds[1]);
}

Waker::~Waker() {
    ::close(fd_of(m_read));
    ::close(fd_of(m_write));
}

void Waker::wake() noexcept {
    // The byte is never read: the pipe stays readable, so every later wait ends too.
    char b = 0;
    // Only EINTR is retried; EAGAIN from a full pipe is ignored because the pipe already holds
    // bytes.
    while (::write(fd_of(m_write), &b, 1) < 0 && errno == EINTR) {
    }
}

TcpListener TcpListener::listen_ipv4(const std::string& address, std::uint16_t port, int backlog) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    // address must be a dotted IPv4 literal, else EINVAL; port 0 lets the kernel pick one, which
    // port() then reads back.
    if (::inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1) fail(EINVAL);
    TcpListener l;
    l.m_socket = TcpStream(handle_of(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)));
    if (!l.m_socket.valid()) fail_errno();
    int fd = fd_of(l.m_socket.handle());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) fail_errno();
    if (::listen(fd, backlog) != 0) fail_errno();
    return l;
}

std::uint16_t TcpListener::port() const { return m_socket.local_port(); }

TcpStream TcpListener::accept() {
    for (;;) {
        int fd = ::accept4(fd_of(m_socket.handle()), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) return TcpStream(handle_of(fd));
        // ECONNABORTED is a queued connection reset before it was taken; the loop waits for the
        // next one instead of failing.
        if (errno != EINTR && errno != ECONNABORTED) fail_errno();
    }
}

std::optional<TcpStream> TcpListener::accept_or_wake(Waker& waker, std::string* peer) {
    for (;;) {
        pollfd p[2] = {{fd_of(m_socket.handle()), POLLIN, 0}, {fd_of(waker.handle()), POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) {
            if (errno == EINTR) continue;
            fail_errno();
        }
        // A wake wins over a pending connection, and since the waker's byte is never drained,
        // every later call also returns nullopt at once.
        if (p[1].revents) return std::nullopt;
        if (!(p[0].revents & POLLIN)) continue;
        // The listener is only ever IPv4, so a sockaddr_in is enough to hold the peer.
        sockaddr_in from{};
        socklen_t len = sizeof from;
        int fd = ::accept4(fd_of(m_socket.handle()), reinterpret_cast<sockaddr*>(&from), &len, SOCK_CLOEXEC);
        if (fd < 0) {
            // Gone before we took it, or another thread took it: wait for the next one.
            if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            fail_errno();
        }
        if (peer) *peer = dotted(from);
        return TcpStream(handle_of(fd));
    }
}

TcpStream connect_tcp(const std::string& host, std::uint16_t port) {
    return connect_first(resolve_tcp(host, port, false));
}

TcpStream connect_first(const std::vector<SocketAddress>& addresses, std::optional<Deadline> deadline) {
    // Addresses are tried in order; last keeps the most recent error, so an empty list throws
    // EHOSTUNREACH. One deadline covers all attempts, and running out throws ETIMEDOUT at once
    // instead of trying the next address.
    int last = EHOSTUNREACH;
    for (const auto& a : addresses) {
        const auto* sa = reinterpret_cast<const sockaddr*>(a.bytes);
        int flags = SOCK_STREAM | SOCK_CLOEXEC | (deadline ? SOCK_NONBLOCK : 0);
        TcpStream s(handle_of(::socket(sa->sa_family, flags, 0)));
        if (!s.valid()) {
            last = errno;
            continue;
        }
        int fd = fd_of(s.handle());
        if (!deadline) {
            int rc;
            do {
                rc = ::connect(fd, sa, a.length);
            } while (rc != 0 && errno == EINTR);
            if (rc == 0) return s;
            last = errno;
            continue;
        }
        // A nonblocking connect usually reports EINPROGRESS; completion shows as writability and
        // its outcome is read from SO_ERROR.
        if (::connect(fd, sa, a.length) != 0) {
            if (errno != EINPROGRESS) {
                last = errno;
                continue;
            }
            if (!wait_until(fd, POLLOUT, *deadline)) fail(ETIMEDOUT);
            int err = 0;
            socklen_t len = sizeof err;
            if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
            if (err != 0) {
                last = err;
                continue;
            }
        }
        // Also reached when a nonblocking connect succeeds at once; the stream is handed back in
        // blocking mode.
        set_blocking(fd, true);
        return s;
    }
    fail(last);
}

// Finds the local IPv4 address that the routing table picks for outside traffic, without sending a
// packet; nullopt when there is no route or any step fails.
std::optional<std::string> route_ipv4_address() {
    TcpStream s(handle_of(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)));
    if (!s.valid()) return std::nullopt;
    int fd = fd_of(s.handle());
    sockaddr_in any{};
    any.sin_family = AF_INET;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) return std::nullopt;
    // Connecting a datagram socket only picks the route.
    sockaddr_in far{};
    far.sin_family = AF_INET;
    far.sin_port = htons(80);
    ::inet_pton(AF_INET, "8.8.8.8", &far.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&far), sizeof far) != 0) return std::nullopt;
    sockaddr_in local{};
    socklen_t len = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0) return std::nullopt;
    std::string text = dotted(local);
    if (text.empty()) return std::nullopt;
    return text;
}

} // namespace nv::os
