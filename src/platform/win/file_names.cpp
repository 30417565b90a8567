/*
 * Turns any name into one Windows accepts. Control bytes and the reserved punctuation become '_',
 * and trailing dots and spaces go. A device name gets a leading '_'. A name over 255 UTF-16 units
 * is shortened while keeping a short extension, and the fallback is returned whenever nothing is
 * left.
 */
#include "file_names.h"

#include <array>
#include <cstdint>

namespace nv::platform::win {

namespace {

constexpr std::size_t kMaxUnits = 255;

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// UTF-16 units of a UTF-8 text: four-byte sequences take a surrogate pair.
std::size_t utf16_units(std::string_view s) {
    std::size_t n = 0;
    for (unsigned char c : s) {
        if (is_continuation(c)) continue;
        // Lead bytes 0xF0 and above start four-byte sequences; e.g. "a中😀" counts 1 + 1 + 2 = 4.
        n += c >= 0xF0 ? 2 : 1;
    }
    return n;
}

// Cuts s to at most `units` UTF-16 units without splitting a character.
std::string cut_units(std::string_view s, std::size_t units) {
    std::size_t used = 0, end = 0;
    for (std::size_t i = 0; i < s.size();) {
        std::size_t len = 1;
        while (i + len < s.size() && is_continuation(static_cast<unsigned char>(s[i + len]))) ++len;
        std::size_t cost = static_cast<unsigned char>(s[i]) >= 0xF0 ? 2 : 1;
        // Stops before the character that would pass the limit: "ab😀" cut to 3 units keeps "ab",
        // since 2 + 2 > 3.
        if (used + cost > units) break;
        used += cost;
        i += len;
        end = i;
    }
    return std::string(s.substr(0, end));
}

bool blank(std::string_view s) { return s.find_first_not_of(" \t") == std::string_view::npos; }

void trim_trailing_dots_spaces(std::string& s) {
    while (!s.empty() && (s.back() == '.' || s.back() == ' ')) s.pop_back();
}

} // namespace

bool is_reserved_device_name(std::string_view name) {
    // Only the part before the first dot counts, without trailing spaces, so "con .txt" and
    // "Nul.tar.gz" are both reserved.
    std::string base(name.substr(0, name.find('.')));
    while (!base.empty() && base.back() == ' ') base.pop_back();
    for (auto& c : base) c = ascii_upper(c);
    static constexpr std::array<std::string_view, 6> plain = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (auto p : plain)
        if (base == p) return true;
    if (base.size() < 4 || (base.compare(0, 3, "COM") != 0 && base.compare(0, 3, "LPT") != 0)) return false;
    std::string_view digit = std::string_view(base).substr(3);
    // e.g. "COM1" and "LPT0"; "COM10" is not reserved.
    if (digit.size() == 1) return digit[0] >= '0' && digit[0] <= '9';
    // ¹ ² ³ count as digits for the device names.
    return digit == "\xC2\xB9" || digit == "\xC2\xB2" || digit == "\xC2\xB3";
}

std::string windows_file_name(std::string_view name, std::string_view fallback) {
    std::string out;
    out.reserve(name.size());
    for (char c : name) {
        unsigned char u = static_cast<unsigned char>(c);
        // Bytes from 0x80 up pass unchanged, so UTF-8 text survives.
        bool bad = u < 32 || std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos;
        out.push_back(bad ? '_' : c);
    }
    trim_trailing_dots_spaces(out);
    if (blank(out)) return std::string(fallback);
    // e.g. "aux.txt" becomes "_aux.txt".
    if (is_reserved_device_name(out)) out.insert(out.begin(), '_');
    if (utf16_units(out) > kMaxUnits) {
        auto dot = out.rfind('.');
        std::string ext =
            dot != std::string::npos && dot > 0 && utf16_units(out.substr(dot)) <= 16 ? out.substr(dot) : "";
        out = cut_units(std::string_view(out).substr(0, out.size() - ext.size()), kMaxUnits - utf16_units(ext)) + ext;
        // The cut can leave the body ending in dots or spaces.
        trim_trailing_dots_spaces(out);
        if (blank(out)) return std::string(fallback);
    }
    return out;
}

} // namespace nv::platform::win
