/*
 * Exercises the Winsock TCP wrappers over loopback. Listeners bind to port 0 so the system picks a
 * free port, and streams are read until the peer shuts down its write side. Accepts and readiness
 * waits end at a deadline or when a Waker is woken, and failures arrive as NetError with a code
 * and text. Several tests run a server, client or waiter on a second thread and join it before
 * checking values captured by reference, so those values are only read after the thread has ended.
 */
#include <winsock2.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <vector>

#include "os/net.h"

namespace {

// Reads until recv_some returns 0, which this loop takes as the peer's end of stream. The cap of
// 10,000 reads, at up to 4096 bytes each, ends it after at most about 40 MB even if 0 never comes.
std::string read_to_end(nv::os::TcpStream& s) {
    std::string out;
    std::uint8_t buf[4096];
    for (int i = 0; i < 10'000; ++i) {
        std::size_t n = s.recv_some(buf, sizeof buf);
        if (n == 0) break;
        out.append(reinterpret_cast<char*>(buf), n);
    }
    return out;
}

TEST(Winsock, LoopbackRoundTripBothWays) {
    // Port 0 lets the system choose. port() reports the chosen port, so a 0 here means no real
    // port was bound.
    auto listener = nv::os::TcpListener::listen_ipv4("127.0.0.1", 0, 4);
    const std::uint16_t port = listener.port();
    ASSERT_NE(port, 0);
    // More than one send's worth, so partial sends and reads are exercised.
    std::string request(300'000, '\0');
    // Byte i is i*31 mod 251; for example, byte 10 is 310 mod 251 = 59. Reordered or dropped
    // chunks therefore change the content, not just the length, and NUL bytes are included.
    for (std::size_t i = 0; i < request.size(); ++i) request[i] = char(i * 31 % 251);
    std::string got_by_server;
    // The server reads until the client's shutdown_write, replies with the count, then shuts down
    // its own write so the client's read_to_end can end. Without either shutdown, both sides would
    // keep waiting.
    std::thread server([&] {
        auto peer = listener.accept();
        got_by_server = read_to_end(peer);
        const std::string reply = "echo " + std::to_string(got_by_server.size());
        peer.send_all(reinterpret_cast<const std::uint8_t*>(reply.data()), reply.size());
        peer.shutdown_write();
    });
    auto client = nv::os::connect_tcp("127.0.0.1", port);
    client.send_all(reinterpret_cast<const std::uint8_t*>(request.data()), request.size());
    client.shutdown_write();
    EXPECT_EQ(read_to_end(client), "echo 300000");
    server.join();
    EXPECT_EQ(got_by_server, request);
}

TEST(Winsock, RefusedConnectionAndBadAddressThrowWithText) {
    auto listener = nv::os::TcpListener::listen_ipv4("127.0.0.1", 0, 1);
    const std::uint16_t port = listener.port();
    // Assigning a default-constructed listener replaces the bound one. The test relies on that
    // closing the socket, so a connect to the old port is refused.
    listener = nv::os::TcpListener(); // closed: nobody listens there now
    try {
        nv::os::connect_tcp("127.0.0.1", port);
        ADD_FAILURE() << "connected to a closed port";
    } catch (const nv::os::NetError& e) {
        EXPECT_STRNE(e.what(), "");
    }
    EXPECT_THROW(nv::os::TcpListener::listen_ipv4("not an address", 0, 1), nv::os::NetError);
}

using namespace std::chrono_literals;

// Keeps the listener alive next to both ends of the connection it accepted.
struct Pair {
    nv::os::TcpListener listener;
    nv::os::TcpStream client, server;
};

// accept runs only after connect_first returns, so the pending connection must wait in the listen
// queue until then.
Pair connected_pair() {
    Pair p;
    p.listener = nv::os::TcpListener::listen_ipv4("127.0.0.1", 0, 4);
    p.client = nv::os::connect_first(nv::os::resolve_tcp("127.0.0.1", p.listener.port(), true),
                                     std::chrono::steady_clock::now() + 5s);
    p.server = p.listener.accept();
    return p;
}

TEST(Winsock, AcceptOrWakeNamesThePeerAndEndsWhenWoken) {
    auto listener = nv::os::TcpListener::listen_ipv4("127.0.0.1", 0, 4);
    nv::os::Waker waker;
    // The client drops its stream at once, but the connection is still accepted, and peer receives
    // the remote address as text.
    std::thread client([port = listener.port()] { nv::os::connect_tcp("127.0.0.1", port); });
    std::string peer;
    auto first = listener.accept_or_wake(waker, &peer);
    client.join();
    ASSERT_TRUE(first);
    EXPECT_EQ(peer, "127.0.0.1");
    auto start = std::chrono::steady_clock::now();
    // The wake comes after 200ms. The 150ms lower bound shows accept_or_wake blocked until then
    // rather than returning at once, with slack for timer granularity.
    std::thread stopper([&] {
        std::this_thread::sleep_for(200ms);
        waker.wake();
    });
    EXPECT_FALSE(listener.accept_or_wake(waker));
    stopper.join();
    EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);
    EXPECT_FALSE(listener.accept_or_wake(waker)); // stays woken
}

TEST(Winsock, WaitsEndAtTheirDeadlineAndNowaitSendsStopWhenFull) {
    auto p = connected_pair();
    // An accepted stream's local port is the listener's port.
    EXPECT_EQ(p.server.local_port(), p.listener.port());
    p.client.set_keepalive(30s, 10s, 3);
    p.client.set_send_timeout(2s);
    auto start = std::chrono::steady_clock::now();
    // Nothing has been sent yet, so the wait must end false at its deadline, and the elapsed time
    // shows it really waited.
    EXPECT_FALSE(p.server.wait_readable(start + 200ms));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);
    const std::uint8_t hi[] = {'h', 'i'};
    p.client.send_all(hi, 2);
    EXPECT_TRUE(p.server.wait_readable(std::chrono::steady_clock::now() + 5s));
    // Nobody reads the server side: the buffers fill and a non-waiting send takes nothing.
    std::vector<std::uint8_t> chunk(65536, 7);
    std::size_t total = 0;
    bool full = false;
    // Each call offers 64 KiB, and the loop stops at the first call that takes nothing. The cap of
    // 2000 calls (about 131 MB) ends the loop if the socket never fills; total is then printed by
    // the check.
    for (int i = 0; i < 2000 && !full; ++i) {
        std::size_t n = p.client.send_nowait(chunk.data(), chunk.size());
        full = n == 0;
        total += n;
    }
    EXPECT_TRUE(full) << total;
    // With the buffers full and no reader, the socket does not become writable before the
    // deadline.
    EXPECT_FALSE(p.client.wait_writable(std::chrono::steady_clock::now() + 100ms));
}

