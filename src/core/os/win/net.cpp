/*
 * Wraps Winsock for TCP clients and an IPv4 listener: name resolution, connecting with an optional
 * deadline, reads and writes, keepalive, and a wake-up that ends an accept wait. Entry points that
 * create sockets or resolve names start Winsock first, and failures throw NetError with the
 * system's text. TcpStream owns each handle, kept as an integer. A process-wide set of cut sockets
 * lets shutdown_socket on one thread end wait_readable or wait_writable on another, because those
 * waits poll in short slices and check the set between them.
 */
#include "os/net.h"

#include <winsock2.h>
#include <ws2tcpip.h>
// mstcpip.h needs the types of winsock2.h first.
#include <mstcpip.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>

#include "os/win/wide.h"

namespace nv::os {

namespace {

// Each failure throws NetError carrying the system's message for the code and the code itself;
// fail_last takes the code from the last Winsock call on this thread.
[[noreturn]] void fail(int code) { throw NetError(win::error_text(DWORD(code)), code); }
[[noreturn]] void fail_last() { fail(WSAGetLastError()); }

// Winsock must be started once per process before the first socket call.
void ensure_started() {
    // call_once runs WSAStartup once even with racing threads; rc is kept, so after a failed start
    // every later call throws the same code instead of retrying.
    static std::once_flag once;
    static int rc = 0;
    std::call_once(once, [] {
        WSADATA data;
        rc = WSAStartup(MAKEWORD(2, 2), &data);
    });
    if (rc != 0) fail(rc);
}

SOCKET raw(std::uintptr_t h) { return SOCKET(h); }

// Milliseconds left until the deadline for a wait call; 0 once it passed.
int left_ms(Deadline deadline) {
    // Rounded up so a fraction of a millisecond still waits one instead of ending the wait early,
    // then clamped to 0 through 2^30 to fit an int: 1500.2 ms left gives 1501, a passed deadline
    // gives 0.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return int(std::clamp<long long>(left.count(), 0, 1 << 30));
}

// Sockets shut down by shutdown_socket until they are closed. A local shutdown does not end a
// WSAPoll that another thread is in, so waits look here between short slices.
std::mutex g_cut_lock;
std::set<SOCKET> g_cut; // guarded by g_cut_lock

bool is_cut(SOCKET s) {
    std::lock_guard lock(g_cut_lock);
    return g_cut.count(s) > 0;
}

// True when the socket reports one of `events` or has been cut, false only once the deadline
// passes; each poll lasts at most 100 ms so a cut made by another thread is seen within a slice,
// and poll errors other than an interruption throw.
bool wait_until(SOCKET s, SHORT events, Deadline deadline) {
    constexpr int kSliceMs = 100;
    for (;;) {
        // A cut socket is "ready": the call that follows fails or ends at once.
        if (is_cut(s)) return true;
        int ms = left_ms(deadline);
        if (ms <= 0) return false;
        WSAPOLLFD p{s, events, 0};
        int r = WSAPoll(&p, 1, std::min(ms, kSliceMs));
        if (r > 0) return true;
        if (r == SOCKET_ERROR && WSAGetLastError() != WSAEINTR) fail_last();
    }
}

// FIONBIO takes 1 for non-blocking and 0 for blocking, hence the inverted value.
void set_blocking(SOCKET s, bool blocking) {
    u_long nonblocking = blocking ? 0 : 1;
    if (ioctlsocket(s, FIONBIO, &nonblocking) == SOCKET_ERROR) fail_last();
}

std::string dotted(const sockaddr_in& a) {
    char text[INET_ADDRSTRLEN] = {};
    return InetNtopA(AF_INET, &a.sin_addr, text, sizeof text) ? std::string(text) : std::string();
}

} // namespace

bool SocketAddress::is_loopback() const {
    sockaddr_storage a{};
    std::memcpy(&a, bytes, std::min<std::size_t>(length, sizeof a));
    if (a.ss_family == AF_INET) {
        auto ip = ntohl(reinterpret_cast<const sockaddr_in*>(&a)->sin_addr.s_addr);
        return (ip >> 24) == 127;
    }
    if (a.ss_family == AF_INET6) return IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<const sockaddr_in6*>(&a)->sin6_addr);
    return false;
}

