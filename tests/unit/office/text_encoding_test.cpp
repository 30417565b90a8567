/*
 * Tests how decode_text and decode_text_noted turn file bytes in many encodings into UTF-8, and
 * how the doc2pdf tool carries decoded text into a PDF or refuses binary data. encode makes the
 * inputs by converting fixed UTF-8 samples with iconv, so each expectation is the original sample.
 * The route tests run the whole tool, directly to read its notes or through office to read the
 * JSON result, and read the PDFs back with pdftotext.
 */
#include <iconv.h>

#include <atomic>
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

// Sized at four output bytes per input byte plus room, enough for UTF-32 where a one-byte ASCII
// character takes four; for "a" the buffer is 12 bytes and the result 4. Throws when the converter
// cannot be opened or the conversion fails.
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
// 一 U+4E00 and 最 U+6700 have a zero low byte, like ASCII has a zero high byte.
const std::string kChineseZeroLow = [] {
    std::string t;
    for (int i = 0; i < 40; ++i) t += "第" + std::to_string(i) + "行：会议纪要，明天上午十点开会。\r\n";
    return t + "一个最好的办法\r\n";
}();
const std::string kJapanese = "よくある質問：一番最初に設定を開いてください。\nカタカナ、ひらがな、漢字。\n";
const std::string kKorean = "자주 묻는 질문: 설정을 먼저 여세요.\n한국어 텍스트입니다.\n";
const std::string kTraditional = "常見問題：請先打開設定，再選擇語言。\n會議紀要，明天上午十點開會。\n";
const std::string kAscii = "Plain ASCII only, saved as UTF-16.\nLine two.\n";

struct DecodeCase {
    const char* name;
    std::string bytes;
    // nullopt means the bytes must be rejected as not text; the empty case expects an empty
    // string, an accepted empty text.
    std::optional<std::string> text;
};

class Decode : public testing::TestWithParam<DecodeCase> {};

TEST_P(Decode, GivesTheTextAsUtf8)
{
    EXPECT_EQ(decode_text(GetParam().bytes), GetParam().text);
}

// Split literals stop a hex escape from swallowing the next hex digit, and explicit lengths keep
// embedded zero bytes. The UTF-32LE mark FF FE 00 00 begins with the UTF-16LE mark FF FE, so the
// longer one must win. In Windows-1252, 0x93, 0x94 and 0x80 are curly quotes and the euro sign,
// where Latin-1 has control codes.
INSTANTIATE_TEST_SUITE_P(
    Encodings, Decode,
    testing::Values(DecodeCase{"empty", "", std::string()},
                    DecodeCase{"utf8", kChinese, kChinese},
                    DecodeCase{"utf8_bom", "\xEF\xBB\xBF" + kChinese, kChinese},
                    DecodeCase{"gb18030", encode(kChinese, "GB18030"), kChinese},
                    DecodeCase{"utf16le_bom", "\xFF\xFE" + encode(kChinese, "UTF-16LE"), kChinese},
                    DecodeCase{"utf16be_bom", "\xFE\xFF" + encode(kLatin, "UTF-16BE"), kLatin},
                    DecodeCase{"utf16le_bare", encode(kLatin, "UTF-16LE"), kLatin},
                    DecodeCase{"utf16le_bare_zero_low_bytes", encode(kChineseZeroLow, "UTF-16LE"), kChineseZeroLow},
                    DecodeCase{"utf16be_bare_zero_low_bytes", encode(kChineseZeroLow, "UTF-16BE"), kChineseZeroLow},
                    DecodeCase{"utf16le_bare_japanese", encode(kJapanese, "UTF-16LE"), kJapanese},
                    DecodeCase{"utf16be_bare_japanese", encode(kJapanese, "UTF-16BE"), kJapanese},
                    DecodeCase{"utf16le_bare_korean", encode(kKorean, "UTF-16LE"), kKorean},
                    DecodeCase{"utf16be_bare_korean", encode(kKorean, "UTF-16BE"), kKorean},
                    DecodeCase{"utf16le_bare_ascii", encode(kAscii, "UTF-16LE"), kAscii},
                    DecodeCase{"utf16be_bare_ascii", encode(kAscii, "UTF-16BE"), kAscii},
                    DecodeCase{"utf16le_bare_emoji", encode("Photo 📷 一\n", "UTF-16LE"), "Photo 📷 一\n"},
                    // East Asian code pages are mostly not UTF-8, though some of their pairs are
                    DecodeCase{"shift_jis", encode(kJapanese, "SHIFT_JIS"), kJapanese},
                    DecodeCase{"euc_kr", encode(kKorean, "EUC-KR"), kKorean},
                    DecodeCase{"big5", encode(kTraditional, "BIG5"), kTraditional},
                    // a stray Latin-1 byte in UTF-8 is one replacement, not a Latin-1 file
                    DecodeCase{"utf8_stray_byte", "häufig gestellte Fragen\nGrüße \xE4 Köln\n",
                               "häufig gestellte Fragen\nGrüße \xEF\xBF\xBD Köln\n"},
                    DecodeCase{"utf8_bom_stray_byte", "\xEF\xBB\xBF" "caf\xE9 \n", "caf\xEF\xBF\xBD \n"},
                    DecodeCase{"utf32le_bom", std::string("\xFF\xFE\0\0", 4) + encode(kChinese, "UTF-32LE"), kChinese},
                    DecodeCase{"latin1", encode(kLatin, "ISO-8859-1"), kLatin},
                    DecodeCase{"cp1252_quotes", "\x93quoted\x94 \x80 5, caf\xE9\n", "“quoted” € 5, café\n"},
                    // a cut UTF-16 text and binary data are no text
                    DecodeCase{"utf16_odd_length", "\xFF\xFE" "a\0b", std::nullopt},
                    DecodeCase{"binary", std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR\0\0\x01\0\xFF\x02\x03\x04\x05\x06\x07\x08", 28),
                               std::nullopt}),
    [](const testing::TestParamInfo<DecodeCase>& info) { return std::string(info.param.name); });

