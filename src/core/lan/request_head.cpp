/*
 * Reads an HTTP request head up to its blank line, capped at kMaxHead bytes, then parses it. Only
 * a GET whose target, after dropping the query, the leading slashes and an optional ordered-link
 * mark, is 32 hex digits is served; anything else gets 400 or 404. A header line asking for the
 * ordered form switches the request to Ordered. response_head and error_response build the
 * answers, adding the sealed name only for Ordered bodies.
 */
#include "lan/request_head.h"

#include <vector>

#include "text/ascii.h"
#include "text/utf8.h"

namespace nv::lan {

namespace {

// Always yields at least one piece: input without sep gives the whole string, and a trailing sep
// gives a final empty piece, so "a,b," splits into "a", "b" and "".
std::vector<std::string_view> split(std::string_view s, std::string_view sep) {
    std::vector<std::string_view> out;
    for (;;) {
        auto at = s.find(sep);
        out.push_back(s.substr(0, at));
        if (at == std::string_view::npos) return out;
        s.remove_prefix(at + sep.size());
    }
}

// "Nookvale-Frames: 2", or a list of forms that holds 2.
bool asks_for_ordered(std::string_view line) {
    // The name is matched case-insensitively and must be followed directly by ':', so a line with
    // a space before the colon is not taken as asking for the ordered form.
    auto name = kOrderedHeaderName.size();
    if (line.size() <= name || line[name] != ':' || text::lower_ascii(line.substr(0, name)) != kOrderedHeaderName)
        return false;
    for (auto form : split(line.substr(name + 1), ","))
        if (text::trim(form) == kOrderedHeaderValue) return true;
    return false;
}

} // namespace

HeadRead read_request_head(BufferedReader& in, std::string& head) {
    head.clear();
    for (;;) {
        std::size_t before = head.size();
        // One byte past the limit is enough to know the head is too large.
        switch (in.read_line(head, kMaxHead + 1)) {
        case BufferedReader::Line::TooLong: return HeadRead::TooLarge;
        case BufferedReader::Line::End: return HeadRead::Ended;
        case BufferedReader::Line::Complete: break;
        }
        // The cap is on the whole head, not one line, so a line can complete and still push the
        // total past kMaxHead.
        if (head.size() > kMaxHead) return HeadRead::TooLarge;
        std::string_view line = std::string_view(head).substr(before);
        if (line == "\n" || line == "\r\n") return HeadRead::Complete;
    }
}

Request parse_request_head(std::string_view head) {
    Request r;
    auto lines = split(head, "\r\n");
    auto pieces = split(lines.front(), " ");
    if (pieces.size() < 2 || pieces[0] != "GET") {
        r.status = 400;
        return r;
    }
    std::string_view target = pieces[1];
    target = target.substr(0, target.find('?'));
    while (!target.empty() && target.front() == '/') target.remove_prefix(1);
    if (target.substr(0, kOrderedLinkMark.size()) == kOrderedLinkMark) target.remove_prefix(kOrderedLinkMark.size());
    // For example "/<32 hex digits>?x=1" yields those digits as the token, while 31 or 33
    // characters, or any non-hex character, gives 404.
    bool shaped = target.size() == 32;
    for (char c : target) shaped = shaped && text::hex_digit(c).has_value();
    if (!shaped) {
        r.status = 404;
        return r;
    }
    r.token = std::string(target);

    for (auto line : lines)
        if (asks_for_ordered(line)) r.form = FrameForm::Ordered;
    return r;
}

std::string response_head(std::uint64_t size, FrameForm form, std::string_view sealed_name) {
    std::string h = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n";
    h += "Content-Length: " + std::to_string(size) + "\r\n";
    if (form == FrameForm::Ordered) {
        h += kOrderedHeaderLine;
        h += "Nookvale-Name: ";
        h += sealed_name;
        h += "\r\n";
    }
    h += "Connection: close\r\n\r\n";
    return h;
}

std::string error_response(int status) {
    const char* text = status == 404   ? "404 Not Found"
                       : status == 503 ? "503 Service Unavailable"
                                       : "400 Bad Request";
    return std::string("HTTP/1.1 ") + text + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

} // namespace nv::lan
