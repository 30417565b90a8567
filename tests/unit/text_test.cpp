/*
 * Tests the nv::text helpers: Unicode-aware trimming at both ends or only the end, lossy UTF-8
 * repair, hex encoding and decoding, and numbered file names.
 */
#include <gtest/gtest.h>

#include "text/ascii.h"
#include "text/numbered_name.h"
#include "text/utf8.h"

namespace {

struct TrimCase {
    const char* name;
    std::string_view in;
    std::string_view both;
    std::string_view end;
};

class Trim : public ::testing::TestWithParam<TrimCase> {};

TEST_P(Trim, RemovesUnicodeSpaceOnlyAtTheEnds) {
    const auto& c = GetParam();
    EXPECT_EQ(nv::text::trim(c.in), c.both);
    EXPECT_EQ(nv::text::trim_end(c.in), c.end);
}

INSTANTIATE_TEST_SUITE_P(Text, Trim, ::testing::Values(
    TrimCase{"ascii", " \t a b \r\n", "a b", " \t a b"},
    TrimCase{"ideographic_and_nbsp", "\u3000\u00a0页\u3000码\u2029\u00a0", "页\u3000码", "\u3000\u00a0页\u3000码"},
    TrimCase{"only_space", "\u2003 \u205f", "", ""},
    // a cut multi-byte character at the end is text, not space
    TrimCase{"cut_sequence", "a\xe3\x80", "a\xe3\x80", "a\xe3\x80"},
    TrimCase{"empty", "", "", ""}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(Text, LossyUtf8ReplacesEachBadByte) {
    EXPECT_EQ(nv::text::utf8_lossy("ok \xe4\xb8\xad"), "ok \xe4\xb8\xad");
    // Each byte of an invalid sequence becomes its own U+FFFD, so the two bytes of this overlong
    // form give two replacements.
    EXPECT_EQ(nv::text::utf8_lossy("\xc0\xaf"), "\ufffd\ufffd");           // overlong
    EXPECT_EQ(nv::text::utf8_lossy("\xed\xa0\x80"), "\ufffd\ufffd\ufffd");  // surrogate
    EXPECT_EQ(nv::text::utf8_lossy("a\xe4\xb8"), "a\ufffd\ufffd");         // cut
    // F4 90 starts a sequence above U+10FFFF, so all four bytes are replaced.
    EXPECT_EQ(nv::text::utf8_lossy("\xf4\x90\x80\x80"), "\ufffd\ufffd\ufffd\ufffd");  // past U+10FFFF
}

TEST(Text, HexTakesEvenRunsOfDigitsOnly) {
    const std::uint8_t bytes[] = {0x00, 0xab, 0xff, 0x10};
    EXPECT_EQ(nv::text::from_hex(nv::text::to_hex(bytes, 4)), std::vector<std::uint8_t>(bytes, bytes + 4));
    EXPECT_EQ(nv::text::from_hex("AbCd"), (std::vector<std::uint8_t>{0xab, 0xcd}));
    EXPECT_EQ(nv::text::from_hex(""), std::vector<std::uint8_t>{});
    // Odd length, non-hex characters, a leading space or sign and a "0x" prefix all fail, while
    // the empty string decodes to an empty vector.
    for (std::string_view bad : {"abc", "zz", "0g", " 0", "+f", "0x"}) EXPECT_FALSE(nv::text::from_hex(bad)) << bad;
}

TEST(Text, NumberedNameKeepsTheExtensionWhenAsked) {
    // The number goes before the last dot only, so the dot in "v1.2" and the "tar" in "a.tar.gz"
    // stay part of the name, while a leading dot as in ".profile" marks no extension. With false,
    // the whole name is kept whole.
    EXPECT_EQ(nv::text::numbered_name("v1.2 report.pdf", 2), "v1.2 report (2).pdf");
    EXPECT_EQ(nv::text::numbered_name("v1.2 report_图片", 2, false), "v1.2 report_图片 (2)");
    EXPECT_EQ(nv::text::numbered_name(".profile", 3), ".profile (3)");
    EXPECT_EQ(nv::text::numbered_name("a.tar.gz", 2), "a.tar (2).gz");
}

} // namespace