// Returns the TCP addresses in the resolver's order; numeric_only makes a host name fail instead
// of being looked up. A resolver error throws, and an address too large for SocketAddress is
// skipped, so the list can come back empty.
std::vector<SocketAddress> resolve_tcp(const std::string& host, std::uint16_t port, bool numeric_only) {
    ensure_started();
    addrinfoW hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = numeric_only ? AI_NUMERICHOST : 0;
    addrinfoW* list = nullptr;
    int rc = GetAddrInfoW(win::widen(host).c_str(), std::to_wstring(port).c_str(), &hints, &list);
    if (rc != 0) fail(rc);
    std::vector<SocketAddress> out;
    for (addrinfoW* p = list; p; p = p->ai_next) {
        if (p->ai_addrlen > sizeof(SocketAddress::bytes)) continue;
        SocketAddress a;
        std::memcpy(a.bytes, p->ai_addr, p->ai_addrlen);
        a.length = std::uint32_t(p->ai_addrlen);
        out.push_back(a);
    }
    FreeAddrInfoW(list);
    return out;
}

// The system's message for WSAHOST_NOT_FOUND, the same text fail gives for that code.
std::string unknown_name_text() { return win::error_text(WSAHOST_NOT_FOUND); }

// Self-move does nothing; otherwise our own socket is closed before the other's handle is taken
// over.
TcpStream& TcpStream::operator=(TcpStream&& o) noexcept {
    if (this != &o) {
        close();
        m_handle = o.release();
    }
    return *this;
}

void TcpStream::close() {
    if (valid()) {
        {
            // Before closing, so a new socket with the same handle is never taken for cut.
            std::lock_guard lock(g_cut_lock);
            g_cut.erase(raw(m_handle));
        }
        closesocket(raw(m_handle));
    }
    m_handle = kInvalid;
}

std::size_t TcpStream::recv_some(std::uint8_t* buf, std::size_t n) {
    // Clamped to the int that recv takes; a return of 0 means the peer closed its side.
    int want = n > 0x7fffffff ? 0x7fffffff : int(n);
    int got = ::recv(raw(m_handle), reinterpret_cast<char*>(buf), want, 0);
    if (got == SOCKET_ERROR) fail_last();
    return std::size_t(got);
}

void TcpStream::send_all(const std::uint8_t* buf, std::size_t n) {
    // Loops over partial sends until all n bytes are out; an error throws with the rest unsent.
    while (n > 0) {
        int chunk = n > 0x7fffffff ? 0x7fffffff : int(n);
        int sent = ::send(raw(m_handle), reinterpret_cast<const char*>(buf), chunk, 0);
        if (sent == SOCKET_ERROR) fail_last();
        buf += sent;
        n -= std::size_t(sent);
    }
}

void TcpStream::shutdown_write() {
    if (::shutdown(raw(m_handle), SD_SEND) == SOCKET_ERROR) fail_last();
}

// Marks the socket cut and shuts both directions, ending wait_until on other threads; the handle
// stays open until close.
void TcpStream::shutdown_both() noexcept {
    if (valid()) shutdown_socket(m_handle);
}

std::size_t TcpStream::send_nowait(const std::uint8_t* buf, std::size_t n) {
    // Winsock has no per-call "don't wait": the socket is made non-blocking for this one send.
    SOCKET s = raw(m_handle);
    set_blocking(s, false);
    int chunk = n > 0x7fffffff ? 0x7fffffff : int(n);
    int sent = ::send(s, reinterpret_cast<const char*>(buf), chunk, 0);
    // The code is read before set_blocking, whose own Winsock call could replace it.
    int code = sent == SOCKET_ERROR ? WSAGetLastError() : 0;
    // Restored to blocking on every path, the error one included.
    set_blocking(s, true);
    if (sent != SOCKET_ERROR) return std::size_t(sent);
    // A full send buffer is not an error: nothing was sent and 0 is returned.
    if (code == WSAEWOULDBLOCK) return 0;
    fail(code);
}

bool TcpStream::wait_readable(Deadline deadline) { return wait_until(raw(m_handle), POLLRDNORM, deadline); }

bool TcpStream::wait_writable(Deadline deadline) { return wait_until(raw(m_handle), POLLWRNORM, deadline); }

// Winsock takes these times in milliseconds: idle 30 s and interval 5 s become 30000 and 5000.
void TcpStream::set_keepalive(std::chrono::seconds idle, std::chrono::seconds interval, int count) {
    tcp_keepalive values{};
    values.onoff = 1;
    values.keepalivetime = ULONG(idle.count() * 1000);
    values.keepaliveinterval = ULONG(interval.count() * 1000);
    DWORD returned = 0;
    if (WSAIoctl(raw(m_handle), SIO_KEEPALIVE_VALS, &values, sizeof values, nullptr, 0, &returned, nullptr, nullptr) ==
        SOCKET_ERROR)
        fail_last();
#ifdef TCP_KEEPCNT
    // Older systems fix the count at ten probes; newer ones take ours.
    DWORD probes = DWORD(count);
    setsockopt(raw(m_handle), IPPROTO_TCP, TCP_KEEPCNT, reinterpret_cast<const char*>(&probes), sizeof probes);
#else
    (void)count;
#endif
}