// replaced counts only the bytes the decoder substituted with U+FFFD: one stray 0xE4 counts 1, a
// U+FFFD already encoded in the input counts 0, and a Latin-1 file read through its code page
// counts 0.
TEST(DecodeNoted, CountsTheBytesThatWereNotUtf8)
{
    const auto stray = decode_text_noted("häufig gestellte Fragen\nGrüße \xE4 Köln\n");
    ASSERT_TRUE(stray);
    EXPECT_EQ(stray->replaced, 1u);
    // a U+FFFD that was in the file is no replacement
    const auto honest = decode_text_noted("\xEF\xBF\xBD ok\n");
    ASSERT_TRUE(honest);
    EXPECT_EQ(honest->replaced, 0u);
    // mostly not UTF-8: the code page reading, whole
    const auto latin = decode_text_noted(encode(kLatin, "ISO-8859-1"));
    ASSERT_TRUE(latin);
    EXPECT_EQ(latin->utf8, kLatin);
    EXPECT_EQ(latin->replaced, 0u);
}

// Calls tool_doc2pdf directly, not through office, so the ToolReport notes can be read; 30 clean
// UTF-8 lines and one Latin-1 ß must still convert and leave one note naming the file and the one
// bad byte.
TEST(TextRouteEncodings, StrayByteInUtf8KeepsTheTextAndSaysSo)
{
    test::TempDir dir;
    std::string text;
    for (int i = 0; i < 30; ++i) text += "Wie häufig wird das geprüft? Größe " + std::to_string(i) + "\n";
    // The literal is split so the e is not read as part of the \xDF escape.
    test::write_bytes(dir / "faq.txt", text + "Stra\xDF" "e\n");
    const std::vector<std::string> files{dir / "faq.txt"};
    const std::atomic<bool> stop{false};
    ToolInput job(files, "", "", Env{}, Progress{}, stop);
    ToolReport out;
    tool_doc2pdf(job, out);
    ASSERT_EQ(out.failed.size(), 0u) << out.failed.front().second;
    ASSERT_EQ(out.done, std::vector<std::string>{dir / "faq.pdf"});
    ASSERT_EQ(out.notes.size(), 1u);
    EXPECT_EQ(out.notes[0].first, "faq.txt");
    EXPECT_NE(out.notes[0].second.find("1 个字节不是 UTF-8"), std::string::npos) << out.notes[0].second;
    const std::string pdf = test::pdf_text(dir / "faq.pdf");
    EXPECT_NE(pdf.find("Wie häufig wird das geprüft? Größe 29"), std::string::npos) << pdf;
    // Ã would show up if the UTF-8 text had been read as Latin-1, as ü (C3 BC) turns into Ã¼.
    EXPECT_EQ(pdf.find("Ã"), std::string::npos) << pdf;
}

TEST(TextRouteEncodings, BareUtf16ChineseWithZeroLowBytesConverts)
{
    test::TempDir dir;
    test::write_bytes(dir / "le.txt", encode(kChineseZeroLow, "UTF-16LE"));
    test::write_bytes(dir / "be.txt", encode(kChineseZeroLow, "UTF-16BE"));
    // Both byte orders go through one call, and each must keep the final line and the last
    // numbered line intact.
    json r = office("doc2pdf", {dir / "le.txt", dir / "be.txt"});
    ASSERT_EQ(r["failed"], json::array()) << r.dump();
    for (const char* name : {"le", "be"}) {
        std::string text = test::pdf_text(dir / (std::string(name) + ".pdf"));
        std::erase(text, ' ');  // pdftotext sets digits between CJK apart
        EXPECT_NE(text.find("一个最好的办法"), std::string::npos) << name << ": " << text;
        EXPECT_NE(text.find("第39行：会议纪要"), std::string::npos) << name << ": " << text;
    }
}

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
    // 600 bytes from a fixed multiply-and-shift, the same on every run.
    for (unsigned i = 0; i < 600; ++i) junk += static_cast<char>((i * 7919u) >> 3);
    test::write_bytes(dir / "junk.txt", junk);
    json r = office("doc2pdf", {dir / "junk.txt"});
    EXPECT_EQ(r["done"], json::array());
    // Failures come as [file name, message] pairs, with the base name and the shared
    // kUndecodableText message; the listing after shows that no PDF or leftover was written.
    EXPECT_EQ(r["failed"], json::array({json::array({"junk.txt", kUndecodableText})}));
    EXPECT_EQ(test::list_dir(dir.path()), std::vector<std::string>{"junk.txt"});
}

} // namespace
} // namespace nv::office
