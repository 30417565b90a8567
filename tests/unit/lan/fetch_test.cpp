#include <gtest/gtest.h>

#include "desk_state.h"
#include "failure.h"
#include "lan/lan.h"
#include "lan/saved_name.h"
#include "support.h"

namespace nv::lan {
namespace {

using namespace test;

struct Fetched {
    std::string path;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
    std::vector<std::string> revealed;
};

Fetched fetch_into(const TempHome& home, const std::string& link) {
    Fetched f;
    f.path = fetch(
        link, downloads_folder(home.home()), [&](std::uint64_t got, std::uint64_t total) { f.progress.emplace_back(got, total); },
        [&](const std::string& p) { f.revealed.push_back(p); });
    return f;
}

std::string failure_of(const TempHome& home, const std::string& link) {
    try {
        fetch_into(home, link);
    } catch (const Failure& f) {
        return f.what();
    }
    return "(saved)";
}

std::string shared_link(const std::string& path) {
    return to_loopback(share(state(), path)[1].get<std::string>());
}

class Fetch : public testing::Test {
protected:
    TempHome m_src;
    TempHome m_dst;
};

TEST_F(Fetch, RoundTripsKeepEveryByte) {
    for (std::size_t size : {std::size_t{1}, std::size_t{1048576}, std::size_t{2621440}}) {
        auto link = shared_link(make_file(m_src.home(), "f" + std::to_string(size), size));
        auto f = fetch_into(m_dst, link);
        EXPECT_EQ(f.path, m_dst.downloads() + "/" + token_of(link));
        EXPECT_EQ(read_file(f.path), pattern(size)) << size;
        EXPECT_EQ(f.revealed, std::vector<std::string>{f.path});
        EXPECT_EQ(f.progress.back(), std::make_pair(std::uint64_t{size}, std::uint64_t{size}));
    }
}

TEST_F(Fetch, ProgressAfterEachHalfMebibyteAndAtTheEnd) {
    const std::uint64_t size = 1572864;
    auto f = fetch_into(m_dst, shared_link(make_file(m_src.home(), "f", size)));
    using P = std::pair<std::uint64_t, std::uint64_t>;
    EXPECT_EQ(f.progress, (std::vector<P>{{1048576, size}, {size, size}}));
}

TEST_F(Fetch, TwoSharesOfOneFileAreIndependent) {
    auto path = make_file(m_src.home(), "same", 5000);
    auto a = shared_link(path);
    auto b = shared_link(path);
    EXPECT_NE(token_of(a), token_of(b));
    EXPECT_NE(key_of(a), key_of(b));
    EXPECT_EQ(read_file(fetch_into(m_dst, b).path), pattern(5000));
    EXPECT_EQ(read_file(fetch_into(m_dst, a).path), pattern(5000));
}

TEST_F(Fetch, RepeatedFetchesTakeCountedNames) {
    auto link = shared_link(make_file(m_src.home(), "f", 300));
    auto t = token_of(link);
    auto d = m_dst.downloads() + "/";
    EXPECT_EQ(fetch_into(m_dst, link).path, d + t);
    EXPECT_EQ(fetch_into(m_dst, link).path, d + t + " (2)");
    EXPECT_EQ(fetch_into(m_dst, link).path, d + t + " (3)");
    EXPECT_EQ(m_dst.listing(), (std::vector<std::string>{t, t + " (2)", t + " (3)"}));
}

TEST_F(Fetch, WithoutDownloadsTheHomeFolderIsUsed) {
    fs::remove(m_dst.downloads());
    auto f = fetch_into(m_dst, shared_link(make_file(m_src.home(), "f", 10)));
    EXPECT_EQ(fs::path(f.path).parent_path(), fs::path(m_dst.home()));
}


TEST_F(Fetch, ChangedKeyFailsAndLeavesNothing) {
    auto link = shared_link(make_file(m_src.home(), "f", 2000));
    char& last = link.back();
    last = last == '0' ? '1' : '0';
    EXPECT_EQ(failure_of(m_dst, link), "解密失败，可能链接不完整");
    EXPECT_TRUE(m_dst.listing().empty());
}

TEST_F(Fetch, UnknownTokenAndClosedPort) {
    auto link = shared_link(make_file(m_src.home(), "f", 10));
    auto t = token_of(link);
    auto other = link.replace(link.find(t), t.size(), std::string(32, 'a'));
    EXPECT_EQ(failure_of(m_dst, other), "对面没给文件（HTTP/1.1 404 Not Found）");

    std::uint16_t port;
    {
        Socket s = Socket::listen_any_ipv4(1);
        port = s.local_port();
    }
    auto closed = "http://127.0.0.1:" + std::to_string(port) + "/x#k=" + std::string(64, '0');
    EXPECT_EQ(failure_of(m_dst, closed), "连不上对面：Connection refused");
    EXPECT_TRUE(m_dst.listing().empty());
}

TEST_F(Fetch, CounterNamesRunOut) {
    Key key{};
    FakePeer peer("HTTP/1.1 200 OK\r\n\r\n" + seal_frame(key, "data"));
    make_file(m_dst.downloads(), "x.bin", 1);
    for (int n = 2; n <= 999; ++n) make_file(m_dst.downloads(), "x (" + std::to_string(n) + ").bin", 1);
    EXPECT_EQ(failure_of(m_dst, peer.link("x.bin", key)), "存不下：同名文件太多了");
    EXPECT_EQ(m_dst.listing().size(), 999u);
    for (const auto& name : m_dst.listing()) EXPECT_EQ(read_file(m_dst.downloads() + "/" + name).size(), 1u);
}

struct PeerCase {
    std::string name;
    std::string answer;
    std::string outcome;  // failure text, or "(saved)"
    std::string saved = {};
};

Key fixed_key() {
    Key k{};
    for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(200 - i);
    return k;
}

std::string be32(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
            static_cast<char>(v)};
}

std::string tampered(std::string frame) {
    frame.back() ^= 1;
    return frame;
}

class Peers : public testing::TestWithParam<PeerCase> {};

TEST_P(Peers, Outcome) {
    const auto& c = GetParam();
    TempHome home;
    FakePeer peer(c.answer);
    auto link = peer.link("dir/file.txt", fixed_key());
    EXPECT_EQ(failure_of(home, link), c.outcome);
    if (c.outcome == "(saved)") {
        EXPECT_EQ(home.listing(), std::vector<std::string>{"file.txt"});
        EXPECT_EQ(read_file(home.downloads() + "/file.txt"), c.saved);
    } else {
        EXPECT_TRUE(home.listing().empty()) << home.listing().front();
    }
}

const std::string kOk = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n";
const std::string kCut = "收了一半断了：对面提前断开了";
const std::string kBadFrame = "数据包不对，可能链接不完整";
const std::string kOrdered = "HTTP/1.1 200 OK\r\nNookvale-Frames: 2\r\n\r\n";

std::string ordered(std::uint64_t index, const std::string& plain, bool last) {
    return seal_ordered_frame(fixed_key(), plain, index, last);
}

INSTANTIATE_TEST_SUITE_P(
    Malformed, Peers,
    testing::Values(
        PeerCase{"whole", kOk + seal_frame(fixed_key(), pattern(1000)), "(saved)", pattern(1000)},
        PeerCase{"two_frames_no_length", "HTTP/1.0 200 OK\n\n" + seal_frame(fixed_key(), "ab") +
                     seal_frame(fixed_key(), "cd"), "(saved)", "abcd"},
        PeerCase{"more_than_announced", "HTTP/1.1 200 OK\r\ncontent-length: +3\r\n\r\n" +
                     seal_frame(fixed_key(), "hello"), "(saved)", "hello"},
        PeerCase{"partial_length_after_last_frame", kOk + seal_frame(fixed_key(), pattern(1000)) + "\0\0",
                 "(saved)", pattern(1000)},
        PeerCase{"not_found", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n",
                 "对面没给文件（HTTP/1.1 404 Not Found）"},
        PeerCase{"silent", "", "对面太忙或者文件不在了"},
        PeerCase{"blank_status", " \r\n\r\n", "对面太忙或者文件不在了"},
        PeerCase{"busy", "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
                 "对面太忙，等一会儿再试"},
        PeerCase{"status_not_text", "HTTP/1.1 \xff\xfe 500\r\n\r\n", "对面没给文件（HTTP/1.1 \ufffd\ufffd 500）"},
        PeerCase{"frame_too_short", kOk + be32(27) + std::string(27, 'x'), kBadFrame},
        PeerCase{"frame_too_long", kOk + be32(1048641), kBadFrame},
        PeerCase{"cut_inside_frame", kOk + seal_frame(fixed_key(), pattern(1000)).substr(0, 500), kCut},
        PeerCase{"cut_between_frames", kOk + seal_frame(fixed_key(), pattern(600)), kCut},
        PeerCase{"tampered", kOk + tampered(seal_frame(fixed_key(), pattern(1000))),
                 "解密失败，可能链接不完整"},
        PeerCase{"good_then_tampered", kOk + seal_frame(fixed_key(), pattern(500)) +
                     tampered(seal_frame(fixed_key(), pattern(500))), "解密失败，可能链接不完整"},
        PeerCase{"head_only", kOk, "没收到内容"},
        PeerCase{"ordered_two_frames", kOrdered + ordered(0, "ab", false) + ordered(1, "cd", true), "(saved)",
                 "abcd"},
        PeerCase{"ordered_empty_last_frame", kOrdered + ordered(0, "ab", false) + ordered(1, "", true), "(saved)",
                 "ab"},
        PeerCase{"ordered_cut_inside_a_length", kOrdered + ordered(0, "ab", false) + std::string(2, '\0'), kCut},
        PeerCase{"ordered_first_form_frames", kOrdered + seal_frame(fixed_key(), "ab"), "解密失败，可能链接不完整"},
        PeerCase{"ordered_head_only", kOrdered, "没收到内容"},
        PeerCase{"endless_status", std::string(70000, 'a'), "对面没回话：回话太长"}),
    [](const auto& info) { return info.param.name; });

TEST(FetchProgress, NeverAboveTheAnnouncedTotal) {
    TempHome home;
    FakePeer peer("HTTP/1.1 200 OK\r\nContent-Length: 600000\r\n\r\n" +
                  seal_frame(fixed_key(), pattern(1048576)) + seal_frame(fixed_key(), "tail"));
    auto f = fetch_into(home, peer.link("grown", fixed_key()));
    ASSERT_FALSE(f.progress.empty());
    for (auto [got, total] : f.progress) EXPECT_LE(got, total);
    EXPECT_EQ(f.progress.back(), std::make_pair(std::uint64_t{600000}, std::uint64_t{600000}));
    EXPECT_EQ(read_file(f.path).size(), 1048580u);
}

TEST(RequestLine, PathIsSentAsWrittenButCannotSplitTheLine) {
    Key key{};
    // The peer echoes nothing useful; what matters is the request it saw.
    std::string seen;
    Socket listener = Socket::listen_any_ipv4(1);
    auto port = listener.local_port();
    std::thread peer([&] {
        Socket c(::accept(listener.fd(), nullptr, nullptr));
        std::uint8_t buf[4096];
        while (seen.find("\r\n\r\n") == std::string::npos) {
            auto n = c.recv_some(buf, sizeof buf);
            if (n == 0) break;
            seen.append(reinterpret_cast<char*>(buf), n);
        }
        std::string answer = "HTTP/1.1 200 OK\r\n\r\n" + seal_frame(key, "z");
        c.send_all(reinterpret_cast<const std::uint8_t*>(answer.data()), answer.size());
    });
    TempHome home;
    auto link = "http://127.0.0.1:" + std::to_string(port) + "/a b\r\nX: 1?q#k=" + std::string(64, '0');
    auto f = fetch_into(home, link);
    peer.join();
    EXPECT_EQ(seen, "GET /a%20b%0D%0AX:%201?q HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                        "\r\nNookvale-Frames: 2\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(fs::path(f.path).filename(), "a b__X_ 1_q");
}

} // namespace
} // namespace nv::lan
