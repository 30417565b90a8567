/*
 * Performs one plain-HTTP GET under a single overall deadline and returns the status and body, or
 * nullopt on any failure. get validates the address with parse_url, resolves the host through
 * lookup, connects, and sends a GET with Connection: close. After every read it hands the growing
 * buffer to parse_response, until that yields a complete answer or the peer closes. parse_response
 * keeps no state between calls: it reparses from the start each time, returns nullopt while bytes
 * are still missing, and throws when they cannot form a reply. get turns every exception into
 * nullopt.
 */
#include "http_get.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "lan/socket.h"

namespace nv::http {

namespace {

using Clock = std::chrono::steady_clock;

// These caps bound memory for an endless or oversized reply; get also gives up once its buffer
// passes their sum.
constexpr std::size_t kMaxHead = 64 * 1024;
constexpr std::size_t kMaxReply = 2 * 1024 * 1024;  // a version file is a few bytes

// ASCII-only, so the locale cannot affect header names or hex digits.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

[[noreturn]] void bad(const char* why) { throw std::runtime_error(why); }

// getaddrinfo has no time-out of its own: names are looked up on a side thread that the
// deadline can walk away from. Numeric addresses need no lookup.
std::optional<std::vector<lan::Address>> lookup(const Target& t, Clock::time_point deadline) {
    // parse_url has already limited the port to digits in 1..65535, so it fits the uint16.
    auto port = static_cast<std::uint16_t>(std::stoi(t.port));
    try {
        // An IoError from this first attempt falls through to the side-thread lookup.
        return lan::resolve(t.host, port, true);
    } catch (const lan::IoError&) {
    }
    struct Lookup {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        std::vector<lan::Address> found;
    };
    // Shared ownership lets the detached thread keep writing after this function has given up and
    // returned.
    auto lookup = std::make_shared<Lookup>();
    std::thread([lookup, host = t.host, port] {
        // A failed lookup leaves this list empty rather than giving nullopt.
        std::vector<lan::Address> found;
        try {
            found = lan::resolve(host, port, false);
        } catch (const lan::IoError&) {
        }
        std::lock_guard g(lookup->m);
        lookup->found = std::move(found);
        lookup->done = true;
        lookup->cv.notify_all();
    }).detach();
    std::unique_lock g(lookup->m);
    // On time-out the thread is abandoned. It finishes later, and its result is dropped along with
    // the last reference.
    if (!lookup->cv.wait_until(g, deadline, [&] { return lookup->done; })) return std::nullopt;
    return lookup->found;
}

// Decodes a chunked body starting at `pos`; nullopt while incomplete.
std::optional<std::string> dechunk(const std::string& b, std::size_t pos) {
    std::string body;
    for (;;) {
        auto eol = b.find("\r\n", pos);
        if (eol == std::string::npos) return std::nullopt;
        std::string_view line(b.data() + pos, eol - pos);
        // Chunk extensions after ';' are ignored.
        line = trim(line.substr(0, line.find(';')));
        // Allowing at most 15 hex digits bounds the value before it is compared with kMaxReply;
        // for example, "1a" reads as 26.
        if (line.empty() || line.size() > 15) bad("chunk size");
        std::size_t size = 0;
        for (char c : line) {
            int d = (c >= '0' && c <= '9') ? c - '0' : (lower(c) >= 'a' && lower(c) <= 'f') ? lower(c) - 'a' + 10 : -1;
            if (d < 0) bad("chunk size");
            size = size * 16 + std::size_t(d);
        }
        if (size > kMaxReply) bad("chunk size");
        pos = eol + 2;
        // A zero-size chunk ends the body. Trailers are skipped, not kept.
        if (size == 0) {
            // Trailers up to an empty line.
            for (;;) {
                auto end = b.find("\r\n", pos);
                if (end == std::string::npos) return std::nullopt;
                if (end == pos) return body;
                pos = end + 2;
            }
        }
        // The chunk's data and its closing CRLF must all be present before anything is appended.
        if (b.size() < pos + size + 2) return std::nullopt;
        if (b.compare(pos + size, 2, "\r\n") != 0) bad("chunk end");
        body.append(b, pos, size);
        pos += size + 2;
    }
}

// Bytes of 0x80 and above become %XX in uppercase hex (0xC3 becomes %C3). ASCII passes through,
// since parse_url has already refused spaces and control bytes.
std::string percent_encode_high(std::string_view s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (c >= 0x80) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += char(c);
        }
    }
    return out;
}

} // namespace