TEST(Winsock, CuttingASocketEndsAWaitInAnotherThread) {
    auto p = connected_pair();
    auto cut = std::chrono::steady_clock::now();
    bool woke = false;
    // The 100ms sleep gives the waiter time to enter its 10-second wait before the socket is cut.
    std::thread waiter([&] { woke = p.server.wait_readable(std::chrono::steady_clock::now() + 10s); });
    std::this_thread::sleep_for(100ms);
    // Shutting down the socket from this thread makes it readable for the waiter, so the wait ends
    // true long before its 10 seconds. The 5-second bound tells a wake from a timeout.
    nv::os::shutdown_socket(p.server.handle());
    waiter.join();
    EXPECT_TRUE(woke);
    EXPECT_LT(std::chrono::steady_clock::now() - cut, 5s);
}

TEST(Winsock, ResolvingAndConnectingWithADeadline) {
    auto loop = nv::os::resolve_tcp("127.0.0.1", 80, true);
    ASSERT_EQ(loop.size(), 1u);
    EXPECT_TRUE(loop[0].is_loopback());
    EXPECT_FALSE(nv::os::resolve_tcp("10.1.2.3", 80, true)[0].is_loopback());
    // The .invalid top-level name is reserved and never resolves.
    EXPECT_THROW(nv::os::resolve_tcp("no-such-name.invalid", 80, true), nv::os::NetError);
    EXPECT_FALSE(nv::os::unknown_name_text().empty());
    std::uint16_t port;
    {
        auto listener = nv::os::TcpListener::listen_ipv4("127.0.0.1", 0, 1);
        port = listener.port();
    }
    try {
        nv::os::connect_first(nv::os::resolve_tcp("127.0.0.1", port, true), std::chrono::steady_clock::now() + 5s);
        ADD_FAILURE() << "connected to a closed port";
    } catch (const nv::os::NetError& e) {
        // The refused connect carries the Winsock code in e.code as well as a message.
        EXPECT_EQ(e.code, WSAECONNREFUSED) << e.what();
        EXPECT_STRNE(e.what(), "");
    }
}

} // namespace
