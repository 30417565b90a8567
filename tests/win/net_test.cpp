#include <gtest/gtest.h>

#include <thread>

#include "os/net.h"

namespace {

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
    auto listener = nv::os::TcpListener::listen_ipv4("127.0.0.1", 0, 4);
    const std::uint16_t port = listener.port();
    ASSERT_NE(port, 0);
    // More than one send's worth, so partial sends and reads are exercised.
    std::string request(300'000, '\0');
    for (std::size_t i = 0; i < request.size(); ++i) request[i] = char(i * 31 % 251);
    std::string got_by_server;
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
    listener = nv::os::TcpListener(); // closed: nobody listens there now
    try {
        nv::os::connect_tcp("127.0.0.1", port);
        ADD_FAILURE() << "connected to a closed port";
    } catch (const nv::os::NetError& e) {
        EXPECT_STRNE(e.what(), "");
    }
    EXPECT_THROW(nv::os::TcpListener::listen_ipv4("not an address", 0, 1), nv::os::NetError);
}

} // namespace
