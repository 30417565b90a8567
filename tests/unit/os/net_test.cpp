/*
 * Tests the nv::os TCP wrappers over loopback: listening on a system-chosen port, connecting with
 * and without a deadline, name resolution, deadline-bound readiness waits, non-waiting sends, a
 * Waker that ends a blocked accept, and a shutdown from another thread ending a wait. Failures are
 * thrown as NetError, carrying the errno code and the system's message text, which the tests
 * check. Two helpers do most of the setup: connected_pair builds a listener with both ends of one
 * connection, and read_to_end drains a stream until its peer stops sending.
 */
#include <gtest/gtest.h>

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "os/net.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Reads until recv_some returns 0, meaning the peer shut down its sending side, or until nothing
// becomes readable before the shared 20-second deadline. The iteration cap bounds the total at
// 10,000 reads of at most 4096 bytes.
std::string read_to_end(nv::os::TcpStream& s) {
    std::string out;
    std::uint8_t buf[4096];
    auto deadline = Clock::now() + 20s;
    for (int i = 0; i < 10'000 && s.wait_readable(deadline); ++i) {
        std::size_t n = s.recv_some(buf, sizeof buf);
        if (n == 0) break;
        out.append(reinterpret_cast<char*>(buf), n);
    }
    return out;
}

// The listener is kept alongside both streams so the port stays open for the test's lifetime.
struct Pair {
    nv::os::TcpListener listener;
    nv::os::TcpStream client, server;
};

// Port 0 lets the system pick a free port. The connect completes into the listen queue (backlog 4)
// before accept is called, so a single thread can build the pair.
Pair connected_pair() {
    Pair p;
    p.listener = nv::os::TcpListener::listen_ipv4("127.0.0.1", 0, 4);
    p.client = nv::os::connect_first(nv::os::resolve_tcp("127.0.0.1", p.listener.port(), true), Clock::now() + 5s);
    p.server = p.listener.accept();
    return p;
}

// Checks FD_CLOEXEC on the descriptor, so sockets are not inherited by spawned processes.
bool close_on_exec(std::uintptr_t handle) { return ::fcntl(static_cast<int>(handle), F_GETFD) & FD_CLOEXEC; }

