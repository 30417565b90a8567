#include <iconv.h>

#include <optional>
#include <stdexcept>
#include <string>

#include "support.h"
#include "text_decode.h"
#include "tools.h"

namespace nv::office {
namespace {

using nlohmann::json;
using test::office;

std::string encode(const std::string& utf8, const char* to)
{
    iconv_t cd = iconv_open(to, "UTF-8");
    std::string out(utf8.size() * 4 + 8, '\0');
    char* in = const_cast<char*>(utf8.data());
    char* dst = out.data();
    size_t in_left = utf8.size(), out_left = out.size();
    if (cd == reinterpret_cast<iconv_t>(-1) || iconv(cd, &in, &in_left, &dst, &out_left) == static_cast<size_t>(-1))
        throw std::runtime_error(std::string("cannot encode as ") + to);
    iconv_close(cd);
    out.resize(out.size() - out_left);
    return out;
}

const std::string kChinese = "会议纪要：明天上午十点在三楼开会，请大家准时参加。\n第二行，谢谢。\n";
const std::string kLatin = "Grüße aus Köln, café naïve, Ærøskøbing.\nSecond line.\n";

struct DecodeCase {
    const char* name;
    std::string bytes;
    std::optional<std::string> text;
};

class Decode : public testing::TestWithParam<DecodeCase> {};

TEST_P(Decode, GivesTheTextAsUtf8)
{
    EXPECT_EQ(decode_text(GetParam().bytes), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Encodings, Decode,
    testing::Values(DecodeCase{"empty", "", std::string()},
                    DecodeCase{"utf8", kChinese, kChinese},
                    DecodeCase{"utf8_bom", "\xEF\xBB\xBF" + kChinese, kChinese},
                    DecodeCase{"gb18030", encode(kChinese, "GB18030"), kChinese},
                    DecodeCase{"utf16le_bom", "\xFF\xFE" + encode(kChinese, "UTF-16LE"), kChinese},
                    DecodeCase{"utf16be_bom", "\xFE\xFF" + encode(kLatin, "UTF-16BE"), kLatin},
                    DecodeCase{"utf16le_bare", encode(kLatin, "UTF-16LE"), kLatin},
                    DecodeCase{"utf32le_bom", std::string("\xFF\xFE\0\0", 4) + encode(kChinese, "UTF-32LE"), kChinese},
                    DecodeCase{"latin1", encode(kLatin, "ISO-8859-1"), kLatin},
                    DecodeCase{"cp1252_quotes", "\x93quoted\x94 \x80 5, caf\xE9\n", "“quoted” € 5, café\n"},
                    // a cut UTF-16 text and binary data are no text
                    DecodeCase{"utf16_odd_length", "\xFF\xFE" "a\0b", std::nullopt},
                    DecodeCase{"binary", std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR\0\0\x01\0\xFF\x02\x03\x04\x05\x06\x07\x08", 28),
                               std::nullopt}),
    [](const testing::TestParamInfo<DecodeCase>& info) { return std::string(info.param.name); });

TEST(TextRouteEncodings, WindowsTextsKeepTheirTextInThePdf)
{
    test::TempDir dir;
    test::write_bytes(dir / "gb.txt", encode(kChinese, "GB18030"));
    test::write_bytes(dir / "le.txt", "\xFF\xFE" + encode(kChinese, "UTF-16LE"));
    test::write_bytes(dir / "be.txt", "\xFE\xFF" + encode(kLatin, "UTF-16BE"));
    test::write_bytes(dir / "latin.txt", encode(kLatin, "ISO-8859-1"));
    json r = office("doc2pdf", {dir / "gb.txt", dir / "le.txt", dir / "be.txt", dir / "latin.txt"});
    ASSERT_EQ(r["failed"], json::array()) << r.dump();
    ASSERT_EQ(r["done"], json::array({dir / "gb.pdf", dir / "le.pdf", dir / "be.pdf", dir / "latin.pdf"}));
    for (const char* name : {"gb", "le"}) {
        const std::string text = test::pdf_text(dir / (std::string(name) + ".pdf"));
        EXPECT_NE(text.find("明天上午十点在三楼开会"), std::string::npos) << name << ": " << text;
    }
    for (const char* name : {"be", "latin"}) {
        const std::string text = test::pdf_text(dir / (std::string(name) + ".pdf"));
        EXPECT_NE(text.find("Grüße aus Köln, café naïve, Ærøskøbing."), std::string::npos) << name << ": " << text;
    }
    // the suite was handed a copy: nothing else appeared beside the inputs
    EXPECT_EQ(test::list_dir(dir.path()).size(), 8u);
}

TEST(TextRouteEncodings, BinaryDataFailsAndWritesNothing)
{
    test::TempDir dir;
    std::string junk;
    for (unsigned i = 0; i < 600; ++i) junk += static_cast<char>((i * 7919u) >> 3);
    test::write_bytes(dir / "junk.txt", junk);
    json r = office("doc2pdf", {dir / "junk.txt"});
    EXPECT_EQ(r["done"], json::array());
    EXPECT_EQ(r["failed"], json::array({json::array({"junk.txt", kUndecodableText})}));
    EXPECT_EQ(test::list_dir(dir.path()), std::vector<std::string>{"junk.txt"});
}

} // namespace
} // namespace nv::office
