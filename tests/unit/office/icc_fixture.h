/*
 * Builds a small ICC profile in memory, with every integer big-endian. It has eight tags: a
 * description, a white point, three primaries and one shared tone curve used for all three
 * channels. They are laid out after a 128-byte header and a tag table whose offsets are computed
 * while the data is appended. The result is a std::string, so a test can embed it in a photo and
 * compare what comes out byte for byte.
 */
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace nv::office::test {

// A small matrix/TRC RGB profile with Adobe RGB (1998) primaries, gamma 2.2.
inline std::string adobe_like_icc()
{
    auto be32 = [](uint32_t v) {
        return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                           static_cast<char>(v)};
    };
    // Converts to 16.16 fixed point, rounding half away from zero: 1.0 gives 65536, and 0.9642
    // gives 63189.81 + 0.5, which truncates to 63190.
    auto s15 = [&](double v) { return be32(static_cast<uint32_t>(static_cast<int32_t>(v * 65536 + (v < 0 ? -0.5 : 0.5)))); };
    auto xyz = [&](double x, double y, double z) { return std::string("XYZ ") + be32(0) + s15(x) + s15(y) + s15(z); };
    const std::string curve = std::string("curv") + be32(0) + be32(1) + std::string("\x02\x33\0\0", 4);
    const std::string desc = std::string("desc") + be32(0) + be32(6) + std::string("Adobe\0", 6) + be32(0) + be32(0) +
                             std::string(2 + 1 + 67, '\0') + std::string(2, '\0');
    struct Tag {
        const char* sig;
        std::string data;
    };
    std::vector<Tag> tags{{"desc", desc},
                          {"wtpt", xyz(0.9642, 1.0, 0.8249)},
                          {"rXYZ", xyz(0.60974, 0.31111, 0.01947)},
                          {"gXYZ", xyz(0.20528, 0.62567, 0.06087)},
                          {"bXYZ", xyz(0.14919, 0.06322, 0.74457)},
                          {"rTRC", curve},
                          {"gTRC", curve},
                          {"bTRC", curve}};
    std::string table = be32(static_cast<uint32_t>(tags.size())), body;
    // The first tag's data starts after the header, the count and eight 12-byte entries: 128 + 4 +
    // 96 = 228.
    size_t at = 128 + 4 + 12 * tags.size();
    // Each offset is taken before its data is appended, and the body is padded to a multiple of 4
    // so the next offset stays aligned.
    for (const auto& t : tags) {
        table += std::string(t.sig, 4) + be32(static_cast<uint32_t>(at + body.size())) +
                 be32(static_cast<uint32_t>(t.data.size()));
        body += t.data;
        while (body.size() % 4) body += '\0';
    }
    // The size counts the padded body, so the header's first field equals the length of the
    // returned string.
    const uint32_t size = static_cast<uint32_t>(128 + table.size() + body.size());
    std::string head = be32(size) + be32(0) + be32(0x02100000) + "mntrRGB XYZ " + std::string(12, '\0') + "acsp" +
                       std::string(24, '\0') + be32(0) + s15(0.9642) + s15(1.0) + s15(0.8249) + std::string(48, '\0');
    return head + table + body;
}

} // namespace nv::office::test