void TcpStream::set_send_timeout(std::chrono::milliseconds t) {
    DWORD ms = DWORD(t.count());
    if (setsockopt(raw(m_handle), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms) == SOCKET_ERROR)
        fail_last();
}

// Reads the port from the bound address for IPv4 or IPv6; any other family throws WSAEAFNOSUPPORT.
std::uint16_t TcpStream::local_port() const {
    sockaddr_storage a{};
    int len = sizeof a;
    if (getsockname(raw(m_handle), reinterpret_cast<sockaddr*>(&a), &len) == SOCKET_ERROR) fail_last();
    if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&a)->sin_port);
    if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&a)->sin6_port);
    fail(WSAEAFNOSUPPORT);
}

// Recorded in the cut set before the shutdown, so a waiter that wakes from its slice already sees
// it.
void shutdown_socket(std::uintptr_t handle) noexcept {
    if (handle == TcpStream::kInvalid) return;
    try {
        std::lock_guard lock(g_cut_lock);
        g_cut.insert(raw(handle));
    } catch (const std::exception&) {
        // Out of memory: the shutdown alone still ends blocking reads and writes.
    }
    ::shutdown(raw(handle), SD_BOTH);
}

// Winsock cannot wait on a pipe, so the wake-up is a datagram socket on the loopback address
// that sends itself one byte.
Waker::Waker() {
    // Binds a UDP socket to a loopback port the system picks (sin_port stays zero), learns that
    // port with getsockname and connects to it; `owned` closes the socket if any step throws, and
    // release hands it over only at the end.
    ensure_started();
    SOCKET s = WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) fail_last();
    TcpStream owned{std::uintptr_t(s)};
    sockaddr_in self{};
    self.sin_family = AF_INET;
    self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(s, reinterpret_cast<sockaddr*>(&self), sizeof self) == SOCKET_ERROR) fail_last();
    int len = sizeof self;
    if (getsockname(s, reinterpret_cast<sockaddr*>(&self), &len) == SOCKET_ERROR) fail_last();
    // Connected to itself: only its own datagrams are taken.
    if (::connect(s, reinterpret_cast<sockaddr*>(&self), sizeof self) == SOCKET_ERROR) fail_last();
    // Reading and writing use the same socket, so both members hold one handle.
    m_read = m_write = owned.release();
}

// One close covers both members, as they share the socket.
Waker::~Waker() {
    if (m_read != TcpStream::kInvalid) closesocket(raw(m_read));
}

void Waker::wake() noexcept {
    // The datagram is never read: the socket stays readable, so every later wait ends too.
    char b = 0;
    ::send(raw(m_write), &b, 1, 0);
}

// The address must be numeric IPv4 text, else WSAEINVAL is thrown before any socket exists; `l`
// owns the socket at once, so a failed bind or listen closes it.
TcpListener TcpListener::listen_ipv4(const std::string& address, std::uint16_t port, int backlog) {
    ensure_started();
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    if (InetPtonA(AF_INET, address.c_str(), &sa.sin_addr) != 1) fail(WSAEINVAL);
    SOCKET s = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) fail_last();
    TcpListener l;
    l.m_socket = TcpStream(std::uintptr_t(s));
    // Another program must not be able to bind the same port and take our connections.
    BOOL on = TRUE;
    setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
    if (::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == SOCKET_ERROR) fail_last();
    if (::listen(s, backlog) == SOCKET_ERROR) fail_last();
    return l;
}

// Asking the socket gives the real port when 0 was passed and the system picked one.
std::uint16_t TcpListener::port() const {
    sockaddr_in sa{};
    int len = sizeof sa;
    if (getsockname(raw(m_socket.handle()), reinterpret_cast<sockaddr*>(&sa), &len) == SOCKET_ERROR) fail_last();
    return ntohs(sa.sin_port);
}

