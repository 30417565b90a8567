/*
 * Tests nv::update::fetch_version and nv::http::parse_url. TinyServer is a loopback HTTP server on
 * its own thread that accepts connections one at a time, records the request head and answers with
 * fixed bytes, optionally after a pause or one byte at a time. fetch_version asks for version.json
 * under a base URL and gives either a JSON pair of version and note, or null. The cases cover
 * which field is picked, status codes, body framing, cut-off replies, the single deadline and
 * refused addresses.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "http_get.h"
#include "update_check.h"

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// A one-reply HTTP server on 127.0.0.1: records each request head and answers with fixed bytes,
// optionally after a pause or one byte at a time.
class TinyServer {
public:
    struct Reply {
        std::string bytes;
        int delay_ms = 0;
        int trickle_ms = 0;  // > 0: send one byte per interval
    };

    explicit TinyServer(Reply reply) : m_reply(std::move(reply)) {
        // SOCK_CLOEXEC keeps the listening socket out of any child process started meanwhile.
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The zeroed address leaves the port at 0, so bind takes a free port, which getsockname
        // then reads back.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(m_fd, 4) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            throw std::runtime_error("listen");
        m_port = ntohs(a.sin_port);
        // The thread starts only after m_fd and m_port are set, because serve reads them.
        m_thread = std::thread([this] { serve(); });
    }
    ~TinyServer() {
        // Stopping and joining before closing keeps serve from polling a closed descriptor.
        m_stop = true;
        m_thread.join();
        ::close(m_fd);
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    int port() const { return m_port; }
    std::string request() {
        // The lock is needed because serve writes the request on its own thread.
        std::lock_guard g(m_lock);
        return m_request;
    }

private:
    // Sleeps in small steps so that the test never waits for a pause it has stopped caring about.
    bool pause(int ms) {
        // Pauses run in ms / 10 steps of 10 ms, so 5000 gives 500 steps and any remainder below 10
        // ms is dropped. The result is false once stopping.
        for (int i = 0; i < ms / 10; ++i) {
            if (m_stop) return false;
            std::this_thread::sleep_for(10ms);
        }
        return !m_stop;
    }

    void serve() {
        while (!m_stop) {
            pollfd p{m_fd, POLLIN, 0};
            // The 20 ms poll timeout lets the loop notice m_stop without a pending connection.
            if (::poll(&p, 1, 20) <= 0) continue;
            int c = ::accept(m_fd, nullptr, nullptr);
            if (c < 0) continue;
            std::string head;
            char buf[4096];
            // The head is read until the blank line, for at most 200 polls of 10 ms, so a client
            // that sends nothing cannot hold the server for more than about 2 s.
            for (int i = 0; i < 200 && head.find("\r\n\r\n") == std::string::npos && !m_stop; ++i) {
                pollfd q{c, POLLIN, 0};
                if (::poll(&q, 1, 10) <= 0) continue;
                ssize_t n = ::recv(c, buf, sizeof buf, 0);
                if (n <= 0) break;
                head.append(buf, std::size_t(n));
            }
            {
                std::lock_guard g(m_lock);
                // The head is stored even when empty.
                m_request = head;
            }
            // If the server stops during the delay, nothing is sent.
            if (pause(m_reply.delay_ms)) {
                if (m_reply.trickle_ms > 0) {
                    for (char ch : m_reply.bytes) {
                        // MSG_NOSIGNAL turns a closed client into a failed send instead of
                        // SIGPIPE; the trickle ends on that failure or on stopping.
                        if (::send(c, &ch, 1, MSG_NOSIGNAL) != 1 || !pause(m_reply.trickle_ms)) break;
                    }
                } else {
                    ::send(c, m_reply.bytes.data(), m_reply.bytes.size(), MSG_NOSIGNAL);
                }
            }
            ::shutdown(c, SHUT_RDWR);
            ::close(c);
        }
    }

    Reply m_reply;
    int m_fd = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::mutex m_lock;
    std::string m_request;
    std::thread m_thread;
};

// ok builds a 200 reply with Content-Length taken from the body; each extra header must bring its
// own CRLF.
std::string ok(const std::string& body, const std::string& extra = "") {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n" + extra + "\r\n" + body;
}

struct ReplyCase {
    const char* name;
    std::string reply;
    json expected;
};

void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

class VersionFile : public testing::TestWithParam<ReplyCase> {};

TEST_P(VersionFile, GivesVersionAndNoteOrNull) {
    const auto& c = GetParam();
    TinyServer server({c.reply});
    EXPECT_EQ(nv::update::fetch_version(server.base(), 3s), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Update, VersionFile,
    testing::Values(
        ReplyCase{"win_and_note", ok(R"({"win":"2.8.0","mac":"9","note":"修好了托盘"})"), json{"2.8.0", "修好了托盘"}},
        ReplyCase{"mac_only", ok(R"({"mac":"3.0.1"})"), json{"3.0.1", ""}},
        ReplyCase{"win_number_falls_to_mac", ok(R"({"win":3,"mac":"3.1"})"), json{"3.1", ""}},
        ReplyCase{"win_number_alone", ok(R"({"win":3,"note":"x"})"), nullptr},
        ReplyCase{"note_not_text", ok(R"({"win":"2.8.0","note":5})"), json{"2.8.0", ""}},
        ReplyCase{"not_an_object", ok(R"(["2.8.0"])"), nullptr},
        ReplyCase{"not_json", ok("<html>oops</html>"), nullptr},
        ReplyCase{"status_404", "HTTP/1.1 404 Not Found\r\nContent-Length: 14\r\n\r\n{\"win\":\"9.9\"}", nullptr},
        ReplyCase{"status_400", "HTTP/1.1 400 Bad\r\nContent-Length: 14\r\n\r\n{\"win\":\"9.9\"}", nullptr},
        ReplyCase{"chunked_with_trailer",
                  "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                  "5;ext=1\r\n{\"win\r\n8\r\n\":\"2.9\"}\r\n0\r\nX-Trailer: 1\r\n\r\n",
                  json{"2.9", ""}},
        ReplyCase{"body_to_close", "HTTP/1.0 200 OK\r\n\r\n{\"win\":\"1.0\"}", json{"1.0", ""}},
        ReplyCase{"continue_then_answer", "HTTP/1.1 100 Continue\r\n\r\n" + ok(R"({"win":"1.1"})"), json{"1.1", ""}},
        ReplyCase{"body_cut_short", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"win\":\"1.0\"}", nullptr},
        ReplyCase{"chunked_cut_short", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\n{\"win", nullptr},
        ReplyCase{"garbage_head", "SSH-2.0-OpenSSH\r\n\r\n", nullptr},
        ReplyCase{"closed_at_once", "", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UpdateCheck, AsksForVersionFileUnderBase) {
    for (const char* suffix : {"", "/", "/park", "/park/"}) {
        TinyServer server({ok(R"({"win":"1"})")});
        // A trailing slash on the base adds no second slash to the path.
        ASSERT_EQ(nv::update::fetch_version(server.base() + suffix, 3s), json({"1", ""})) << suffix;
        std::string req = server.request();
        std::string path = std::string(suffix).find("park") != std::string::npos ? "/park/version.json" : "/version.json";
        EXPECT_EQ(req.rfind("GET " + path + " HTTP/1.1\r\n", 0), 0u) << req;
        // The Host header carries the port, since it is not 80.
        EXPECT_NE(req.find("\r\nHost: 127.0.0.1:" + std::to_string(server.port()) + "\r\n"), std::string::npos) << req;
        EXPECT_NE(req.find("\r\nConnection: close\r\n"), std::string::npos) << req;
    }
}

// One deadline covers the whole exchange: a reply that never ends is cut off even though
// bytes keep coming.
TEST(UpdateCheck, DeadlineCoversWholeExchange) {
    struct {
        const char* name;
        TinyServer::Reply reply;
    } cases[] = {
        {"silent", {ok(R"({"win":"1"})"), 5000, 0}},
        {"trickle", {ok(R"({"win":"1","note":")" + std::string(200, 'x') + "\"}"), 0, 30}},
    };
    for (auto& c : cases) {
        TinyServer server(c.reply);
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(nv::update::fetch_version(server.base(), 600ms), nullptr) << c.name;
        auto took = std::chrono::steady_clock::now() - start;
        // At least 550 ms and under 3 s shows the run was cut off by the deadline, not by the
        // server ending the reply.
        EXPECT_GE(took, 550ms) << c.name;
        EXPECT_LT(took, 3s) << c.name;
    }
}

TEST(UpdateCheck, NoServerOrTlsGivesNull) {
    int port;
    {
        // The server is destroyed at the end of this block, so connecting to its port later finds
        // nothing listening.
        TinyServer gone({""});
        port = gone.port();
    }
    EXPECT_EQ(nv::update::fetch_version("http://127.0.0.1:" + std::to_string(port), 2s), nullptr);
    TinyServer server({ok(R"({"win":"1"})")});
    EXPECT_EQ(nv::update::fetch_version("https://127.0.0.1:" + std::to_string(server.port()), 2s), nullptr);
    // No request head was recorded, so https is refused before anything is sent.
    EXPECT_EQ(server.request(), "");
}

// The port defaults to "80", and the Host header omits it when it is 80. IPv6 brackets are removed
// from host but kept in the header. A fragment is dropped, a bare query gets "/" before it, and
// non-ASCII path text is percent-encoded as UTF-8. Other schemes, an empty host, port 0, 65536 or
// one with a non-digit, user info, spaces and CR/LF are refused.
TEST(HttpUrl, ReadsAddressesAndRefusesWhatWouldBreakTheRequest) {
    struct {
        const char* url;
        bool ok;
        const char* host = "";
        const char* port = "";
        const char* path = "";
        const char* host_header = "";
    } cases[] = {
        {"http://h/v.json", true, "h", "80", "/v.json", "h"},
        {"HTTP://h:8080", true, "h", "8080", "/", "h:8080"},
        {"http://h:80/a?b=1#frag", true, "h", "80", "/a?b=1", "h"},
        {"http://[::1]:81/x", true, "::1", "81", "/x", "[::1]:81"},
        {"http://h?q", true, "h", "80", "/?q", "h"},
        {"http://h/园/v", true, "h", "80", "/%E5%9B%AD/v", "h"},
        {"https://h/", false},
        {"http:///v.json", false},
        {"http://h:0/", false},
        {"http://h:65536/", false},
        {"http://h:8x/", false},
        {"http://u:p@h/", false},
        {"http://h/a b", false},
        {"http://h/a\r\nX-Evil: 1", false},
        {"ftp://h/", false},
    };
    for (const auto& c : cases) {
        auto t = nv::http::parse_url(c.url);
        ASSERT_EQ(t.has_value(), c.ok) << c.url;
        if (!t) continue;
        EXPECT_EQ(t->host, c.host) << c.url;
        EXPECT_EQ(t->port, c.port) << c.url;
        EXPECT_EQ(t->path, c.path) << c.url;
        EXPECT_EQ(t->host_header, c.host_header) << c.url;
    }
}

} // namespace
