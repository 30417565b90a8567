/*
 * Turns texts for desktop notifications into short, readable UTF-8, and sends them unless the user
 * is resting or a full-screen window hides them. At most kReadBytes of input is read. That input
 * is mended to valid UTF-8 and decoded to code points. Hidden characters are dropped, runs of
 * white space become one blank, and lines are kept or joined. The result is cut with "…" and
 * encoded again. send checks the quiet state first, then the rate limit on the shared notices
 * deque, and only then asks the desktop to show the cleaned texts.
 */
#include "notify.h"

#include <deque>
#include <vector>

#include "text/utf8.h"

namespace nv::notify {

namespace {

using Clock = std::chrono::steady_clock;

// Code points of valid UTF-8 (utf8_lossy has mended it).
std::u32string decode(std::string_view s) {
    std::u32string out;
    for (std::size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        // The lead byte alone sets the sequence length; continuation bytes are not checked because
        // the input was mended first.
        std::size_t len = c < 0x80 ? 1 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
        char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1f) : len == 3 ? (c & 0x0f) : (c & 0x07);
        // The bound on i + k stops a truncated final sequence from reading past the end.
        for (std::size_t k = 1; k < len && i + k < s.size(); ++k) cp = (cp << 6) | (s[i + k] & 0x3f);
        out.push_back(cp);
        i += len;
    }
    return out;
}

std::string encode(const std::u32string& s) {
    std::string out;
    for (char32_t c : s) {
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xc0 | (c >> 6));
            out += char(0x80 | (c & 0x3f));
        } else if (c < 0x10000) {
            out += char(0xe0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3f));
            out += char(0x80 | (c & 0x3f));
        } else {
            out += char(0xf0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3f));
            out += char(0x80 | ((c >> 6) & 0x3f));
            out += char(0x80 | (c & 0x3f));
        }
    }
    return out;
}

bool is_space(char32_t c) {
    return c == ' ' || c == '\t' || c == 0x0b || c == 0x0c || c == 0xa0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200a) || c == 0x202f || c == 0x205f || c == 0x3000;
}

bool is_break(char32_t c) { return c == '\n' || c == '\r' || c == 0x85 || c == 0x2028 || c == 0x2029; }

// Characters that show nothing or turn the text around: controls, direction marks and
// overrides, the byte-order mark.
bool is_hidden(char32_t c) {
    if (is_break(c) || is_space(c)) return false;
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x061c || c == 0x200e || c == 0x200f ||
           (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069) || c == 0xfeff;
}

// Far more than any notification shows: the rest of a longer text is never looked at.
constexpr std::size_t kReadBytes = 8192;

// Lines with single blanks, trimmed; empty lines dropped. One line when `lines` is false.
std::vector<std::u32string> tidy(std::string_view text, bool lines) {
    std::vector<std::u32string> out(1);
    bool blank = false;
    for (char32_t c : decode(text::utf8_lossy(text.substr(0, kReadBytes)))) {
        if (is_hidden(c)) continue;
        // When lines is false, a break falls through to the next test and becomes a single blank.
        if (is_break(c) && lines) {
            out.emplace_back();
            blank = false;
            continue;
        }
        if (is_space(c) || is_break(c)) {
            // A blank is only pending once the line has text, so leading white space is dropped.
            // It is written only before the next visible character, so trailing white space never
            // appears.
            blank = !out.back().empty();
            continue;
        }
        if (blank) out.back().push_back(' ');
        blank = false;
        out.back().push_back(c);
    }
    std::vector<std::u32string> kept;
    for (auto& l : out)
        if (!l.empty()) kept.push_back(std::move(l));
    return kept;
}

// At most `most` characters, the last one "…" when something was cut.
std::u32string cut(std::u32string s, std::size_t most, bool cut_already) {
    if (s.size() > most) {
        // most - 1 leaves room for the ellipsis. For example, 70 characters with most 64 keep 63,
        // drop any trailing blanks, then add "…", giving at most 64.
        s.resize(most - 1);
        while (!s.empty() && s.back() == ' ') s.pop_back();
        s.push_back(U'…');
    } else if (cut_already) {
        // Lines were already dropped but the text fits. At exactly most characters, the last one
        // is replaced so the length stays within the limit.
        if (s.size() == most) s.back() = U'…';
        else s.push_back(U'…');
    }
    return s;
}

} // namespace

std::string clean_title(std::string_view text) {
    auto lines = tidy(text, false);
    if (lines.empty()) return "Nookvale";
    return encode(cut(lines[0], kTitleMax, false));
}

std::string clean_body(std::string_view text) {
    auto lines = tidy(text, true);
    bool more = lines.size() > kBodyLines;
    if (more) lines.resize(kBodyLines);
    std::u32string joined;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) joined.push_back('\n');
        joined += lines[i];
    }
    return encode(cut(joined, kBodyMax, more));
}

bool quiet(const Context& ctx) { return ctx.state.resting.load() || ctx.state.fullscreen_hidden.load(); }

nlohmann::json send(Context& ctx, const std::string& title, const std::string& body) {
    // Held-back notices are checked before the rate limit, so they never take a slot.
    if (quiet(ctx)) return "quiet";
    const auto now = ctx.desktop.steady_now();
    bool allowed = ctx.state.notices.with([&](std::deque<Clock::time_point>& sent) {
        while (!sent.empty() && now - sent.front() >= kBurstWindow) sent.pop_front();
        if (sent.size() >= kBurst) return false;
        sent.push_back(now);
        return true;
    });
    if (!allowed) return "limited";
    switch (ctx.desktop.show_notice(clean_title(title), clean_body(body))) {
    case NoticeRoute::Service: return "shown";
    case NoticeRoute::Tray: return "tray";
    case NoticeRoute::None: break;
    }
    return "none";
}

} // namespace nv::notify
