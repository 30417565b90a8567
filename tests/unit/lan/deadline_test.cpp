#include <gtest/gtest.h>

#include "failure.h"
#include "lan/lan.h"
#include "lan/saved_name.h"
#include "support.h"

namespace nv::lan {
namespace {

using namespace test;
using namespace std::chrono_literals;

// Small deadlines stand in for the real ones; the rules are the same.
FetchLimits quick() {
    FetchLimits l;
    l.connect = 300ms;
    l.pace = Pace{300ms, 4096};
    l.stall = 300ms;
    return l;
}

Key zero_key() { return Key{}; }

struct Attempt {
    std::string outcome;
    std::chrono::steady_clock::duration took;
};

Attempt attempt(const TempHome& home, const std::string& link) {
    auto start = std::chrono::steady_clock::now();
    std::string outcome = "(saved)";
    try {
        fetch(link, downloads_folder(home.home()), nullptr, nullptr, quick());
    } catch (const Failure& f) {
        outcome = f.what();
    }
    return {outcome, std::chrono::steady_clock::now() - start};
}

void send_text(Socket& c, const std::string& s) {
    c.send_all(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

// `first`, then frames holding no byte of the file, four at a time, until the receiver hangs up.
void empty_frames_after(Socket& c, const std::string& first) {
    send_text(c, first);
    const std::string empty = seal_frame(zero_key(), "");
    for (int i = 0; i < 1000; ++i) {
        try {
            send_text(c, empty + empty + empty + empty);
        } catch (const IoError&) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

const std::string kHead = "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n";

struct SlowPeer {
    std::string name;
    FakePeer::Act act;
};

class SlowPeers : public testing::TestWithParam<SlowPeer> {};

TEST_P(SlowPeers, AreGivenUpAndLeaveNothing) {
    TempHome home;
    FakePeer peer(GetParam().act);
    auto a = attempt(home, peer.link("f", zero_key()));
    EXPECT_EQ(a.outcome, "对面没有动静了，已停止接收。");
    EXPECT_LT(a.took, 3s);
    EXPECT_TRUE(home.listing().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Fetch, SlowPeers,
    testing::Values(
        SlowPeer{"silent", [](Socket& c) { wait_for_close(c); }},
        SlowPeer{"head_then_silent", [](Socket& c) { send_text(c, kHead); wait_for_close(c); }},
        SlowPeer{"half_a_frame_then_silent",
                 [](Socket& c) {
                     send_text(c, kHead + seal_frame(zero_key(), pattern(100000)).substr(0, 5000));
                     wait_for_close(c);
                 }},
        // Never silent for long, but far below any real network's pace.
        SlowPeer{"a_byte_at_a_time",
                 [](Socket& c) {
                     std::string body = kHead + seal_frame(zero_key(), pattern(100000));
                     for (std::size_t i = 0; i < 200; ++i) {
                         send_text(c, body.substr(i, 1));
                         std::this_thread::sleep_for(20ms);
                     }
                 }},
        // Busy enough for any pace, but not one byte of the file.
        SlowPeer{"empty_frames", [](Socket& c) { empty_frames_after(c, kHead); }},
        // Some of the file, then empty frames only.
        SlowPeer{"empty_frames_after_some",
                 [](Socket& c) { empty_frames_after(c, kHead + seal_frame(zero_key(), pattern(50000))); }}),
    [](const auto& info) { return info.param.name; });

TEST(FetchDeadline, ConnectGivesUp) {
    // A listener with a full queue leaves further connects hanging.
    Socket listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener.fd(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(listener.fd(), 0), 0);
    auto port = listener.local_port();
    Socket queued = Socket::connect_first(resolve("127.0.0.1", port, true));
    TempHome home;
    auto r = attempt(home, "http://127.0.0.1:" + std::to_string(port) + "/f#k=" + std::string(64, '0'));
    EXPECT_EQ(r.outcome, "连不上对面：Connection timed out");
    EXPECT_LT(r.took, 3s);
}

} // namespace
} // namespace nv::lan
