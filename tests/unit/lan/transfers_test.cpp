/*
 * Drives real fetches against scripted peers on loopback and checks what they leave in Downloads.
 * fetch_later runs a fetch on its own thread and turns its outcome into a string, so a test can
 * steer the fake peer while the fetch waits. The tests cover the file mode while bytes arrive, the
 * cap on fetches running at once, cancelling while connecting or receiving, and quitting.
 * stop_fetches, cancel_fetches and stop_transfers act on fetches in progress across the whole
 * process, so each test leaves nothing running for the next one.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <functional>
#include <future>
#include <sys/stat.h>

#include "failure.h"
#include "lan/lan.h"
#include "lan/saved_name.h"
#include "lan/transfers.h"
#include "support.h"

namespace nv::lan {
namespace {

using namespace test;
using namespace std::chrono_literals;

void send_text(Socket& c, const std::string& s) {
    c.send_all(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

// The tests pair this head with two 100000-byte pattern pieces of one frame each, so a peer that
// sends only the first frame leaves the fetch waiting mid-body.
const std::string kHead = "HTTP/1.1 200 OK\r\nContent-Length: 200000\r\n\r\n";

// The stat result is not checked; because st starts zeroed, a path that cannot be stat'ed reports
// mode 0.
mode_t mode_of(const std::string& path) {
    struct stat st{};
    ::stat(path.c_str(), &st);
    return st.st_mode & 0777;
}

// Runs a fetch on its own thread; its outcome is a failure text or "(saved)".
std::future<std::string> fetch_later(const TempHome& home, const std::string& link) {
    // home is captured by reference, so the TempHome must outlive the future; a std::async future
    // blocks in its destructor until the fetch returns.
    return std::async(std::launch::async, [&home, link] {
        try {
            fetch(link, downloads_folder(home.home()), nullptr, nullptr);
            return std::string("(saved)");
        } catch (const Failure& f) {
            return std::string(f.what());
        }
    });
}

TEST(PartialFile, OthersCannotReadItWhileItArrives) {
    mode_t old = ::umask(022);
    TempHome home;
    std::promise<void> half_sent, go_on;
    auto go = go_on.get_future();
    FakePeer peer([&](Socket& c) {
        send_text(c, kHead + seal_frame(Key{}, pattern(100000)));
        half_sent.set_value();
        // If go_on is never set within 10 s, the peer returns without the second frame and the
        // connection closes on a short body.
        if (go.wait_for(10s) == std::future_status::ready) send_text(c, seal_frame(Key{}, pattern(100000)));
    });
    auto outcome = fetch_later(home, peer.link("f.bin", Key{}));
    ASSERT_EQ(half_sent.get_future().wait_for(10s), std::future_status::ready);
    std::this_thread::sleep_for(200ms);  // the first frame reaches the disk
    for (const auto& name : home.listing())
        EXPECT_EQ(mode_of(home.downloads() + "/" + name) & 077, 0u) << name;
    go_on.set_value();
    EXPECT_EQ(outcome.get(), "(saved)");
    EXPECT_EQ(home.listing(), std::vector<std::string>{"f.bin"});
    EXPECT_EQ(mode_of(home.downloads() + "/f.bin"), 0644u);
    ::umask(old);
}

// Fetches stuck on slow peers hold a few workers at most; the others stay free.
TEST(FetchSlots, AFewAtOnceThenRoomAgain) {
    std::atomic<int> held{0};
    std::vector<std::unique_ptr<FakePeer>> peers;
    std::vector<std::future<std::string>> stuck;
    TempHome home;
    // Each of the FetchSlot::kMax peers counts its connection and then holds it open, so every
    // slot stays taken.
    for (int i = 0; i < FetchSlot::kMax; ++i) {
        peers.push_back(std::make_unique<FakePeer>([&held](Socket& c) {
            ++held;
            wait_for_close(c);
        }));
        stuck.push_back(fetch_later(home, peers.back()->link("f", Key{})));
    }
    // Polls for up to 500 × 10 ms = 5 s until every stuck fetch has reached its peer.
    for (int i = 0; i < 500 && held < FetchSlot::kMax; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(held, FetchSlot::kMax);

    FakePeer spare(kHead + seal_frame(Key{}, pattern(200000)));
    auto link = spare.link("spare.bin", Key{});
    EXPECT_EQ(fetch_later(home, link).get(), "同时在收的文件太多了，等一个收完再试");

    // Releases the stuck fetches; each must finish within 5 s before a slot can be counted as free
    // again.
    stop_fetches();
    for (auto& f : stuck) ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(fetch_later(home, link).get(), "(saved)");
}

// A running fetch cancelled by the user fails as cancelled and leaves nothing, whether it is
// connecting or receiving.
TEST(FetchCancel, CancelledFetchKeepsNothing) {
    // cancel_fetches returns how many running fetches it cancelled.
    EXPECT_EQ(cancel_fetches(), 0);  // nothing running
    struct Case {
        std::string name;
        std::function<std::string()> start;  // answers the link, once the fetch can be under way
    };
    std::unique_ptr<FakePeer> peer;
    std::promise<void> sent;
    // Declared outside the cases so the listening socket and its queued connection stay open while
    // the fetch hangs.
    Socket listener, queued;
    const Case cases[] = {
        {"receiving",
         [&] {
             peer = std::make_unique<FakePeer>([&](Socket& c) {
                 // One whole frame followed by the first 500 bytes of the second, so the fetch is
                 // inside a frame when it is cancelled.
                 send_text(c, kHead + seal_frame(Key{}, pattern(100000)) + seal_frame(Key{}, pattern(100000)).substr(0, 500));
                 sent.set_value();
                 wait_for_close(c);
             });
             return peer->link("f.bin", Key{});
         }},
        // A listener with a full queue leaves the connect hanging.
        {"connecting",
         [&] {
             listener = Socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
             sockaddr_in a{};
             a.sin_family = AF_INET;
             a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
             ::bind(listener.fd(), reinterpret_cast<sockaddr*>(&a), sizeof a);
             ::listen(listener.fd(), 0);
             queued = Socket::connect_first(resolve("127.0.0.1", listener.local_port(), true));
             // No FakePeer serves this port, so the link is written by hand in the same form
             // FakePeer::link yields.
             return "http://127.0.0.1:" + std::to_string(listener.local_port()) + "/f#k=" + std::string(64, '0');
         }},
    };
    for (const auto& c : cases) {
        TempHome home;
        auto link = c.start();
        auto outcome = std::async(std::launch::async, [&home, link] {
            FetchLimits limits;
            // The cancel comes about 200 ms after the start, well inside this 1 s connect limit,
            // so the failure text comes from the cancel and not from a timeout.
            limits.connect = 1s;
            try {
                fetch(link, downloads_folder(home.home()), nullptr, nullptr, limits);
                return std::string("(saved)");
            } catch (const Failure& f) {
                return std::string(f.what());
            }
        });
        // Only the receiving case sets sent; waiting for it makes the cancel land after bytes are
        // under way.
        if (c.name == "receiving") ASSERT_EQ(sent.get_future().wait_for(10s), std::future_status::ready);
        std::this_thread::sleep_for(200ms);  // under way
        EXPECT_EQ(cancel_fetches(), 1) << c.name;
        ASSERT_EQ(outcome.wait_for(5s), std::future_status::ready) << c.name;
        EXPECT_EQ(outcome.get(), "已取消接收") << c.name;
        EXPECT_TRUE(home.listing().empty()) << c.name;
        // A finished fetch no longer counts, so a second cancel finds nothing.
        EXPECT_EQ(cancel_fetches(), 0) << c.name;
        // Destroying the peer before the next case ends its thread, which is still waiting in
        // wait_for_close.
        peer.reset();
    }
}

// Quitting stops every transfer; in a child so the run's own listener stays up for others.
void quit_during_transfers() {
    // Each exit code from 2 to 7 names the check that failed; the death test accepts only 0.
    TempHome src, dst;
    DeskState desk;
    share(desk, make_file(src.home(), "f", 10));
    FakePeer peer([](Socket& c) {
        send_text(c, kHead + seal_frame(Key{}, pattern(100000)).substr(0, 5000));
        wait_for_close(c);
    });
    auto outcome = fetch_later(dst, peer.link("f.bin", Key{}));
    // An idle connection to the share listener, which quitting has to close as well.
    Socket idle = Socket::connect_first(resolve("127.0.0.1", desk.lan_port, true));
    std::this_thread::sleep_for(300ms);

    auto start = std::chrono::steady_clock::now();
    stop_transfers();
    if (outcome.wait_for(5s) != std::future_status::ready) std::exit(2);
    if (outcome.get() == "(saved)" || !dst.listing().empty()) std::exit(3);
    // The idle connection must become readable, by end of file or by reset, within 5 s of the
    // stop.
    if (!idle.wait_readable(start + 5s)) std::exit(4);
    std::uint8_t b;
    try {
        // A read of 0 bytes means closed; an IoError, as for a reset, is accepted too.
        if (idle.recv_some(&b, 1) != 0) std::exit(5);
    } catch (const IoError&) {
    }
    try {
        // A fresh connection must fail because the listener is gone.
        Socket::connect_first(resolve("127.0.0.1", desk.lan_port, true));
        std::exit(6);
    } catch (const IoError&) {
    }
    std::exit(std::chrono::steady_clock::now() - start < 3s ? 0 : 7);
}

TEST(PartialFileDeathTest, QuitCutsFetchesAndTheListener) {
    // The threadsafe style starts the child by re-running the test binary for this test alone, so
    // the child does not inherit the parent's threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(quit_during_transfers(), testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace nv::lan