std::optional<Target> parse_url(const std::string& url) {
    constexpr std::string_view scheme = "http://";
    // The scheme is matched case-insensitively; https or any other scheme gives nullopt.
    if (url.size() < scheme.size() || !iequals(std::string_view(url).substr(0, scheme.size()), scheme))
        return std::nullopt;
    // Nothing that could end the request line or add a header.
    for (unsigned char c : url)
        if (c <= 0x20 || c == 0x7f) return std::nullopt;
    std::string_view rest = std::string_view(url).substr(scheme.size());
    // The fragment is never sent to the server.
    rest = rest.substr(0, rest.find('#'));
    auto auth_end = rest.find_first_of("/?");
    std::string_view authority = rest.substr(0, auth_end);
    std::string_view path = auth_end == std::string_view::npos ? std::string_view() : rest.substr(auth_end);
    if (authority.find('@') != std::string_view::npos) return std::nullopt;

    Target t;
    std::string_view port;
    if (!authority.empty() && authority.front() == '[') {
        auto close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        t.host = std::string(authority.substr(1, close - 1));
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return std::nullopt;
            port = after.substr(1);
        }
    } else {
        auto colon = authority.find(':');
        t.host = std::string(authority.substr(0, colon));
        if (colon != std::string_view::npos) port = authority.substr(colon + 1);
    }
    if (t.host.empty()) return std::nullopt;
    if (port.empty()) {
        t.port = "80";
    } else {
        if (port.size() > 5 || !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
        int n = std::stoi(std::string(port));
        if (n < 1 || n > 65535) return std::nullopt;
        // Reprinting drops leading zeros, so :080 becomes 80 and is then left out of the Host
        // header.
        t.port = std::to_string(n);
    }
    bool v6 = t.host.find(':') != std::string::npos;
    t.host_header = v6 ? "[" + t.host + "]" : t.host;
    if (t.port != "80") t.host_header += ":" + t.port;
    t.path = percent_encode_high(path);
    // A bare query or an empty path gets a leading slash, so ?x becomes /?x.
    if (t.path.empty() || t.path.front() != '/') t.path = "/" + t.path;
    return t;
}

