/*
 * Backs the LAN tests with temporary homes, files of position-dependent bytes, and parsing of a
 * share link into its token and key. It also runs raw request-and-answer exchanges over loopback
 * from a chosen source address, and reads or builds frame bodies in the plain and ordered forms.
 * Relay and FakePeer each run one background thread that waits up to 20 s for a single client on a
 * loopback listener and answers it once. Each is stopped by shutting its listener down before the
 * join. state() hands every test the same DeskState.
 */
#include "support.h"

#include <arpa/inet.h>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "lan/sealed_name.h"
#include "text/ascii.h"

namespace nv::lan::test {

TempHome::TempHome() {
    std::string tmpl = (fs::temp_directory_path() / "nv-lan-XXXXXX").string();
    // mkdtemp fills in the six X characters in place, so tmpl becomes the created directory's
    // path.
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
    m_home = tmpl;
    // Every home starts with an empty downloads folder.
    fs::create_directory(downloads());
}

TempHome::~TempHome() {
    std::error_code ec;
    // The error_code overload ignores a failed removal instead of throwing from the destructor.
    fs::remove_all(m_home, ec);
}

std::vector<std::string> TempHome::listing() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(downloads())) names.push_back(e.path().filename());
    // Sorted, since directory order is unspecified.
    std::sort(names.begin(), names.end());
    return names;
}

std::string pattern(std::size_t n, std::size_t from) {
    std::string s(n, '\0');
    // Each byte depends only on its absolute position from + i, so pattern(n, from) equals the
    // same n bytes taken at from out of any longer pattern. The & 0xff keeps the low byte.
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(((from + i) * 131 + (from + i) / 7919) & 0xff);
    return s;
}

