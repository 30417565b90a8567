/*
 * ASCII-only helpers for lowercasing, strict unsigned decimal parsing, and lowercase hex encoding
 * and decoding. The parsers return nullopt on bad input rather than throwing.
 */
#include "text/ascii.h"

#include <limits>

namespace nv::text {

std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (auto& c : out) {
        // Only A–Z change; the bytes of non-ASCII UTF-8 are left as they are.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::optional<std::uint64_t> parse_u64(std::string_view s) {
    // A '+' on its own leaves an empty view and is rejected; a '-' fails the digit check.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        auto d = static_cast<std::uint64_t>(c - '0');
        // v * 10 + d fits only if v <= (max - d) / 10. For "18446744073709551616", v =
        // 1844674407370955161 and d = 6, which exceeds 1844674407370955160, so it is rejected.
        if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

std::optional<std::uint16_t> parse_u16(std::string_view s) {
    auto v = parse_u64(s);
    // "65536" parses as a u64 but exceeds 0xffff, so it is rejected.
    if (!v || *v > 0xffff) return std::nullopt;
    return static_cast<std::uint16_t>(*v);
}

std::string to_hex(const std::uint8_t* data, std::size_t n) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(n * 2);
    for (std::size_t i = 0; i < n; ++i) {
        // The high nibble comes first, so byte 0xA5 becomes "a5".
        out.push_back(digits[data[i] >> 4]);
        out.push_back(digits[data[i] & 0x0f]);
    }
    return out;
}

std::optional<std::uint8_t> hex_digit(char c) {
    if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
    return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> from_hex(std::string_view s) {
    // An odd length is rejected before any decoding; an empty string yields an empty vector.
    if (s.size() % 2 != 0) return std::nullopt;
    std::vector<std::uint8_t> out(s.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) {
        auto hi = hex_digit(s[2 * i]), lo = hex_digit(s[2 * i + 1]);
        if (!hi || !lo) return std::nullopt;
        out[i] = static_cast<std::uint8_t>(*hi << 4 | *lo);
    }
    return out;
}

} // namespace nv::text