TEST(Sockets, LoopbackRoundTripBothWays) {
    auto listener = nv::os::TcpListener::listen_ipv4("127.0.0.1", 0, 4);
    const std::uint16_t port = listener.port();
    ASSERT_NE(port, 0);
    // More than one send's worth, so partial sends and reads are exercised.
    std::string request(300'000, '\0');
    // Bytes cycle through 251 values, so any reordering or loss in the 300,000 bytes changes the
    // comparison.
    for (std::size_t i = 0; i < request.size(); ++i) request[i] = char(i * 31 % 251);
    std::string got_by_server;
    std::thread server([&] {
        auto peer = listener.accept();
        got_by_server = read_to_end(peer);
        std::string reply = got_by_server;
        std::reverse(reply.begin(), reply.end());
        peer.send_all(reinterpret_cast<const std::uint8_t*>(reply.data()), reply.size());
        // Shutting down the write side ends the client's read_to_end; the client does the same on
        // its side so the server's read ends first.
        peer.shutdown_write();
    });
    auto client = nv::os::connect_tcp("127.0.0.1", port);
    EXPECT_TRUE(close_on_exec(client.handle()));
    client.send_all(reinterpret_cast<const std::uint8_t*>(request.data()), request.size());
    client.shutdown_write();
    std::string back = read_to_end(client);
    server.join();
    EXPECT_EQ(got_by_server, request);
    std::reverse(back.begin(), back.end());
    EXPECT_EQ(back, request);
}

// The listener is closed before use, so both connect paths must fail with ECONNREFUSED and the
// system's message.
TEST(Sockets, RefusedConnectionAndBadAddressThrowWithTheSystemsText) {
    std::uint16_t port;
    {
        auto listener = nv::os::TcpListener::listen_ipv4("127.0.0.1", 0, 1);
        port = listener.port();
    }  // closed: nobody listens there now
    for (bool with_deadline : {false, true}) {
        try {
            auto addresses = nv::os::resolve_tcp("127.0.0.1", port, true);
            if (with_deadline)
                nv::os::connect_first(addresses, Clock::now() + 5s);
            else
                nv::os::connect_tcp("127.0.0.1", port);
            ADD_FAILURE() << "connected to a closed port";
        } catch (const nv::os::NetError& e) {
            EXPECT_STREQ(e.what(), "Connection refused");
            EXPECT_EQ(e.code, ECONNREFUSED);
        }
    }
    // A string that is not an IPv4 address makes listen_ipv4 throw.
    EXPECT_THROW(nv::os::TcpListener::listen_ipv4("not an address", 0, 1), nv::os::NetError);
}

// With a backlog of 0 the queue fills after a few connections, and the next connect gets no answer
// until its 300 ms deadline, which must give ETIMEDOUT well within 5 seconds overall.
TEST(Sockets, ConnectGivesUpAtTheDeadline) {
    // A listener whose queue is full leaves a further connect hanging.
    auto listener = nv::os::TcpListener::listen_ipv4("127.0.0.1", 0, 0);
    auto addresses = nv::os::resolve_tcp("127.0.0.1", listener.port(), true);
    std::vector<nv::os::TcpStream> queued;
    auto start = Clock::now();
    try {
        for (int i = 0; i < 8; ++i) queued.push_back(nv::os::connect_first(addresses, Clock::now() + 300ms));
        ADD_FAILURE() << "every connect went through";
    } catch (const nv::os::NetError& e) {
        EXPECT_EQ(e.code, ETIMEDOUT);
        EXPECT_STREQ(e.what(), "Connection timed out");
    }
    EXPECT_LT(Clock::now() - start, 5s);
}

// accept_or_wake returns the accepted stream and fills in the peer's address. Once the waker fires
// after 200 ms, it returns empty instead of blocking; the wake persists, so a later call also
// returns empty.
TEST(Sockets, AcceptOrWakeNamesThePeerAndEndsWhenWoken) {
    auto listener = nv::os::TcpListener::listen_ipv4("127.0.0.1", 0, 4);
    nv::os::Waker waker;
    std::thread client([port = listener.port()] { nv::os::connect_tcp("127.0.0.1", port); });
    std::string peer;
    auto first = listener.accept_or_wake(waker, &peer);
    client.join();
    ASSERT_TRUE(first);
    EXPECT_EQ(peer, "127.0.0.1");
    EXPECT_TRUE(close_on_exec(first->handle()));
    auto start = Clock::now();
    std::thread stopper([&] {
        std::this_thread::sleep_for(200ms);
        waker.wake();
    });
    EXPECT_FALSE(listener.accept_or_wake(waker));
    stopper.join();
    EXPECT_GE(Clock::now() - start, 150ms);
    EXPECT_FALSE(listener.accept_or_wake(waker));  // stays woken
}

// The accepted stream's local port equals the listener's port. A read wait on an idle stream
// returns false only after its deadline (at least 150 ms of the 200 ms).
TEST(Sockets, WaitsEndAtTheirDeadlineAndNowaitSendsStopWhenFull) {
    auto p = connected_pair();
    EXPECT_EQ(p.server.local_port(), p.listener.port());
    p.client.set_keepalive(30s, 10s, 3);
    p.client.set_send_timeout(2s);
    auto start = Clock::now();
    EXPECT_FALSE(p.server.wait_readable(start + 200ms));
    EXPECT_GE(Clock::now() - start, 150ms);
    const std::uint8_t hi[] = {'h', 'i'};
    p.client.send_all(hi, 2);
    EXPECT_TRUE(p.server.wait_readable(Clock::now() + 5s));
    // Nobody reads the server side: the buffers fill and a non-waiting send takes nothing.
    std::vector<std::uint8_t> chunk(65536, 7);
    bool full = false;
    // Up to 2000 sends of 64 KiB; since nothing reads the server side, the socket buffers fill and
    // send_nowait returns 0, after which the stream is not writable before a short deadline.
    for (int i = 0; i < 2000 && !full; ++i) full = p.client.send_nowait(chunk.data(), chunk.size()) == 0;
    EXPECT_TRUE(full);
    EXPECT_FALSE(p.client.wait_writable(Clock::now() + 100ms));
}

// shutdown_socket on the server handle from the main thread makes the blocked wait in the other
// thread return true, long before its 10-second deadline.
TEST(Sockets, CuttingASocketEndsAWaitInAnotherThreadAndWritesFailWithoutASignal) {
    auto p = connected_pair();
    auto cut = Clock::now();
    bool woke = false;
    std::thread waiter([&] { woke = p.server.wait_readable(Clock::now() + 10s); });
    std::this_thread::sleep_for(100ms);
    nv::os::shutdown_socket(p.server.handle());
    waiter.join();
    EXPECT_TRUE(woke);
    EXPECT_LT(Clock::now() - cut, 5s);
    // The peer is gone: writing must fail with an error, not kill the process with SIGPIPE.
    p.server.close();
    std::vector<std::uint8_t> chunk(65536, 1);
    EXPECT_THROW(
        for (int i = 0; i < 100; ++i) p.client.send_all(chunk.data(), chunk.size()), nv::os::NetError);
}

TEST(Sockets, ResolvingNumericAddressesAndLoopbackOnes) {
    auto loop = nv::os::resolve_tcp("127.0.0.1", 80, true);
    ASSERT_EQ(loop.size(), 1u);
    EXPECT_TRUE(loop[0].is_loopback());
    EXPECT_TRUE(nv::os::resolve_tcp("::1", 80, true)[0].is_loopback());
    EXPECT_FALSE(nv::os::resolve_tcp("10.1.2.3", 80, true)[0].is_loopback());
    EXPECT_THROW(nv::os::resolve_tcp("no-such-name.invalid", 80, true), nv::os::NetError);
    EXPECT_EQ(nv::os::unknown_name_text(), "Name or service not known");
}

} // namespace
