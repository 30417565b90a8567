/*
 * Drives the LAN share server over real loopback sockets. A file is shared through the desk state,
 * then hand-written HTTP requests check the answer's head, its framed and encrypted body, and the
 * refusals. Helpers from the support file turn a share link into its token and key, and open
 * bodies in either frame form. Later tests build their own Server with a ShareTable and
 * ServerOptions to check the head deadline, the connection caps, the eviction of idle connections
 * and the dropping of slow readers. Each such server is started before any socket connects to its
 * port.
 */
#include <gtest/gtest.h>

#include <atomic>

#include <poll.h>

#include "desk_state.h"
#include "failure.h"
#include "lan/lan.h"
#include "lan/sealed_name.h"
#include "lan/saved_name.h"
#include "lan/server.h"
#include "support.h"
#include "text/ascii.h"

namespace nv::lan {
namespace {

using namespace test;

// What a test needs from one share: the link as the server answered it, plus the token and key
// parsed out of that link by the support helpers.
struct Shared {
    std::string link;
    std::string token;
    Key key;
};

// Shares path through the shared desk state; element 1 of the answer is the link. A share that
// fails throws here, just as share itself would.
Shared share_file(const std::string& path) {
    auto answer = share(state(), path);
    Shared s{answer[1].get<std::string>(), {}, {}};
    s.token = token_of(s.link);
    s.key = key_of(s.link);
    return s;
}

class ShareServer : public testing::Test {
protected:
    // A fresh temporary home for each test, removed with its files when the fixture ends.
    TempHome m_dir;
};

TEST_F(ShareServer, ShareAnswersNameLinkAndSize) {
    auto path = make_file(m_dir.home(), "notes.txt", 1000);
    auto answer = share(state(), path);
    // The answer is name, link, size and a note, in that order.
    ASSERT_EQ(answer.size(), 4u);
    EXPECT_EQ(answer[0], "notes.txt");
    EXPECT_EQ(answer[2], 1000);
    // null, or the sentence telling the sharer that other machines refuse its address
    EXPECT_TRUE(answer[3].is_null() || answer[3].is_string());
    std::string link = answer[1];
    std::string port = std::to_string(state().lan_port);
    EXPECT_NE(state().lan_port, 0);
    EXPECT_EQ(link.rfind("http://", 0), 0u);
    EXPECT_NE(link.find(":" + port + "/"), std::string::npos);
    auto token = token_of(link);
    // The token is 32 lower-case hex characters.
    EXPECT_EQ(token.size(), 32u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
    // The fragment is "#k=" followed by 64 hex characters, so there are 3 + 64 characters from '#'
    // to the end.
    EXPECT_EQ(link.substr(link.find('#')).size(), 3u + 64u);

    auto info_answer = info(state());
    EXPECT_EQ(info_answer[0], state().lan_port);
    EXPECT_EQ(link.substr(7, link.find(':', 7) - 7), info_answer[1]);
}

TEST_F(ShareServer, ShareRefusesWhatItCannotSend) {
    // Each case pairs a path with the exact text of the Failure that share must throw: a missing
    // path, a folder, and a zero-byte file.
    const std::pair<std::string, std::string> cases[] = {
        {m_dir.home() + "/missing", "读不了这个文件：No such file or directory"},
        {m_dir.home(), "只能发文件，不能发文件夹"},
        {make_file(m_dir.home(), "empty", 0), "这个文件是空的"},
    };
    for (const auto& [path, text] : cases) {
        try {
            share(state(), path);
            // Reached only when share did not throw.
            ADD_FAILURE() << path;
        } catch (const Failure& f) {
            EXPECT_EQ(f.what(), text);
        }
    }
}

// The name line of an ordered head, which holds fresh random bytes, taken out of it.
std::string without_name(std::string head, std::string* name = nullptr) {
    // 15 is the length of "Nookvale-Name: ", so the value starts at at + 15. Erasing through end +
    // 2 also drops the line's CRLF. A head without the line comes back unchanged, and name is left
    // untouched.
    auto at = head.find("Nookvale-Name: ");
    if (at == std::string::npos) return head;
    auto end = head.find("\r\n", at);
    if (name) *name = head.substr(at + 15, end - at - 15);
    head.erase(at, end + 2 - at);
    return head;
}

TEST_F(ShareServer, BodyIsFramedByTheMebibyteInEitherForm) {
    // Each file size is paired with its expected frame lengths. A frame is its plaintext plus 28
    // bytes of nonce and tag, cut at 1 MiB. For example, 2621440 bytes is 1048576 + 1048576 +
    // 524288, giving frames of 1048604, 1048604 and 524316.
    const std::pair<std::size_t, std::vector<std::uint32_t>> cases[] = {
        {1, {29}},
        {1048576, {1048604}},
        {2097152, {1048604, 1048604}},
        {2621440, {1048604, 1048604, 524316}},
    };
    // The header that asks for form 3; the server echoes it back only when it answers in the
    // ordered form.
    const std::string kAsk = "Nookvale-Frames: 3\r\n";
    for (const auto& [size, lengths] : cases) {
        auto path = make_file(m_dir.home(), "f" + std::to_string(size), size);
        auto s = share_file(path);
        for (auto form : {FrameForm::Plain, FrameForm::Ordered}) {
            bool ordered = form == FrameForm::Ordered;
            // Each form is fetched on its own connection, and only the ordered request carries
            // kAsk.
            auto r = split_response(raw_exchange(
                state().lan_port, "GET /" + s.token + " HTTP/1.1\r\nHost: x\r\n" + (ordered ? kAsk : "") + "\r\n"));
            std::string sealed;
            EXPECT_EQ(without_name(r.head, &sealed),
                      "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                      "Content-Length: " + std::to_string(size) + "\r\n" + (ordered ? kAsk : "") +
                          "Connection: close\r\n\r\n");
            if (ordered) {
                // The sealed name opens only with the size it was sealed with: one byte more and
                // it fails.
                Gcm gcm(s.key);
                EXPECT_EQ(open_name(gcm, sealed, size), "f" + std::to_string(size));
                EXPECT_EQ(open_name(gcm, sealed, size + 1), std::nullopt);
            }
            EXPECT_EQ(frame_lengths(r.body), lengths) << size;
            EXPECT_EQ(decrypt_body(r.body, s.key, form), pattern(size)) << size << " ordered " << ordered;
            // The forms are not interchangeable: each body opens only as what it says it is.
            EXPECT_THROW(decrypt_body(r.body, s.key, ordered ? FrameForm::Plain : FrameForm::Ordered),
                         std::runtime_error);
            // every frame has its own nonce
            if (lengths.size() > 1) EXPECT_NE(r.body.substr(4, 12), r.body.substr(4 + lengths[0] + 4, 12));
        }
    }
}

// One row of the request table: the raw bytes to send, the expected status, and, for 200 answers,
// the form the body must open as.
struct RequestCase {
    std::string name;
    std::string request;  // "TOKEN" is replaced by the share's token
    std::string status;
    FrameForm form = FrameForm::Plain;
};

class RequestRules : public testing::TestWithParam<RequestCase> {};

// Every file answer is the whole file from byte 0, whatever Range asks.
TEST_P(RequestRules, Answer) {
    static TempHome dir;
    // Static, so every parameter shares one 1000-byte share, made by whichever case runs first.
    static Shared s = share_file(make_file(dir.home(), "thousand", 1000));
    auto c = GetParam();
    // Only the first TOKEN is replaced; 5 is its length.
    if (auto at = c.request.find("TOKEN"); at != std::string::npos) c.request.replace(at, 5, s.token);
    auto r = split_response(raw_exchange(state().lan_port, c.request));
    ASSERT_EQ(r.head.substr(0, r.head.find("\r\n")), "HTTP/1.1 " + c.status);
    // Refusals always have the same shape: Content-Length 0 and an empty body.
    if (c.status != "200 OK") {
        EXPECT_EQ(r.head, "HTTP/1.1 " + c.status + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        EXPECT_EQ(r.body, "");
        return;
    }
    bool ordered = c.form == FrameForm::Ordered;
    EXPECT_EQ(without_name(r.head), "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                                    "Content-Length: 1000\r\n" + std::string(ordered ? "Nookvale-Frames: 3\r\n" : "") +
                                        "Connection: close\r\n\r\n");
    // The body must open as the case's form and hold all 1000 bytes, even in the Range cases.
    EXPECT_EQ(decrypt_body(r.body, s.key, c.form), pattern(1000));
}

// One header with an 8192-byte value puts any head over the 8192-byte limit that HeadLimit pins
// down.
const std::string kPad = "X-Pad: " + std::string(8192, 'a') + "\r\n";

// The rows, grouped by outcome: accepted spellings of the request and of the Nookvale-Frames
// header, form numbers or header names that leave the body in the plain form, unknown or malformed
// paths answered 404, and wrong methods or oversized heads answered 400. The endless_line case
// sends 9000 bytes with no line end at all.
INSTANTIATE_TEST_SUITE_P(
    Requests, RequestRules,
    testing::Values(
        RequestCase{"plain", "GET /TOKEN HTTP/1.1\r\n\r\n", "200 OK"},
        RequestCase{"bare_newlines", "GET /TOKEN HTTP/1.1\n\n", "200 OK"},
        RequestCase{"slashes_and_query", "GET //TOKEN?a=1&b HTTP/1.1\r\n\r\n", "200 OK"},
        RequestCase{"marked_path", "GET /f3/TOKEN HTTP/1.1\r\n\r\n", "200 OK"},
        RequestCase{"range", "GET /TOKEN HTTP/1.1\r\nRange: bytes=100-200\r\n\r\n", "200 OK"},
        RequestCase{"range_at_end", "GET /TOKEN HTTP/1.1\r\nRange: bytes=1000-\r\n\r\n", "200 OK"},
        RequestCase{"ordered", "GET /f3/TOKEN HTTP/1.1\r\nNookvale-Frames: 3\r\n\r\n", "200 OK", FrameForm::Ordered},
        RequestCase{"ordered_among_forms_any_case", "GET /TOKEN HTTP/1.1\r\nnookvale-FRAMES:1, 3 \r\n\r\n",
                    "200 OK", FrameForm::Ordered},
        RequestCase{"ordered_range", "GET /TOKEN HTTP/1.1\r\nNookvale-Frames: 3\r\nRange: bytes=41-\r\n\r\n",
                    "200 OK", FrameForm::Ordered},
        // Form 2 sealed neither where the stream starts nor its length; it is not spoken any more.
        RequestCase{"form_2", "GET /TOKEN HTTP/1.1\r\nNookvale-Frames: 2\r\n\r\n", "200 OK"},
        RequestCase{"unknown_form", "GET /TOKEN HTTP/1.1\r\nNookvale-Frames: 4\r\n\r\n", "200 OK"},
        RequestCase{"other_header_name", "GET /TOKEN HTTP/1.1\r\nX-Nookvale-Frames: 3\r\n\r\n", "200 OK"},
        RequestCase{"unknown_token", "GET /0123456789abcdef0123456789abcdef HTTP/1.1\r\n\r\n",
                    "404 Not Found"},
        RequestCase{"short_token", "GET /abc HTTP/1.1\r\n\r\n", "404 Not Found"},
        RequestCase{"other_mark", "GET /f2/TOKEN HTTP/1.1\r\n\r\n", "404 Not Found"},
        RequestCase{"post", "POST /TOKEN HTTP/1.1\r\n\r\n", "400 Bad Request"},
        RequestCase{"lower_case_method", "get /TOKEN HTTP/1.1\r\n\r\n", "400 Bad Request"},
        RequestCase{"one_piece", "GET\r\n\r\n", "400 Bad Request"},
        RequestCase{"head_over_limit", "GET /TOKEN HTTP/1.1\r\n" + kPad + "\r\n", "400 Bad Request"},
        RequestCase{"endless_line", "GET /TOKEN" + std::string(9000, 'a'), "400 Bad Request"}),
    [](const auto& info) { return info.param.name; });

// The upper-case token needs the real one, so that case is built here.
TEST(RequestRulesExtra, UpperCaseTokenIsNotFound) {
    TempHome dir;
    auto s = share_file(make_file(dir.home(), "f", 10));
    // The ASSERT_NE guards against a token made only of digits, whose upper-case copy would equal
    // it.
    std::string upper = s.token;
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    ASSERT_NE(upper, s.token);
    auto r = split_response(raw_exchange(state().lan_port, "GET /" + upper + " HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(r.head.substr(0, 22), "HTTP/1.1 404 Not Found");
}

TEST(HeadLimit, ExactlyTheLimitIsServed) {
    TempHome dir;
    auto s = share_file(make_file(dir.home(), "f", 10));
    std::string line = "GET /" + s.token + " HTTP/1.1\r\n";
    // Subtracting the request line, "X-Pad: " (7), the header's CRLF (2) and the closing CRLF (2)
    // leaves a head of exactly 8192 bytes.
    std::size_t pad = 8192 - line.size() - 2 - 2 - 7;  // "X-Pad: " + pad + "\r\n", then "\r\n"
    std::string head = line + "X-Pad: " + std::string(pad, 'a') + "\r\n\r\n";
    ASSERT_EQ(head.size(), 8192u);
    EXPECT_EQ(raw_exchange(state().lan_port, head).substr(0, 15), "HTTP/1.1 200 OK");
    // One more pad byte, inserted just after "X-Pad: ", makes 8193 bytes. That head is refused
    // while 8192 was served, so the limit includes its own size.
    head.insert(line.size() + 7, "a");
    EXPECT_EQ(raw_exchange(state().lan_port, head).substr(0, 24), "HTTP/1.1 400 Bad Request");
}

TEST(ServerLimits, SlowHeadIsCutAtTheDeadline) {
    ShareTable table;
    ServerOptions options;
    // 600 ms to finish the head, counted across the whole trickle; the steady bytes below do not
    // extend it.
    options.head_deadline = std::chrono::milliseconds(600);
    Server server(table, options);
    auto port = server.start();
    Socket c = Socket::connect_first(resolve("127.0.0.1", port, true));
    auto start = std::chrono::steady_clock::now();
    std::string received;
    bool closed = false;
    // One byte every 100 ms: never silent for long, but never done either.
    for (int i = 0; i < 100 && !closed; ++i) {
        try {
            std::uint8_t b = 'G';
            c.send_all(&b, 1);
        } catch (const IoError&) {
            closed = true;
            break;
        }
        if (c.wait_readable(std::chrono::steady_clock::now() + std::chrono::milliseconds(100))) {
            std::uint8_t buf[256];
            std::size_t n = 0;
            try { n = c.recv_some(buf, sizeof buf); } catch (const IoError&) {}
            // A zero read is the server's close; a read that throws also leaves n at 0 and counts
            // as one.
            if (n == 0) closed = true;
            received.append(reinterpret_cast<char*>(buf), n);
        }
    }
    auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(closed);
    // The server cut the connection without a word, not even a 400 head.
    EXPECT_EQ(received, "");
    // The lower bound is the 600 ms deadline less 50 ms of slack; the upper bound is generous.
    EXPECT_GE(elapsed, std::chrono::milliseconds(550));
    EXPECT_LT(elapsed, std::chrono::seconds(8));
}

// The exact answer to a request that finds no free place.
const std::string kBusy =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
// A well-formed request for a token no share has; a 404 proves the connection was read and
// answered.
const std::string kUnknown = "GET /0123456789abcdef0123456789abcdef HTTP/1.1\r\n\r\n";

std::string status_line(const std::string& raw) { return raw.substr(0, raw.find("\r\n")); }

// One cap setting: the server's total places, the places per address, and the source address of
// the third connection.
struct CapCase {
    std::string name;
    int max_connections;
    int per_address;
    std::string newcomer;  // the address the one over the cap comes from
};

// Makes gtest print a case by its name instead of its raw bytes.
void PrintTo(const CapCase& c, std::ostream* os) { *os << c.name; }

class ConnectionCaps : public testing::TestWithParam<CapCase> {};

// Two idle connections from 127.0.0.1 fill a cap; a newcomer over it takes the oldest one's place
// and is heard.
TEST_P(ConnectionCaps, IdleConnectionsGiveTheirPlacesAway) {
    const auto& c = GetParam();
    ShareTable table;
    ServerOptions options;
    options.max_connections = c.max_connections;
    options.per_address = c.per_address;
    Server server(table, options);
    auto port = server.start();
    Socket a = connect_from("127.0.0.1", port);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // a is the older one
    Socket b = connect_from("127.0.0.1", port);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // both taken in
    auto newcomer = connect_from(c.newcomer, port);
    EXPECT_EQ(status_line(exchange(newcomer, kUnknown)), "HTTP/1.1 404 Not Found");
    EXPECT_EQ(exchange(a, kUnknown), "");  // closed without a word
    EXPECT_EQ(status_line(exchange(b, kUnknown)), "HTTP/1.1 404 Not Found");
}

INSTANTIATE_TEST_SUITE_P(
    ServerLimits, ConnectionCaps,
    testing::Values(CapCase{"all_places", 2, 8, "127.0.0.2"},
                    CapCase{"all_places_same_address", 2, 8, "127.0.0.1"},
                    CapCase{"one_address", 64, 2, "127.0.0.1"}),
    [](const auto& info) { return info.param.name; });

// A share of a file too large to pass through the sockets' buffers at once.
struct BigShare {
    TempHome dir;
    ShareTable table;
    std::string token = std::string(32, 'c');
    // The 16 MiB file is put straight into the table under a token of 32 'c's, without going
    // through share().
    BigShare() { table.insert(token, Share{make_file(dir.home(), "big", 16 << 20), "big", 16 << 20, {}}); }
};

// Asks for the file from `from` and does not read: the server holds the place while it sends.
Socket hold_sending(std::uint16_t port, const std::string& from, const std::string& token) {
    Socket c = connect_from(from, port);
    std::string req = "GET /" + token + " HTTP/1.1\r\n\r\n";
    // Only the request is sent and nothing is read, so the server's sends stall once the socket
    // buffers fill.
    c.send_all(reinterpret_cast<const std::uint8_t*>(req.data()), req.size());
    return c;
}

// Places that are sending a file are never given away: then, and only then, a newcomer hears 503.
TEST(ServerLimits, PlacesSendingAFileAreKept) {
    BigShare big;
    ServerOptions options;
    options.max_connections = 2;
    Server server(big.table, options);
    auto port = server.start();
    // Two sending connections from distinct addresses fill max_connections of 2.
    Socket a = hold_sending(port, "127.0.0.1", big.token), b = hold_sending(port, "127.0.0.2", big.token);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // both sending
    auto late = connect_from("127.0.0.3", port);
    // Unlike idle places, sending ones are not given away, so the third connection gets kBusy.
    EXPECT_EQ(test::exchange(late, "GET /" + big.token + " HTTP/1.1\r\n\r\n"), kBusy);
    // both still get their whole file's beginning
    for (Socket* s : {&a, &b}) {
        std::uint8_t buf[15];
        ASSERT_TRUE(s->wait_readable(std::chrono::steady_clock::now() + std::chrono::seconds(5)));
        // 15 bytes is the length of "HTTP/1.1 200 OK".
        EXPECT_EQ(s->recv_some(buf, sizeof buf), sizeof buf);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), sizeof buf), "HTTP/1.1 200 OK");
    }
}

// One address may have per_address files on their way; the next request from it hears 503,
// other addresses are served.
TEST(ServerLimits, FilesOnTheirWayPerAddress) {
    BigShare big;
    ServerOptions options;
    options.per_address = 1;
    Server server(big.table, options);
    auto port = server.start();
    Socket first = hold_sending(port, "127.0.0.1", big.token);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The same address, with its one file still on its way, is refused even though total places
    // remain.
    Socket again = connect_from("127.0.0.1", port);
    EXPECT_EQ(test::exchange(again, "GET /" + big.token + " HTTP/1.1\r\n\r\n"), kBusy);
    Socket other = hold_sending(port, "127.0.0.2", big.token);
    std::uint8_t buf[15];
    ASSERT_TRUE(other.wait_readable(std::chrono::steady_clock::now() + std::chrono::seconds(5)));
    EXPECT_EQ(other.recv_some(buf, sizeof buf), sizeof buf);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), sizeof buf), "HTTP/1.1 200 OK");
}

