#include "os/net.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <mutex>

#include "os/win/wide.h"

namespace nv::os {

namespace {

[[noreturn]] void fail(int code) { throw NetError(win::error_text(DWORD(code))); }
[[noreturn]] void fail_last() { fail(WSAGetLastError()); }

// Winsock must be started once per process before the first socket call.
void ensure_started() {
    static std::once_flag once;
    static int rc = 0;
    std::call_once(once, [] {
        WSADATA data;
        rc = WSAStartup(MAKEWORD(2, 2), &data);
    });
    if (rc != 0) fail(rc);
}

SOCKET raw(std::uintptr_t h) { return SOCKET(h); }

} // namespace

TcpStream& TcpStream::operator=(TcpStream&& o) noexcept {
    if (this != &o) {
        close();
        m_handle = o.release();
    }
    return *this;
}

void TcpStream::close() {
    if (valid()) closesocket(raw(m_handle));
    m_handle = kInvalid;
}

std::size_t TcpStream::recv_some(std::uint8_t* buf, std::size_t n) {
    int want = n > 0x7fffffff ? 0x7fffffff : int(n);
    int got = ::recv(raw(m_handle), reinterpret_cast<char*>(buf), want, 0);
    if (got == SOCKET_ERROR) fail_last();
    return std::size_t(got);
}

void TcpStream::send_all(const std::uint8_t* buf, std::size_t n) {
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

std::uint16_t TcpListener::port() const {
    sockaddr_in sa{};
    int len = sizeof sa;
    if (getsockname(raw(m_socket.handle()), reinterpret_cast<sockaddr*>(&sa), &len) == SOCKET_ERROR) fail_last();
    return ntohs(sa.sin_port);
}

TcpStream TcpListener::accept() {
    SOCKET s = ::accept(raw(m_socket.handle()), nullptr, nullptr);
    if (s == INVALID_SOCKET) fail_last();
    return TcpStream(std::uintptr_t(s));
}

TcpStream connect_tcp(const std::string& host, std::uint16_t port) {
    ensure_started();
    addrinfoW hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfoW* list = nullptr;
    int rc = GetAddrInfoW(win::widen(host).c_str(), std::to_wstring(port).c_str(), &hints, &list);
    if (rc != 0) fail(rc);
    int last = WSAHOST_NOT_FOUND;
    for (addrinfoW* a = list; a; a = a->ai_next) {
        SOCKET s = WSASocketW(a->ai_family, a->ai_socktype, a->ai_protocol, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
        if (s == INVALID_SOCKET) {
            last = WSAGetLastError();
            continue;
        }
        if (::connect(s, a->ai_addr, int(a->ai_addrlen)) == 0) {
            FreeAddrInfoW(list);
            return TcpStream(std::uintptr_t(s));
        }
        last = WSAGetLastError();
        closesocket(s);
    }
    FreeAddrInfoW(list);
    fail(last);
}

} // namespace nv::os
