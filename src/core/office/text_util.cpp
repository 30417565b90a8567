/*
 * Trims Unicode white space from UTF-8 text by walking code points backward from the end with
 * prev_cp and forward from the start with next_cp, testing each one with is_ws. Both trims return
 * views into the caller's text, which must outlive them.
 */
#include "text_util.h"

namespace nv::office {

namespace {

bool is_ws(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Decodes the code point that ends just before `end`; returns its first byte's index.
size_t prev_cp(std::string_view s, size_t end, char32_t& cp)
{
    size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && end - start < 4) --start;
    cp = 0;
    unsigned char lead = static_cast<unsigned char>(s[start]);
    size_t len = end - start;
    if (len == 1) cp = lead;
    else if (len == 2) cp = lead & 0x1F;
    else if (len == 3) cp = lead & 0x0F;
    else cp = lead & 0x07;
    for (size_t i = start + 1; i < end; ++i) cp = (cp << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
    return start;
}

size_t next_cp(std::string_view s, size_t at, char32_t& cp)
{
    unsigned char lead = static_cast<unsigned char>(s[at]);
    size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // A sequence cut off by the end of the text is read as its lead byte alone.
    if (at + len > s.size()) len = 1;
    cp = len == 1 ? lead : len == 2 ? (lead & 0x1F) : len == 3 ? (lead & 0x0F) : (lead & 0x07);
    for (size_t i = at + 1; i < at + len; ++i) cp = (cp << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
    return at + len;
}

} // namespace

std::string_view trim_ws_end(std::string_view s)
{
    size_t end = s.size();
    while (end > 0) {
        char32_t cp;
        size_t start = prev_cp(s, end, cp);
        if (!is_ws(cp)) break;
        end = start;
    }
    return s.substr(0, end);
}

std::string_view trim_ws(std::string_view s)
{
    // The end is trimmed first, so text made only of white space ends up empty before the forward
    // scan.
    s = trim_ws_end(s);
    size_t at = 0;
    while (at < s.size()) {
        char32_t cp;
        size_t next = next_cp(s, at, cp);
        if (!is_ws(cp)) break;
        at = next;
    }
    return s.substr(at);
}

} // namespace nv::office
