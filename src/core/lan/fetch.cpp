#include "failure.h"
#include "lan/frames.h"
#include "lan/lan.h"
#include "lan/link.h"
#include "lan/saved_name.h"
#include "lan/sealed_name.h"
#include "lan/socket.h"
#include "lan/staged_file.h"
#include "text/ascii.h"
#include "text/utf8.h"
#include "lan/transfers.h"

namespace nv::lan {

namespace {

// A response head longer than this is not from a share server.
constexpr std::size_t kMaxResponseHead = 65536;

const std::string kTampered = "对面的回话被人改过，没有收";
const std::string kCancelled = "已取消接收";
const std::string kStalled = "对面没有动静了，已停止接收。";

// Bytes that would end or split the request line travel percent-encoded.
std::string request_target(std::string_view path) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (char c : path) {
        auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7f) {
            out += '%';
            out += digits[u >> 4];
            out += digits[u & 0x0f];
        } else {
            out += c;
        }
    }
    return out;
}

std::vector<Address> addresses_of(const Link& link) {
    std::vector<Address> found;
    if (link.connect_host == "localhost") {
        // Only the loopback answers of the resolver count for the one name allowed.
        for (const auto& a : resolve("localhost", link.port, false))
            if (is_loopback(a)) found.push_back(a);
    } else {
        found = resolve(link.connect_host, link.port, true);
    }
    if (found.empty()) throw IoError(os::unknown_name_text());
    return found;
}

std::string receive(Socket& conn, const Link& link, const std::string& folder, const Progress& progress,
                    const std::function<void(const std::string&)>& reveal, const FetchLimits& limits,
                    FetchSlot& slot) {
    std::string request = "GET /" + request_target(link.path) + " HTTP/1.1\r\nHost: " +
                          link.host + ":" + std::to_string(link.port) + "\r\n" +
                          std::string(kOrderedHeaderLine) + "Connection: close\r\n\r\n";
    try {
        conn.send_all(reinterpret_cast<const std::uint8_t*>(request.data()), request.size());
    } catch (const IoError& e) {
        throw Failure(std::string("发不出去：") + e.what());
    }

    PacedSource source(conn, limits.pace);
    BufferedReader in(source, 8192);
    std::string status;
    try {
        if (in.read_line(status, kMaxResponseHead) == BufferedReader::Line::TooLong)
            throw IoError("回话太长");
    } catch (const IoError& e) {
        throw Failure(std::string("对面没回话：") + e.what());
    }
    if (status.find(" 200") == std::string::npos) {
        std::string line = text::utf8_lossy(text::trim(status));
        // A peer over its connection limit closes, or answers 503; empty brackets say nothing.
        if (line.empty()) throw Failure("对面太忙或者文件不在了");
        if (line.find(" 503") != std::string::npos) throw Failure("对面太忙，等一会儿再试");
        throw Failure("对面没给文件（" + line + "）");
    }

    std::uint64_t total = 0;
    // A server that does not know the ordered form answers without the line and sends Plain.
    FrameForm form = FrameForm::Plain;
    bool partial = false;
    std::optional<std::string> sealed_name;
    std::size_t budget = kMaxResponseHead - status.size();
    for (;;) {
        std::string line;
        BufferedReader::Line end;
        try {
            end = in.read_line(line, budget);
        } catch (const IoError& e) {
            throw Failure(e.what());
        }
        if (end == BufferedReader::Line::TooLong) throw Failure("回话太长");
        if (end == BufferedReader::Line::End || line == "\r\n" || line == "\n") break;
        budget -= line.size();
        auto colon = line.find(':');
        std::string name = text::lower_ascii(line.substr(0, colon));
        std::string_view value =
            colon == std::string::npos ? std::string_view() : text::trim(std::string_view(line).substr(colon + 1));
        if (name == "content-length")
            total = text::parse_u64(value).value_or(0);
        else if (name == "content-range")
            partial = true;
        else if (name == kOrderedHeaderName && value == kOrderedHeaderValue)
            form = FrameForm::Ordered;
        else if (name == kNameHeaderName)
            sealed_name = std::string(value);
    }
    // We never ask for a range: a part of the file saved as the file would be a lie.
    if (partial) throw Failure("对面给的不是整个文件");

    Gcm gcm(link.key);
    std::string saved_name;
    if (form == FrameForm::Ordered) {
        // The size is sealed into every frame; a share is never empty.
        if (total == 0 || !sealed_name) throw Failure(kTampered);
        auto name = open_name(gcm, *sealed_name, total);
        if (!name) throw Failure("解密失败，可能链接不完整");
        saved_name = safe_name(text::utf8_lossy(*name));
    } else {
        // Our own shares speak the ordered form; an answer in the first one was made so on the way.
        if (link.ordered) throw Failure(kTampered);
        saved_name = file_name_for(link.path);
    }

    StagedFile staged(folder);
    std::uint64_t got = receive_frames(in, gcm, total, staged, progress, form, limits.stall);
    if (got == 0) throw Failure("没收到内容");
    // A stream that stops short of what the peer announced is a broken transfer, not a file.
    if (total > 0 && got < total) throw Failure("收了一半断了：对面提前断开了");
    if (!slot.settle()) throw Failure(kCancelled);

    std::string saved = staged.commit(folder, saved_name);
    if (reveal) {
        try {
            reveal(saved);
        } catch (...) {
        }
    }
    return text::utf8_lossy(saved);
}

} // namespace

std::string fetch(const std::string& text, const std::string& folder, const Progress& progress,
                  const std::function<void(const std::string&)>& reveal, const FetchLimits& limits) {
    Link link = parse_link(text);
    FetchSlot slot;

    Socket conn;
    try {
        conn = Socket::connect_first(addresses_of(link),
                                     std::chrono::steady_clock::now() + limits.connect);
        conn.set_keepalive();
    } catch (const IoError& e) {
        if (slot.cancelled()) throw Failure(kCancelled);
        throw Failure(std::string("连不上对面：") + e.what());
    }
    OpenFetch open(slot, conn.fd());
    // A cancelled fetch fails for the cut connection; the user is told it was cancelled.
    try {
        return receive(conn, link, folder, progress, reveal, limits, slot);
    } catch (const Stalled&) {
        throw Failure(slot.cancelled() ? kCancelled : kStalled);
    } catch (const Failure&) {
        if (slot.cancelled()) throw Failure(kCancelled);
        throw;
    }
}

} // namespace nv::lan