TEST(ServerLimits, ManyIdleConnectionsFromOneAddressLeaveOthersServed) {
    ShareTable table;
    Server server(table);
    auto port = server.start();
    std::vector<Socket> idle;
    // 64 idle connections, all from one address.
    for (int i = 0; i < 64; ++i) idle.push_back(connect_from("127.0.0.1", port));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto other = connect_from("127.0.0.2", port);
    EXPECT_EQ(status_line(exchange(other, kUnknown)), "HTTP/1.1 404 Not Found");
    // the address kept its newest eight; the older ones made room for them
    EXPECT_EQ(exchange(idle[55], ""), "");
    EXPECT_EQ(status_line(exchange(idle[63], kUnknown)), "HTTP/1.1 404 Not Found");
}

struct Token {
    TempHome dir;
    ShareTable table;
    Key key{};
    std::string token = std::string(32, 'b');
    Token() {
        // A fresh random key, which link() puts into the fragment for fetch to open the body with.
        random_bytes(key.data(), key.size());
        table.insert(token, Share{make_file(dir.home(), "plan.txt", 3000), "plan.txt", 3000, key});
    }
    std::string link(std::uint16_t port) const {
        // Links to the token under the /f3/ mark, with the key in hex after #k=.
        return "http://127.0.0.1:" + std::to_string(port) + "/f3/" + token + "#k=" + nv::text::to_hex(key.data(), key.size());
    }
};

