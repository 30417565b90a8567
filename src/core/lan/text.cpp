/*
 * Text helpers for pasted input: a trim that knows the Unicode spaces as UTF-8 byte sequences,
 * strict unsigned decimal parsing, ASCII lowercasing, lossy UTF-8 repair and lowercase hex. trim
 * works on raw UTF-8 bytes and returns a view into the caller's string, so that string must
 * outlive the result.
 */
#include "lan/text.h"

#include <limits>

namespace nv::lan {

namespace {

// Length of the white-space character at s[i] (0 when there is none).
std::size_t space_at(std::string_view s, std::size_t i) {
    // The ASCII space plus tab, line feed, vertical tab, form feed and carriage return (0x09 to
    // 0x0d) each take one byte.
    auto c = static_cast<unsigned char>(s[i]);
    if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return 1;
    auto rest = s.substr(i);
    for (std::string_view u : {"\u0085", "\u00a0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003",
                               "\u2004", "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200a",
                               "\u2028", "\u2029", "\u202f", "\u205f", "\u3000"}) {
        // Each candidate is compared as its UTF-8 bytes; substr clips near the end of s, so a
        // sequence cut off by the end never matches.
        if (rest.substr(0, u.size()) == u) return u.size();
    }
    return 0;
}

// Length of the white-space character ending at s[end - 1] (0 when there is none).
std::size_t space_before(std::string_view s, std::size_t end) {
    // Tries 1, 2 and 3 bytes back, the lengths the spaces in space_at have; a match counts only
    // when the whole sequence ends exactly at end.
    for (std::size_t len = 1; len <= 3 && len <= end; ++len) {
        if (space_at(s, end - len) == len) return len;
    }
    return 0;
}

} // namespace

std::string_view trim(std::string_view s) {
    std::size_t b = 0;
    while (b < s.size()) {
        auto n = space_at(s, b);
        if (n == 0) break;
        b += n;
    }
    std::size_t e = s.size();
    // Stopping at b means an all-space string gives an empty view and the back cut never crosses
    // the front one.
    while (e > b) {
        auto n = space_before(s, e);
        if (n == 0) break;
        e -= n;
    }
    return s.substr(b, e - b);
}

bool is_blank(std::string_view s) { return trim(s).empty(); }

std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (auto& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::optional<std::uint64_t> parse_u64(std::string_view s) {
    // Only one '+' is dropped: '+' alone leaves an empty string and fails, and '++1' fails on the
    // second '+'.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        auto d = static_cast<std::uint64_t>(c - '0');
        // The check runs before multiplying: at the last digit of 18446744073709551615, v is
        // 1844674407370955161 and passes with d = 5, but a final 6 fails, so anything past 2^64-1
        // gives nullopt.
        if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

std::optional<std::uint16_t> parse_u16(std::string_view s) {
    auto v = parse_u64(s);
    if (!v || *v > 0xffff) return std::nullopt;
    return static_cast<std::uint16_t>(*v);
}

std::string utf8_lossy(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        std::size_t len = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) { out.push_back(static_cast<char>(c)); ++i; continue; }
        // Lead bytes 0x80 to 0xc1 and 0xf5 and above leave len at 0 and are replaced; starting at
        // 0xc2 shuts out the two-byte overlong forms.
        if (c >= 0xc2 && c <= 0xdf) { len = 2; cp = c & 0x1f; }
        else if (c >= 0xe0 && c <= 0xef) { len = 3; cp = c & 0x0f; }
        else if (c >= 0xf0 && c <= 0xf4) { len = 4; cp = c & 0x07; }
        // A sequence cut off by the end is invalid; "\xe2\x82" at the end becomes two U+FFFD,
        // because e2 fails here and the lone 0x82 fails next.
        bool ok = len > 0 && i + len <= s.size();
        for (std::size_t k = 1; ok && k < len; ++k) {
            auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xc0) != 0x80) ok = false;
            else cp = (cp << 6) | (cc & 0x3f);
        }
        if (ok) {
            // Overlong forms, surrogates and values past U+10FFFF are not valid.
            if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10ffff)) ||
                (cp >= 0xd800 && cp <= 0xdfff))
                ok = false;
        }
        if (ok) {
            out.append(s.substr(i, len));
            i += len;
        } else {
            out.append("\xef\xbf\xbd");
            // Skipping a single byte lets a valid sequence that starts inside the bad one still be
            // kept.
            ++i;
        }
    }
    return out;
}

std::string to_hex(const std::uint8_t* data, std::size_t n) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(n * 2);
    for (std::size_t i = 0; i < n; ++i) {
        // High nibble first, so byte 0xab becomes "ab".
        out.push_back(digits[data[i] >> 4]);
        out.push_back(digits[data[i] & 0x0f]);
    }
    return out;
}

} // namespace nv::lan