std::string make_file(const std::string& folder, const std::string& name, std::size_t n) {
    std::string path = folder + "/" + name;
    // The temporary stream writes and closes the file within this statement; n of 0 gives an empty
    // file.
    std::ofstream(path, std::ios::binary) << pattern(n);
    return path;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string to_loopback(const std::string& link) {
    auto host = link.find("://") + 3;
    auto colon = link.find(':', host);
    return link.substr(0, host) + "127.0.0.1" + link.substr(colon);
}

std::string token_of(const std::string& link) {
    // Takes the last '/' before '#', so a mark such as /f3/ in front of the token is skipped.
    auto slash = link.rfind('/', link.find('#'));
    return link.substr(slash + 1, link.find('#') - slash - 1);
}

Key key_of(const std::string& link) {
    auto hex = link.substr(link.find("#k=") + 3);
    Key key{};
    // Reads one byte from each pair of hex digits after "#k=", key.size() pairs in all.
    for (std::size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<std::uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
    return key;
}

std::string raw_exchange(std::uint16_t port, const std::string& request) {
    Socket s = Socket::connect_first(resolve("127.0.0.1", port, true));
    return exchange(s, request);
}

Socket connect_from(const std::string& from, std::uint16_t port) {
    Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, from.c_str(), &a.sin_addr);
    if (::bind(s.fd(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw IoError(error_text(errno));
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    if (::connect(s.fd(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw IoError(error_text(errno));
    return s;
}

std::string exchange(Socket& s, const std::string& request) {
    s.send_all(reinterpret_cast<const std::uint8_t*>(request.data()), request.size());
    std::string out;
    std::uint8_t buf[65536];
    // 30 s for the whole answer; reading stops at the server's close, a reset, or the deadline.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (s.wait_readable(deadline)) {
        std::size_t n;
        try {
            n = s.recv_some(buf, sizeof buf);
        } catch (const IoError&) {
            break;  // a reset after the answer
        }
        if (n == 0) break;
        out.append(reinterpret_cast<char*>(buf), n);
    }
    return out;
}

Response split_response(const std::string& raw) {
    auto end = raw.find("\r\n\r\n");
    // With no blank line, everything is head and the body is empty.
    if (end == std::string::npos) return {raw, {}};
    return {raw.substr(0, end + 4), raw.substr(end + 4)};
}

std::vector<std::uint32_t> frame_lengths(const std::string& body) {
    std::vector<std::uint32_t> out;
    std::size_t at = 0;
    while (at + 4 <= body.size()) {
        auto b = reinterpret_cast<const std::uint8_t*>(body.data() + at);
        // Each frame starts with its length as 4 big-endian bytes; at then jumps over the prefix
        // and the frame. Fewer than 4 trailing bytes are ignored.
        std::uint32_t len = (std::uint32_t{b[0]} << 24) | (b[1] << 16) | (b[2] << 8) | b[3];
        out.push_back(len);
        at += 4 + len;
    }
    return out;
}

std::string decrypt_body(const std::string& body, const Key& key, FrameForm form) {
    Gcm gcm(key);
    std::string plain;
    std::size_t at = 0;
    auto lengths = frame_lengths(body);
    for (std::size_t i = 0; i < lengths.size(); ++i) {
        auto len = lengths[i];
        auto f = reinterpret_cast<const std::uint8_t*>(body.data() + at + 4);
        // A frame holds nonce, ciphertext and tag, so the plaintext length is len minus both.
        std::size_t n = len - kNonceSize - kTagSize;
        std::string out(n, '\0');
        std::uint64_t size = 0;
        // The total plaintext size over all frames.
        for (auto l : lengths) size += l - kNonceSize - kTagSize;
        // Binds the frame's index, its offset in the plaintext so far, the total size and whether
        // it is the last frame. For example, frames of 1048576 and 524288 bytes give index 0 at
        // offset 0, then index 1 at offset 1048576 with last set.
        auto aad = frame_aad(i, plain.size(), size, i + 1 == lengths.size());
        bool ordered = form == FrameForm::Ordered;
        // Only the ordered form passes the aad, so a body sealed in the other form fails its tag
        // and throws "tag".
        if (!gcm.open(f, f + kNonceSize, n, f + kNonceSize + n, reinterpret_cast<std::uint8_t*>(out.data()),
                      ordered ? aad.data() : nullptr, ordered ? aad.size() : 0))
            throw std::runtime_error("tag");
        plain += out;
        at += 4 + len;
    }
    return plain;
}

namespace {

std::string sealed(const Key& key, const std::string& plain, const std::uint8_t* aad, std::size_t aad_size) {
    Gcm gcm(key);
    std::uint32_t len = static_cast<std::uint32_t>(kNonceSize + plain.size() + kTagSize);
    std::string f(4 + len, '\0');
    auto b = reinterpret_cast<std::uint8_t*>(f.data());
    // A big-endian length prefix, the layout frame_lengths reads.
    b[0] = len >> 24; b[1] = len >> 16; b[2] = len >> 8; b[3] = len;
    // A fresh random nonce per frame; seal writes the ciphertext after it and the tag after the
    // ciphertext.
    random_bytes(b + 4, kNonceSize);
    gcm.seal(b + 4, reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size(),
             b + 4 + kNonceSize, b + 4 + kNonceSize + plain.size(), aad, aad_size);
    return f;
}

} // namespace

std::string seal_frame(const Key& key, const std::string& plain) { return sealed(key, plain, nullptr, 0); }

std::string seal_ordered_frame(const Key& key, const std::string& plain, std::uint64_t index,
                               std::uint64_t offset, std::uint64_t size, bool last) {
    auto aad = frame_aad(index, offset, size, last);
    return sealed(key, plain, aad.data(), aad.size());
}

std::string ordered_answer(const Key& key, const std::string& name, const std::vector<std::string>& pieces) {
    std::uint64_t size = 0;
    for (const auto& p : pieces) size += p.size();
    Gcm gcm(key);
    // A whole ordered-form answer, with one frame per piece. Content-Length is the plaintext
    // total, and the name is sealed against that total.
    std::string out = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) +
                      "\r\nNookvale-Frames: 3\r\nNookvale-Name: " + seal_name(gcm, name, size) + "\r\n\r\n";
    std::uint64_t offset = 0;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        // For example, pieces of 2 and 3 bytes give frames (0, 0, 5, false) and (1, 2, 5, true).
        out += seal_ordered_frame(key, pieces[i], i, offset, size, i + 1 == pieces.size());
        offset += pieces[i].size();
    }
    return out;
}

Relay::Relay(std::uint16_t upstream, Edit edit, EditRequest edit_request) {
    m_listener = loopback_listener("relay");
    m_port = m_listener.local_port();
    // One-shot: the thread serves a single client and waits at most 20 s for it.
    m_thread = std::thread([this, upstream, edit = std::move(edit), edit_request = std::move(edit_request)] {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        if (!m_listener.wait_readable(deadline)) return;
        Socket c(::accept(m_listener.fd(), nullptr, nullptr));
        try {
            std::string request;
            std::uint8_t b;
            // Reads one byte at a time, so nothing past the blank line is consumed.
            while (request.find("\r\n\r\n") == std::string::npos && c.wait_readable(deadline) &&
                   c.recv_some(&b, 1) == 1)
                request.push_back(static_cast<char>(b));
            // edit_request may rewrite the request before it is forwarded upstream.
            if (edit_request) edit_request(request);
            Socket up = Socket::connect_first(resolve("127.0.0.1", upstream, true));
            auto answer = split_response(exchange(up, request));
            Frames frames;
            std::size_t at = 0;
            // Each element keeps its 4-byte prefix, so edit can drop, reorder or rewrite whole
            // frames.
            for (auto len : frame_lengths(answer.body)) {
                frames.push_back(answer.body.substr(at, 4 + len));
                at += 4 + len;
            }
            edit(answer.head, frames);
            std::string out = answer.head;
            for (const auto& f : frames) out += f;
            // I/O errors end the exchange silently, and the client then sees a close.
            c.send_all(reinterpret_cast<const std::uint8_t*>(out.data()), out.size());
        } catch (const IoError&) {
        }
    });
}

Relay::~Relay() {
    // Wakes a thread still waiting for a client, so the join does not wait out the 20 s.
    m_listener.shutdown_both();
    if (m_thread.joinable()) m_thread.join();
}

std::string Relay::link(const std::string& share_link) const {
    auto rest = share_link.substr(share_link.find('/', 7));
    return "http://127.0.0.1:" + std::to_string(m_port) + rest;
}

FakePeer::FakePeer(std::string answer)
    : FakePeer([answer = std::move(answer)](Socket& c) {
          c.send_all(reinterpret_cast<const std::uint8_t*>(answer.data()), answer.size());
      }) {}

void wait_for_close(Socket& c) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::uint8_t buf[4096];
    // Drains until the peer closes, for at most 10 s.
    while (c.wait_readable(deadline) && c.recv_some(buf, sizeof buf) > 0) {
    }
}

Socket loopback_listener(const char* who) {
    Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // With port 0 the kernel picks a free port, which callers read back through local_port().
    if (::bind(s.fd(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s.fd(), 4) != 0)
        throw std::runtime_error(std::string(who) + " cannot listen");
    return s;
}

FakePeer::FakePeer(Act act) {
    m_listener = loopback_listener("fake peer");
    m_port = m_listener.local_port();
    m_thread = std::thread([this, act = std::move(act)] {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        if (!m_listener.wait_readable(deadline)) return;
        Socket c(::accept(m_listener.fd(), nullptr, nullptr));
        if (!c.valid()) return;
        try {
            std::string head;
            std::uint8_t b;
            while (head.find("\r\n\r\n") == std::string::npos && c.wait_readable(deadline) &&
                   c.recv_some(&b, 1) == 1)
                head.push_back(static_cast<char>(b));
            // The request head is read and dropped before act runs.
            act(c);
        } catch (const IoError&) {
        }
    });
}

FakePeer::~FakePeer() {
    m_listener.shutdown_both();  // wakes the thread when nobody came
    if (m_thread.joinable()) m_thread.join();
}

std::string FakePeer::link(const std::string& path, const Key& key) const {
    // path is used exactly as given after the slash, and the key goes hex-encoded after #k=.
    return "http://127.0.0.1:" + std::to_string(m_port) + "/" + path + "#k=" +
           nv::text::to_hex(key.data(), key.size());
}

DeskState& state() {
    // Allocated once and never deleted, so it stays valid even during static destruction.
    static auto* s = new DeskState;
    return *s;
}

} // namespace nv::lan::test