void expect_fetched(const std::string& link) {
    TempHome dst;
    // fetch saves into the downloads folder of a fresh home; the file must arrive under the
    // share's name with all 3000 bytes.
    auto path = fetch(link, downloads_folder(dst.home()), nullptr, nullptr);
    EXPECT_EQ(path, dst.downloads() + "/plan.txt");
    EXPECT_EQ(read_file(path), pattern(3000));
}

// Eight addresses holding eight idle connections each fill every place; a fetch from another
// address with a valid token is still served, and so is a tenth address and more from the crowd.
TEST(ServerLimits, IdleCrowdFromEightAddressesCannotLockOutAFetch) {
    Token t;
    Server server(t.table);  // the program's limits: 64 places, 8 per address
    auto port = server.start();
    std::vector<Socket> crowd;
    for (int a = 2; a <= 9; ++a)
        for (int i = 0; i < 8; ++i) crowd.push_back(connect_from("127.0.0." + std::to_string(a), port));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // all taken in
    expect_fetched(t.link(port));
    auto tenth = connect_from("127.0.0.10", port);
    EXPECT_EQ(status_line(exchange(tenth, kUnknown)), "HTTP/1.1 404 Not Found");
    auto more = connect_from("127.0.0.5", port);
    EXPECT_EQ(status_line(exchange(more, kUnknown)), "HTTP/1.1 404 Not Found");
}

