/*
 * Runs the LAN fetch end to end and checks what it saves and reports. Each test either shares a
 * file from one temporary home or starts a FakePeer that replays a scripted HTTP answer, then
 * fetches the link into another home's downloads folder. fetch_into records every progress pair
 * and revealed path. failure_of turns a thrown Failure into its message and a finished fetch into
 * "(saved)", so every outcome compares as a plain string. The Peers suite feeds malformed, cut,
 * tampered and ordered-form answers through that same path and requires that any failure leaves
 * the folder empty.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "desk_state.h"
#include "failure.h"
#include "lan/lan.h"
#include "lan/saved_name.h"
#include "support.h"

namespace nv::lan {
namespace {

using namespace test;

// What one fetch reported: the returned path, each (got, total) pair in the order the progress
// callback received it, and each path passed to the reveal callback.
struct Fetched {
    std::string path;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
    std::vector<std::string> revealed;
};

// The callbacks write into the local f by reference, so they are only valid while fetch runs; the
// test reads f only after fetch has returned or thrown.
Fetched fetch_into(const TempHome& home, const std::string& link) {
    Fetched f;
    f.path = fetch(
        link, downloads_folder(home.home()), [&](std::uint64_t got, std::uint64_t total) { f.progress.emplace_back(got, total); },
        [&](const std::string& p) { f.revealed.push_back(p); });
    return f;
}

// Any exception other than Failure is not caught here, so it escapes and fails the test instead of
// reading as an outcome.
std::string failure_of(const TempHome& home, const std::string& link) {
    try {
        fetch_into(home, link);
    } catch (const Failure& f) {
        return f.what();
    }
    return "(saved)";
}

// Element 1 of share's answer is the link text, which goes through to_loopback before it is
// fetched.
std::string shared_link(const std::string& path) {
    return to_loopback(share(state(), path)[1].get<std::string>());
}

// A fresh source home to share from and a separate destination home, so names and listings never
// mix between the two sides.
class Fetch : public testing::Test {
protected:
    TempHome m_src;
    TempHome m_dst;
};

// The sizes are 1 byte, exactly 1048576 and 2621440, which is 2.5 MiB with a half-size last piece;
// whatever the size, the last progress pair must be (size, size) and reveal must fire exactly once
// with the saved path.
TEST_F(Fetch, RoundTripsKeepEveryByte) {
    for (std::size_t size : {std::size_t{1}, std::size_t{1048576}, std::size_t{2621440}}) {
        auto link = shared_link(make_file(m_src.home(), "f" + std::to_string(size), size));
        auto f = fetch_into(m_dst, link);
        EXPECT_EQ(f.path, m_dst.downloads() + "/f" + std::to_string(size));
        EXPECT_EQ(read_file(f.path), pattern(size)) << size;
        EXPECT_EQ(f.revealed, std::vector<std::string>{f.path});
        EXPECT_EQ(f.progress.back(), std::make_pair(std::uint64_t{size}, std::uint64_t{size}));
    }
}

// For 1572864 bytes (1.5 MiB), exactly two reports are expected, {1048576, size} then {size,
// size}, so nothing may be reported before the first full mebibyte.
TEST_F(Fetch, ProgressAfterEachHalfMebibyteAndAtTheEnd) {
    const std::uint64_t size = 1572864;
    auto f = fetch_into(m_dst, shared_link(make_file(m_src.home(), "f", size)));
    using P = std::pair<std::uint64_t, std::uint64_t>;
    EXPECT_EQ(f.progress, (std::vector<P>{{1048576, size}, {size, size}}));
}

// Sharing one path twice must give distinct tokens and keys, and each link must still deliver all
// 5000 bytes, fetched here in reverse order of sharing.
TEST_F(Fetch, TwoSharesOfOneFileAreIndependent) {
    auto path = make_file(m_src.home(), "same", 5000);
    auto a = shared_link(path);
    auto b = shared_link(path);
    EXPECT_NE(token_of(a), token_of(b));
    EXPECT_NE(key_of(a), key_of(b));
    EXPECT_EQ(read_file(fetch_into(m_dst, b).path), pattern(5000));
    EXPECT_EQ(read_file(fetch_into(m_dst, a).path), pattern(5000));
}

// Earlier copies are kept: the sorted listing must hold all three names after three fetches of one
// link.
TEST_F(Fetch, RepeatedFetchesTakeCountedNames) {
    auto link = shared_link(make_file(m_src.home(), "report.pdf", 300));
    auto d = m_dst.downloads() + "/";
    EXPECT_EQ(fetch_into(m_dst, link).path, d + "report.pdf");
    EXPECT_EQ(fetch_into(m_dst, link).path, d + "report (2).pdf");
    EXPECT_EQ(fetch_into(m_dst, link).path, d + "report (3).pdf");
    EXPECT_EQ(m_dst.listing(), (std::vector<std::string>{"report (2).pdf", "report (3).pdf", "report.pdf"}));
}

// The share's name is its size's at share time: a file that grew since sends only that many
// bytes, one that shrank is a broken transfer.
TEST_F(Fetch, FileChangedAfterSharing) {
    // Each case uses a fresh destination home, so the empty-listing check for 700 bytes does not
    // see the file saved for 1500.
    const std::pair<std::size_t, std::string> cases[] = {
        {1500, "(saved)"},
        {700, "收了一半断了：对面提前断开了"},
    };
    for (const auto& [now, outcome] : cases) {
        TempHome dst;
        auto path = make_file(m_src.home(), "changing", 1000);
        auto link = shared_link(path);
        // The file is rewritten in place after the link exists, so the share's recorded size is
        // still 1000.
        make_file(m_src.home(), "changing", now);
        EXPECT_EQ(failure_of(dst, link), outcome) << now;
        if (outcome == "(saved)") EXPECT_EQ(read_file(dst.downloads() + "/changing"), pattern(1000));
        else EXPECT_TRUE(dst.listing().empty());
    }
}

// The first name is 251 + 4 = 255 bytes, the longest allowed. The second must also fit the 4-byte
// " (2)", so the stem drops to 247, and 247 + 4 + 4 = 255.
TEST_F(Fetch, LongestNamesAreShortenedBeforeTheExtension) {
    std::string name = std::string(251, 'n') + ".txt";
    auto link = shared_link(make_file(m_src.home(), name, 10));
    EXPECT_EQ(fs::path(fetch_into(m_dst, link).path).filename(), name);
    EXPECT_EQ(fs::path(fetch_into(m_dst, link).path).filename(), std::string(247, 'n') + " (2).txt");
}

// With the downloads folder removed before the fetch, the file must land directly in the home
// folder.
TEST_F(Fetch, WithoutDownloadsTheHomeFolderIsUsed) {
    fs::remove(m_dst.downloads());
    auto f = fetch_into(m_dst, shared_link(make_file(m_src.home(), "f", 10)));
    EXPECT_EQ(fs::path(f.path).parent_path(), fs::path(m_dst.home()));
}


// Flipping the link's last hex digit between '0' and '1' changes one key nibble. That must give
// the decryption-failure text and leave no partial file.
TEST_F(Fetch, ChangedKeyFailsAndLeavesNothing) {
    auto link = shared_link(make_file(m_src.home(), "f", 2000));
    char& last = link.back();
    last = last == '0' ? '1' : '0';
    EXPECT_EQ(failure_of(m_dst, link), "解密失败，可能链接不完整");
    EXPECT_TRUE(m_dst.listing().empty());
}

// A 32-character token of 'a' characters that was never shared must get the share's 404, reported
// with its status line.
TEST_F(Fetch, UnknownTokenAndClosedPort) {
    auto link = shared_link(make_file(m_src.home(), "f", 10));
    auto t = token_of(link);
    auto other = link.replace(link.find(t), t.size(), std::string(32, 'a'));
    EXPECT_EQ(failure_of(m_dst, other), "对面没给文件（HTTP/1.1 404 Not Found）");

    // The listener is bound only to learn a free port. It closes at the end of the block, so
    // nothing listens there and the connect is refused.
    std::uint16_t port;
    {
        Socket s = Socket::listen_any_ipv4(1);
        port = s.local_port();
    }
    // The key part only needs to pass link parsing; the connection fails before any key is used.
    auto closed = "http://127.0.0.1:" + std::to_string(port) + "/x#k=" + std::string(64, '0');
    EXPECT_EQ(failure_of(m_dst, closed), "连不上对面：Connection refused");
    EXPECT_TRUE(m_dst.listing().empty());
}

// With x.bin and x (2).bin through x (999).bin already present, no counted name is left. The fetch
// must fail, and all 999 one-byte files must stay unchanged.
TEST_F(Fetch, CounterNamesRunOut) {
    Key key{};
    FakePeer peer("HTTP/1.1 200 OK\r\n\r\n" + seal_frame(key, "data"));
    make_file(m_dst.downloads(), "x.bin", 1);
    for (int n = 2; n <= 999; ++n) make_file(m_dst.downloads(), "x (" + std::to_string(n) + ").bin", 1);
    EXPECT_EQ(failure_of(m_dst, peer.link("x.bin", key)), "存不下：同名文件太多了");
    EXPECT_EQ(m_dst.listing().size(), 999u);
    for (const auto& name : m_dst.listing()) EXPECT_EQ(read_file(m_dst.downloads() + "/" + name).size(), 1u);
}

// When outcome is "(saved)", saved is the expected content and saved_as the expected file name.
// The default path has no ordered-form mark, so the first form names the file after its last
// piece.
struct PeerCase {
    std::string name;
    std::string answer;
    std::string outcome;  // failure text, or "(saved)"
    std::string saved = {};
    std::string path = "dir/file.txt";
    std::string saved_as = "file.txt";
};

// The bytes count down from 200, giving a fixed key so scripted frames can be sealed with the same
// key the link carries.
Key fixed_key() {
    Key k{};
    for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(200 - i);
    return k;
}

// A 4-byte big-endian length prefix. be32(27) followed by 27 bytes makes a frame too short to be
// sealed data, and be32(1048641) announces one longer than the fetcher accepts.
std::string be32(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
            static_cast<char>(v)};
}

// Flips the lowest bit of the last byte, so the length still matches but the frame no longer
// opens.
std::string tampered(std::string frame) {
    frame.back() ^= 1;
    return frame;
}

// An ordered-form answer sealed with fixed_key under the given sender name, one frame per piece.
std::string ordered(const std::vector<std::string>& pieces, const std::string& name = "sent.txt") {
    return ordered_answer(fixed_key(), name, pieces);
}

// The head an ordered answer of size bytes has, with no body.
std::string ordered_head(std::size_t size) { return split_response(ordered({std::string(size, 'x')})).head; }

class Peers : public testing::TestWithParam<PeerCase> {};

// The streamed front() is evaluated only when the expectation fails, that is when the listing is
// non-empty, so it names the leftover file.
TEST_P(Peers, Outcome) {
    const auto& c = GetParam();
    TempHome home;
    FakePeer peer(c.answer);
    auto link = peer.link(c.path, fixed_key());
    EXPECT_EQ(failure_of(home, link), c.outcome);
    if (c.outcome == "(saved)") {
        EXPECT_EQ(home.listing(), std::vector<std::string>{c.saved_as});
        EXPECT_EQ(read_file(home.downloads() + "/" + c.saved_as), c.saved);
    } else {
        EXPECT_TRUE(home.listing().empty()) << home.listing().front();
    }
}

// A first-form head announcing 1000 bytes, the body size most cases send.
const std::string kOk = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n";
const std::string kCut = "收了一半断了：对面提前断开了";
const std::string kBadFrame = "数据包不对，可能链接不完整";
const std::string kTampered = "对面的回话被人改过，没有收";
const std::string kBadTag = "解密失败，可能链接不完整";

// Among the cases, trailing bytes too short to be a length after a complete body are still saved,
// while whole frames that stop at 600 of the announced 1000 bytes are a cut transfer. In the
// ordered cases, the case names place a 34-byte cut between frames, and two zero bytes added there
// make a cut inside a length. A marked link answered in the first form is treated as tampered, and
// 70000 bytes with no line end overflow the status line.
INSTANTIATE_TEST_SUITE_P(
    Malformed, Peers,
    testing::Values(
        PeerCase{"whole", kOk + seal_frame(fixed_key(), pattern(1000)), "(saved)", pattern(1000)},
        PeerCase{"two_frames_no_length", "HTTP/1.0 200 OK\n\n" + seal_frame(fixed_key(), "ab") +
                     seal_frame(fixed_key(), "cd"), "(saved)", "abcd"},
        PeerCase{"more_than_announced", "HTTP/1.1 200 OK\r\ncontent-length: +3\r\n\r\n" +
                     seal_frame(fixed_key(), "hello"), "对面发来的比说好的多，已经停掉"},
        PeerCase{"partial_length_after_last_frame", kOk + seal_frame(fixed_key(), pattern(1000)) + "\0\0",
                 "(saved)", pattern(1000)},
        // We never ask for a range, so an answer that says it is one is not the file.
        PeerCase{"content_range", "HTTP/1.1 200 OK\r\nContent-Length: 959\r\nContent-Range: bytes 41-999/1000\r\n\r\n" +
                     seal_frame(fixed_key(), pattern(959, 41)), "对面给的不是整个文件"},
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
        PeerCase{"ordered_two_frames", ordered({"ab", "cd"}), "(saved)", "abcd", "dir/file.txt", "sent.txt"},
        PeerCase{"ordered_to_a_marked_link", ordered({"ab", "cd"}), "(saved)", "abcd", "f3/file.txt", "sent.txt"},
        PeerCase{"ordered_empty_last_frame", ordered({"ab", ""}), "(saved)", "ab", "dir/file.txt", "sent.txt"},
        PeerCase{"ordered_cut_inside_a_length", ordered({"ab", "cd"}).substr(0, ordered({"ab", "cd"}).size() - 34) +
                     std::string(2, '\0'), kCut},
        PeerCase{"ordered_cut_between_frames", ordered({"ab", "cd"}).substr(0, ordered({"ab", "cd"}).size() - 34),
                 kBadTag},
        PeerCase{"ordered_first_form_frames", ordered_head(2) + seal_frame(fixed_key(), "ab"), kBadTag},
        // What a server that honoured "Range: bytes=41-" would send: sealed from byte 41 of 100.
        PeerCase{"ordered_from_byte_41",
                 ordered_head(59) + seal_ordered_frame(fixed_key(), pattern(59, 41), 0, 41, 100, true), kBadTag},
        PeerCase{"ordered_without_length", "HTTP/1.1 200 OK\r\nNookvale-Frames: 3\r\n\r\n" + seal_frame(fixed_key(), "ab"),
                 kTampered},
        PeerCase{"ordered_without_name",
                 "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nNookvale-Frames: 3\r\n\r\n" +
                     seal_ordered_frame(fixed_key(), "ab", 0, 0, 2, true),
                 kTampered},
        PeerCase{"ordered_name_not_hex", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nNookvale-Frames: 3\r\nNookvale-Name: zz\r\n\r\n",
                 kBadTag},
        PeerCase{"ordered_head_only", ordered_head(2), "没收到内容"},
        // A link of ours says its share speaks the ordered form: the first form is a downgrade.
        PeerCase{"first_form_to_a_marked_link", kOk + seal_frame(fixed_key(), pattern(1000)), kTampered, {},
                 "f3/0123456789abcdef0123456789abcdef"},
        PeerCase{"endless_status", std::string(70000, 'a'), "对面没回话：回话太长"}),
    [](const auto& info) { return info.param.name; });

// A sender that announced 10 bytes and goes on streaming valid frames is stopped at the first
// frame past them; nothing is kept and the bar never passes the announced total.
TEST(FetchLimit, StreamLongerThanAnnouncedIsRefused) {
    TempHome home;
    // Atomic because the peer callback sends on its own side while the test thread reads the total
    // after fetch returns.
    std::atomic<std::size_t> sent{0};
    FakePeer peer([&](Socket& c) {
        std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n";
        c.send_all(reinterpret_cast<const std::uint8_t*>(head.data()), head.size());
        std::string frame = seal_frame(fixed_key(), pattern(1048576));
        for (int i = 0; i < 400; ++i) {  // 400 MiB unless the fetcher stops reading
            c.send_all(reinterpret_cast<const std::uint8_t*>(frame.data()), frame.size());
            sent += frame.size();
        }
    });
    std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
    try {
        fetch(peer.link("big", fixed_key()), downloads_folder(home.home()),
              [&](std::uint64_t got, std::uint64_t total) { progress.emplace_back(got, total); }, nullptr);
        // Reaching this line means the over-long stream was saved instead of refused.
        ADD_FAILURE() << "saved";
    } catch (const Failure& f) {
        EXPECT_STREQ(f.what(), "对面发来的比说好的多，已经停掉");
    }
    EXPECT_TRUE(home.listing().empty());
    // No progress report may claim more than its total.
    for (auto [got, total] : progress) EXPECT_LE(got, total);
    // Under 64 MiB sent out of 400 frames of 1 MiB shows the fetcher stopped reading soon after
    // the announced 10 bytes.
    EXPECT_LT(sent.load(), std::size_t{64} << 20);
}

// Names the sender gives are made safe and short enough before anything is saved.
TEST(SavedNames, SenderNamesAreMadeSafe) {
    // 100 copies of a 3-byte character make 300 bytes. The expected name keeps 83 of them (249
    // bytes) plus ".txt" for 253 bytes, since 84 would reach 256.
    std::string chinese;
    for (int i = 0; i < 100; ++i) chinese += "汉";
    // The name ending ".tar.gz" keeps only ".gz" as its extension and 252 'a' characters, because
    // 252 + 3 = 255.
    const std::pair<std::string, std::string> cases[] = {
        {"报告 2026.pdf", "报告 2026.pdf"},
        {"../../.bashrc", "_._.._.bashrc"},
        {"con.txt", "_con.txt"},
        {"notes.txt\u2028.", "notes.txt"},
        {"a\\b:c*?.txt", "a_b_c__.txt"},
        {"invoice\u202Efdp.exe", "invoicefdp.exe"},
        {std::string("x\x01\x7fy.bin", 8), "x_y.bin"},
        {"..", "收到的文件"},
        {"", "收到的文件"},
        {std::string(300, 'a') + ".tar.gz", std::string(252, 'a') + ".gz"},
        {chinese + ".txt", chinese.substr(0, 83 * 3) + ".txt"},
        {"\xff\xfe.txt", "\ufffd\ufffd.txt"},
    };
    // Each name travels in the ordered answer, so the link is marked with f3/ and its own last
    // piece is not used as the name.
    for (const auto& [given, saved] : cases) {
        TempHome home;
        FakePeer peer(ordered({"data"}, given));
        auto f = fetch_into(home, peer.link("f3/0123456789abcdef0123456789abcdef", fixed_key()));
        EXPECT_EQ(fs::path(f.path).filename().string(), saved) << given;
        EXPECT_EQ(read_file(f.path), "data");
    }
}

// A first-form link's last path piece over the longest name is shortened, not refused after
// the whole transfer.
TEST(SavedNames, LongPathPieceIsShortened) {
    // 300 'p' characters plus ".jpg" become 251 + 4 = 255 bytes, chosen before the body is
    // received.
    TempHome home;
    FakePeer peer(kOk + seal_frame(fixed_key(), pattern(1000)));
    auto f = fetch_into(home, peer.link(std::string(300, 'p') + ".jpg", fixed_key()));
    EXPECT_EQ(fs::path(f.path).filename().string(), std::string(251, 'p') + ".jpg");
    EXPECT_EQ(read_file(f.path), pattern(1000));
}

TEST(RequestLine, PathIsSentAsWrittenButCannotSplitTheLine) {
    Key key{};
    // The peer echoes nothing useful; what matters is the request it saw.
    std::string seen;
    // A backlog of one; the thread accepts the single connection and keeps reading until the blank
    // line that ends the request head.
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
    // The link path holds a space, CR LF, a colon and a query, followed by the key fragment.
    auto link = "http://127.0.0.1:" + std::to_string(port) + "/a b\r\nX: 1?q#k=" + std::string(64, '0');
    auto f = fetch_into(home, link);
    // Join before reading seen, which only the peer thread writes.
    peer.join();
    // The space, CR and LF are percent-encoded while the colon and ?q stay. The #k= fragment is
    // never sent, and the request asks for the ordered form.
    EXPECT_EQ(seen, "GET /a%20b%0D%0AX:%201?q HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                        "\r\nNookvale-Frames: 3\r\nConnection: close\r\n\r\n");
    // The saved name keeps the space but turns CR, LF, the colon and ? into underscores.
    EXPECT_EQ(fs::path(f.path).filename(), "a b__X_ 1_q");
}

} // namespace
} // namespace nv::lan
