/*
 * Trims a fixed set of white-space characters from both ends of UTF-8 text, and repairs invalid
 * UTF-8 by putting U+FFFD in place of bad bytes. Trimming compares whole encoded sequences byte
 * for byte, so it needs no decoding. trim and trim_end return views into their input, which stay
 * valid only while that input lives.
 */
#include "text/utf8.h"

#include <cstdint>

namespace nv::text {

namespace {

// Length of the white-space character at s[i] (0 when there is none).
std::size_t space_at(std::string_view s, std::size_t i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return 1;
    auto rest = s.substr(i);
    // Each listed character is 2 or 3 bytes in UTF-8 and is matched as a byte prefix of the rest.
    for (std::string_view u : {"\u0085", "\u00a0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003",
                               "\u2004", "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200a",
                               "\u2028", "\u2029", "\u202f", "\u205f", "\u3000"}) {
        if (rest.substr(0, u.size()) == u) return u.size();
    }
    return 0;
}

// Length of the white-space character ending at s[end - 1] (0 when there is none).
std::size_t space_before(std::string_view s, std::size_t end) {
    // Lengths 1 to 3 are tried, and one matches only when a whole white-space sequence starts
    // there and ends exactly at end; bounding len by end avoids underflow.
    for (std::size_t len = 1; len <= 3 && len <= end; ++len) {
        if (space_at(s, end - len) == len) return len;
    }
    return 0;
}

} // namespace

std::string_view trim_end(std::string_view s) {
    std::size_t e = s.size();
    while (e > 0) {
        auto n = space_before(s, e);
        if (n == 0) break;
        e -= n;
    }
    return s.substr(0, e);
}

std::string_view trim(std::string_view s) {
    // The end is trimmed first, then the front of the shortened view.
    s = trim_end(s);
    std::size_t b = 0;
    while (b < s.size()) {
        auto n = space_at(s, b);
        if (n == 0) break;
        b += n;
    }
    return s.substr(b);
}

bool is_blank(std::string_view s) { return trim(s).empty(); }

std::string utf8_lossy(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        std::size_t len = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        // Lead bytes C0, C1 and F5–FF, and stray continuation bytes, leave len at 0 and so become
        // U+FFFD. Two-byte forms need no overlong check because C2 is the lowest lead byte
        // accepted.
        if (c >= 0xc2 && c <= 0xdf) len = 2, cp = c & 0x1f;
        else if (c >= 0xe0 && c <= 0xef) len = 3, cp = c & 0x0f;
        else if (c >= 0xf0 && c <= 0xf4) len = 4, cp = c & 0x07;
        // A sequence cut off by the end of the input is invalid.
        bool ok = len > 0 && i + len <= s.size();
        for (std::size_t k = 1; ok && k < len; ++k) {
            auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xc0) != 0x80) ok = false;
            else cp = (cp << 6) | (cc & 0x3f);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not valid.
        if (ok && ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10ffff)) ||
                   (cp >= 0xd800 && cp <= 0xdfff)))
            ok = false;
        if (ok) {
            out.append(s.substr(i, len));
            i += len;
        } else {
            out.append("\xef\xbf\xbd");
            // Only the lead byte is consumed, so each following continuation byte gets its own
            // U+FFFD; "\xe2\x82" at the end becomes two replacement characters.
            ++i;
        }
    }
    return out;
}

} // namespace nv::text