// One idle connection from each of 80 addresses, every one opened again as soon as the server
// closes it: fetches with a valid token are served all the same.
TEST(ServerLimits, IdleCrowdFromEightyAddressesCannotLockOutAFetch) {
    Token t;
    Server server(t.table);
    auto port = server.start();
    constexpr int kAddresses = 80;
    auto address = [](int i) { return "127.0.1." + std::to_string(i + 1); };
    std::vector<Socket> crowd;
    for (int i = 0; i < kAddresses; ++i) crowd.push_back(connect_from(address(i), port));
    std::atomic<bool> done{false};
    std::atomic<int> reopened{0};
    // Keeps every crowd connection open. Whenever the server closes one (a zero read or an error),
    // it is reopened from the same address and counted. Data on a connection is read and ignored.
    // The thread stops when done is set or after 20 s.
    std::thread keeper([&] {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done && std::chrono::steady_clock::now() < until) {
            std::vector<pollfd> ready;
            for (auto& c : crowd) ready.push_back(pollfd{static_cast<int>(c.fd()), POLLIN, 0});
            // A 10 ms poll lets done be seen promptly; a timeout or an error just goes round
            // again.
            if (::poll(ready.data(), ready.size(), 10) <= 0) continue;
            for (int i = 0; i < kAddresses; ++i) {
                if (!ready[i].revents) continue;
                std::uint8_t buf[64];
                std::size_t n = 0;
                try { n = crowd[i].recv_some(buf, sizeof buf); } catch (const IoError&) {}
                if (n > 0) continue;
                try {
                    crowd[i] = connect_from(address(i), port);
                    ++reopened;
                } catch (const IoError&) {
                }
            }
        }
    });
    // Its destructor sets done and joins the keeper, so the thread ends on every way out of the
    // test. Declared after keeper, it is destroyed first, so keeper is never destroyed while still
    // joinable.
    struct Stop {
        std::atomic<bool>& done;
        std::thread& keeper;
        ~Stop() {
            done = true;
            keeper.join();
        }
    } stop{done, keeper};
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // every place taken
    // Three fetches in a row; a Failure from one is recorded and the next one still runs.
    for (int i = 0; i < 3; ++i) {
        try {
            expect_fetched(t.link(port));
        } catch (const Failure& f) {
            ADD_FAILURE() << f.what();
        }
    }
    // 80 connections against 64 places: at least 16 reopenings show the server closed connections
    // to make room.
    EXPECT_GE(reopened.load(), kAddresses - 64);  // the crowd did fill every place
}