// Waits without limit on the listener and the waker together; a wake-up wins and returns nullopt
// even when a connection is also pending.
std::optional<TcpStream> TcpListener::accept_or_wake(Waker& waker, std::string* peer) {
    for (;;) {
        WSAPOLLFD p[2] = {{raw(m_socket.handle()), POLLRDNORM, 0}, {raw(waker.handle()), POLLRDNORM, 0}};
        if (WSAPoll(p, 2, -1) == SOCKET_ERROR) {
            if (WSAGetLastError() == WSAEINTR) continue;
            fail_last();
        }
        if (p[1].revents) return std::nullopt;
        // Other flags without readability, such as an error report, go round again.
        if (!(p[0].revents & POLLRDNORM)) continue;
        sockaddr_in from{};
        int len = sizeof from;
        SOCKET s = ::accept(raw(m_socket.handle()), reinterpret_cast<sockaddr*>(&from), &len);
        if (s == INVALID_SOCKET) {
            int code = WSAGetLastError();
            // Gone before we took it: wait for the next one.
            if (code == WSAECONNRESET || code == WSAEINTR || code == WSAEWOULDBLOCK) continue;
            fail(code);
        }
        // Sockets from accept() are not inherited by programs we start.
        SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
        // peer gets the IPv4 address as dotted text, or empty if it cannot be converted.
        if (peer) *peer = dotted(from);
        return TcpStream(std::uintptr_t(s));
    }
}

// Blocks until a connection arrives; unlike accept_or_wake, any failure throws, a reset peer
// included.
TcpStream TcpListener::accept() {
    SOCKET s = ::accept(raw(m_socket.handle()), nullptr, nullptr);
    if (s == INVALID_SOCKET) fail_last();
    SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    return TcpStream(std::uintptr_t(s));
}

TcpStream connect_tcp(const std::string& host, std::uint16_t port) {
    return connect_first(resolve_tcp(host, port, false));
}

// Tries the addresses in order and returns the first that connects; each failed socket is closed
// as `owned` leaves the loop body. No addresses throws WSAEHOSTUNREACH; otherwise the last
// address's error is thrown.
TcpStream connect_first(const std::vector<SocketAddress>& addresses, std::optional<Deadline> deadline) {
    ensure_started();
    int last = WSAEHOSTUNREACH;
    for (const auto& a : addresses) {
        const auto* sa = reinterpret_cast<const sockaddr*>(a.bytes);
        SOCKET s = WSASocketW(sa->sa_family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
        if (s == INVALID_SOCKET) {
            last = WSAGetLastError();
            continue;
        }
        TcpStream owned{std::uintptr_t(s)};
        if (!deadline) {
            if (::connect(s, sa, int(a.length)) == 0) return owned;
            last = WSAGetLastError();
            continue;
        }
        set_blocking(s, false);
        if (::connect(s, sa, int(a.length)) == SOCKET_ERROR) {
            int code = WSAGetLastError();
            if (code != WSAEWOULDBLOCK) {
                last = code;
                continue;
            }
            // select, not WSAPoll: older WSAPoll never reports a refused connection.
            fd_set writable, failed;
            FD_ZERO(&writable);
            FD_ZERO(&failed);
            FD_SET(s, &writable);
            FD_SET(s, &failed);
            int ms = left_ms(*deadline);
            // The milliseconds are split for timeval: 2500 ms becomes 2 s and 500000 us. Zero or
            // less skips select and counts as a time-out.
            timeval tv{ms / 1000, (ms % 1000) * 1000};
            int r = ms > 0 ? select(0, nullptr, &writable, &failed, &tv) : 0;
            if (r == SOCKET_ERROR) fail_last();
            // A time-out throws at once instead of trying the remaining addresses.
            if (r == 0) fail(WSAETIMEDOUT);
            int err = 0, len = sizeof err;
            // A finished non-blocking connect reports success or refusal through SO_ERROR.
            if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) == SOCKET_ERROR)
                err = WSAGetLastError();
            if (err != 0) {
                last = err;
                continue;
            }
        }
        // Back to blocking for the caller's reads and writes.
        set_blocking(s, true);
        return owned;
    }
    fail(last);
}

// Finds the local IPv4 address the system would use toward an outside address, or nullopt on any
// failure after Winsock starts.
std::optional<std::string> route_ipv4_address() {
    ensure_started();
    SOCKET s = WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) return std::nullopt;
    TcpStream owned{std::uintptr_t(s)};
    // Connecting a datagram socket only picks the route.
    sockaddr_in outside{};
    outside.sin_family = AF_INET;
    outside.sin_port = htons(80);
    InetPtonA(AF_INET, "8.8.8.8", &outside.sin_addr);
    if (::connect(s, reinterpret_cast<sockaddr*>(&outside), sizeof outside) == SOCKET_ERROR) return std::nullopt;
    sockaddr_in local{};
    int len = sizeof local;
    if (getsockname(s, reinterpret_cast<sockaddr*>(&local), &len) == SOCKET_ERROR) return std::nullopt;
    std::string text = dotted(local);
    if (text.empty()) return std::nullopt;
    return text;
}

} // namespace nv::os
