#include <gtest/gtest.h>

#include <arpa/inet.h>

#include "failure.h"
#include "lan/lan.h"
#include "lan/saved_name.h"
#include "support.h"

namespace nv::lan {
namespace {

using namespace test;

using Frames = std::vector<std::string>;

// Sits between a fetcher and the share server and knows no key: passes the request on, takes
// the whole answer, rewrites its head and frames, and hands the result on.
class Relay {
public:
    using Edit = std::function<void(std::string& head, Frames& frames)>;

    Relay(std::uint16_t upstream, Edit edit) {
        m_listener = loopback_listener("relay");
        m_port = m_listener.local_port();
        m_thread = std::thread([this, upstream, edit = std::move(edit)] {
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            if (!m_listener.wait_readable(deadline)) return;
            Socket c(::accept(m_listener.fd(), nullptr, nullptr));
            try {
                std::string request;
                std::uint8_t b;
                while (request.find("\r\n\r\n") == std::string::npos && c.wait_readable(deadline) &&
                       c.recv_some(&b, 1) == 1)
                    request.push_back(static_cast<char>(b));
                Socket up = Socket::connect_first(resolve("127.0.0.1", upstream, true));
                auto answer = split_response(test::exchange(up, request));
                Frames frames;
                std::size_t at = 0;
                for (auto len : frame_lengths(answer.body)) {
                    frames.push_back(answer.body.substr(at, 4 + len));
                    at += 4 + len;
                }
                edit(answer.head, frames);
                std::string out = answer.head;
                for (const auto& f : frames) out += f;
                c.send_all(reinterpret_cast<const std::uint8_t*>(out.data()), out.size());
            } catch (const IoError&) {
            }
        });
    }
    ~Relay() {
        m_listener.shutdown_both();
        if (m_thread.joinable()) m_thread.join();
    }
    // The share's link with the relay in the server's place.
    std::string link(const std::string& share_link) const {
        auto rest = share_link.substr(share_link.find('/', 7));
        return "http://127.0.0.1:" + std::to_string(m_port) + rest;
    }

private:
    Socket m_listener;
    std::uint16_t m_port = 0;
    std::thread m_thread;
};

std::string with_length(std::string frame, std::size_t cut) {
    frame.resize(frame.size() - cut);
    auto len = static_cast<std::uint32_t>(frame.size() - 4);
    frame[0] = static_cast<char>(len >> 24);
    frame[1] = static_cast<char>(len >> 16);
    frame[2] = static_cast<char>(len >> 8);
    frame[3] = static_cast<char>(len);
    return frame;
}

void replace_in(std::string& head, const std::string& from, const std::string& to) {
    auto at = head.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    head.replace(at, from.size(), to);
}

struct RelayCase {
    std::string name;
    Relay::Edit edit;
    std::string outcome;  // failure text, or "(saved)"
};

void PrintTo(const RelayCase& c, std::ostream* os) { *os << c.name; }

const std::string kBadTag = "解密失败，可能链接不完整";
const std::string kCut = "收了一半断了：对面提前断开了";
constexpr std::size_t kSize = 2621440;  // frames A, B and C: 1 MiB, 1 MiB and 0.5 MiB
const std::string kLength = "Content-Length: " + std::to_string(kSize) + "\r\n";

class Relayed : public testing::TestWithParam<RelayCase> {};

TEST_P(Relayed, FramesOutOfTheirOrderNeverMakeAFile) {
    static TempHome src;
    static std::string shared =
        to_loopback(share(state(), make_file(src.home(), "abc", kSize))[1].get<std::string>());
    const auto& c = GetParam();
    TempHome dst;
    bool complete = true;
    Relay relay(state().lan_port, [&](std::string& head, Frames& frames) {
        complete = frames.size() == 3;
        c.edit(head, frames);
    });
    std::string outcome = "(saved)";
    try {
        auto path = fetch(relay.link(shared), downloads_folder(dst.home()), nullptr, nullptr);
        EXPECT_TRUE(read_file(path) == pattern(kSize));  // not printed: megabytes
    } catch (const Failure& f) {
        outcome = f.what();
    }
    EXPECT_TRUE(complete);
    EXPECT_EQ(outcome, c.outcome);
    if (c.outcome != "(saved)") EXPECT_TRUE(dst.listing().empty()) << dst.listing().front();
}

INSTANTIATE_TEST_SUITE_P(
    Edits, Relayed,
    testing::Values(
        RelayCase{"untouched", [](std::string&, Frames&) {}, "(saved)"},
        RelayCase{"swap_first_two", [](std::string&, Frames& f) { std::swap(f[0], f[1]); }, kBadTag},
        RelayCase{"swap_last_two", [](std::string&, Frames& f) { std::swap(f[1], f[2]); }, kBadTag},
        RelayCase{"drop_first", [](std::string&, Frames& f) { f.erase(f.begin()); }, kBadTag},
        RelayCase{"drop_middle", [](std::string&, Frames& f) { f.erase(f.begin() + 1); }, kBadTag},
        // Content-Length is not sealed; the last-frame flag is.
        RelayCase{"drop_last_and_fix_length",
                  [](std::string& h, Frames& f) {
                      f.pop_back();
                      replace_in(h, kLength, "Content-Length: 2097152\r\n");
                  },
                  kBadTag},
        RelayCase{"drop_last", [](std::string&, Frames& f) { f.pop_back(); }, kBadTag},
        RelayCase{"repeat_first", [](std::string&, Frames& f) { f.insert(f.begin(), f[0]); }, kBadTag},
        RelayCase{"repeat_last", [](std::string&, Frames& f) { f.push_back(f[2]); }, kBadTag},
        RelayCase{"shorten_last_frame", [](std::string&, Frames& f) { f[2] = with_length(f[2], 1000); }, kBadTag},
        RelayCase{"bytes_after_the_end", [](std::string&, Frames& f) { f.push_back(std::string(2, '\0')); }, kBadTag},
        // Without the line the fetcher reads the frames as the first form, whose tags then fail.
        RelayCase{"form_line_removed",
                  [](std::string& h, Frames&) { replace_in(h, "Nookvale-Frames: 2\r\n", ""); }, kBadTag},
        RelayCase{"cut_inside_a_frame", [](std::string&, Frames& f) { f[1].resize(5000); f.pop_back(); }, kCut}),
    [](const auto& info) { return info.param.name; });

} // namespace
} // namespace nv::lan