// A reader that never reads cannot hold its connection once the body falls below the pace.
TEST(ServerLimits, ReaderThatNeverReadsIsDropped) {
    TempHome dir;
    ShareTable table;
    Share entry{make_file(dir.home(), "big", 16 << 20), "big", 16 << 20, {}};
    table.insert(std::string(32, 'a'), entry);
    ServerOptions options;
    // The pace is a 300 ms window with 65536 bytes.
    options.send_pace = Pace{std::chrono::milliseconds(300), 65536};
    Server server(table, options);
    auto port = server.start();
    Socket c(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // The small receive buffer is set on a raw socket before connect, rather than through
    // connect_from, so the client's window stays small and the server's sending stalls early.
    int small = 4096;
    ::setsockopt(c.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(c.fd(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    std::string req = "GET /" + std::string(32, 'a') + " HTTP/1.1\r\n\r\n";
    c.send_all(reinterpret_cast<const std::uint8_t*>(req.data()), req.size());
    std::this_thread::sleep_for(std::chrono::seconds(2));  // far past the pace's window
    // What was sent before the drop still arrives, then the end; never the whole body.
    auto start = std::chrono::steady_clock::now();
    std::size_t total = 0;
    bool ended = false;
    std::uint8_t buf[65536];
    // Drains whatever was already in flight for up to 5 s; a zero read, or a read that throws,
    // ends the loop.
    while (!ended && c.wait_readable(start + std::chrono::seconds(5))) {
        std::size_t n = 0;
        try { n = c.recv_some(buf, sizeof buf); } catch (const IoError&) {}
        ended = n == 0;
        total += n;
    }
    EXPECT_TRUE(ended);
    // Less than the full 16 MiB shows the server stopped sending before it finished.
    EXPECT_LT(total, std::size_t{16 << 20});
}

} // namespace
} // namespace nv::lan