std::optional<Response> parse_response(const std::string& bytes, bool at_eof) {
    std::size_t start = 0;
    // Each pass handles one head. An interim 1xx head moves start past itself, and the loop looks
    // for the next.
    for (;;) {
        auto head_end = bytes.find("\r\n\r\n", start);
        if (head_end == std::string::npos) {
            // A missing head end is an error once more than kMaxHead bytes are waiting, or once
            // the stream has ended.
            if (bytes.size() - start > kMaxHead) bad("head too long");
            if (at_eof) bad("no head");
            return std::nullopt;
        }
        std::string_view head(bytes.data() + start, head_end - start);
        auto line_end = head.find("\r\n");
        std::string_view status_line = head.substr(0, line_end);
        // "HTTP/1.x NNN reason"
        if (status_line.size() < 12 || status_line.substr(0, 7) != "HTTP/1." || status_line[8] != ' ')
            bad("status line");
        // The code sits at offsets 9 to 11 and is followed by a space or the end of the line, as
        // in HTTP/1.1 200 OK.
        std::string_view code = status_line.substr(9, 3);
        if (!std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
            (status_line.size() > 12 && status_line[12] != ' '))
            bad("status code");
        Response r;
        r.status = std::stoi(std::string(code));
        std::size_t body_start = head_end + 4;
        if (r.status >= 100 && r.status < 200) {  // interim answer; the real one follows
            start = body_start;
            continue;
        }

        bool chunked = false;
        std::optional<std::size_t> length;
        std::string_view headers = line_end == std::string_view::npos ? std::string_view() : head.substr(line_end + 2);
        while (!headers.empty()) {
            auto eol = headers.find("\r\n");
            std::string_view line = headers.substr(0, eol);
            headers = eol == std::string_view::npos ? std::string_view() : headers.substr(eol + 2);
            auto colon = line.find(':');
            if (colon == std::string_view::npos) bad("header");
            std::string_view name = line.substr(0, colon), value = trim(line.substr(colon + 1));
            if (iequals(name, "transfer-encoding")) {
                std::string v(value);
                std::transform(v.begin(), v.end(), v.begin(), lower);
                // Any Transfer-Encoding value that contains chunked, in any case, marks the body
                // as chunked.
                if (v.find("chunked") != std::string::npos) chunked = true;
            } else if (iequals(name, "content-length")) {
                if (value.empty() || value.size() > 15 ||
                    !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
                    bad("content-length");
                std::size_t n = std::stoull(std::string(value));
                // Repeated Content-Length headers are accepted only when they agree.
                if (length && *length != n) bad("content-length twice");
                length = n;
            }
        }

        // 204 and 304 carry no body, whatever the headers say.
        if (r.status == 204 || r.status == 304) return r;
        // Chunked framing takes precedence over Content-Length.
        if (chunked) {
            auto body = dechunk(bytes, body_start);
            if (!body) {
                if (at_eof) bad("chunked body cut short");
                return std::nullopt;
            }
            r.body = std::move(*body);
            return r;
        }
        if (length) {
            if (*length > kMaxReply) bad("body too long");
            if (bytes.size() - body_start < *length) {
                if (at_eof) bad("body cut short");
                return std::nullopt;
            }
            r.body = bytes.substr(body_start, *length);
            return r;
        }
        // With neither a length nor chunking, the body runs until the peer closes.
        if (!at_eof) return std::nullopt;
        r.body = bytes.substr(body_start);
        return r;
    }
}

std::optional<Response> get(const std::string& url, std::chrono::milliseconds deadline_in) {
    // One deadline covers the lookup, the connect, the send and every read.
    auto deadline = Clock::now() + deadline_in;
    auto target = parse_url(url);
    if (!target) return std::nullopt;
    try {
        auto addresses = lookup(*target, deadline);
        if (!addresses) return std::nullopt;
        lan::Socket s = lan::Socket::connect_first(*addresses, deadline);

        std::string request = "GET " + target->path + " HTTP/1.1\r\nHost: " + target->host_header +
                              "\r\nAccept: application/json, */*\r\nConnection: close\r\n\r\n";
        // Rounding up keeps a remaining fraction of a millisecond from becoming a zero time-out.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return std::nullopt;
        s.set_send_timeout(left);
        s.send_all(reinterpret_cast<const std::uint8_t*>(request.data()), request.size());

        lan::SocketSource in(s);
        in.set_deadline(deadline);
        std::string buf;
        std::uint8_t chunk[16 * 1024];
        for (;;) {
            std::size_t n = in.read_some(chunk, sizeof chunk);
            // A read of 0 means the peer closed, so the buffer is parsed as final; a reply that
            // was cut short throws and becomes nullopt.
            if (n == 0) return parse_response(buf, true);
            buf.append(reinterpret_cast<const char*>(chunk), n);
            // Once the buffer passes the combined cap, the reply is abandoned.
            if (buf.size() > kMaxReply + kMaxHead) return std::nullopt;
            if (auto r = parse_response(buf, false)) return r;
        }
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace nv::http
