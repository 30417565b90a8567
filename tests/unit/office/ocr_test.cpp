/*
 * Measures text recognition end to end. scan draws four known lines of Chinese and English into a
 * 300 dpi image with ImageMagick's convert, and the office tool's ocr command reads it. accuracy
 * compares the text file written with the known lines as one minus a per-character edit distance,
 * ignoring white space. The OcrReads fixture sets LANG to C.UTF-8 and unsets LC_ALL before each
 * test, then sets LANG back to the saved value after it. Cases cover quarter turns, a rendered
 * manual page against the tesseract command, missing orientation data, multi-page TIFF order and
 * unreadable images.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <unistd.h>

#include <cstdlib>

#include "support.h"

namespace nv::office {
namespace {

using nlohmann::json;
using test::office;

// Font passed to convert so the Chinese lines render; the scans need it at this path.
const char* const kCjkFont = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";

// Code points of UTF-8 text without white space: what a reader compares.
std::u32string letters(const std::string& s)
{
    std::u32string out;
    for (size_t i = 0; i < s.size();) {
        const auto lead = static_cast<unsigned char>(s[i]);
        // The length comes from the lead byte alone: below 0x80 one byte, below 0xE0 two, below
        // 0xF0 three, otherwise four.
        const size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        // The lead keeps its payload bits and each continuation byte adds six more. For bytes C3
        // A9, 0x03 becomes (0x03 << 6) | 0x29 = 0xE9.
        char32_t c = len == 1 ? lead : len == 2 ? (lead & 0x1F) : len == 3 ? (lead & 0x0F) : (lead & 0x07);
        // A sequence cut short at the end of the string uses only the bytes that are there.
        for (size_t k = 1; k < len && i + k < s.size(); ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        i += len;
        // Drops ASCII white space and the ideographic space 0x3000, so line breaks and spacing
        // that recognition adds or loses are not counted as errors.
        if (c != ' ' && c != '\n' && c != '\t' && c != '\f' && c != '\r' && c != 0x3000) out += c;
    }
    return out;
}

// 1 − edit distance / length of the known text.
double accuracy(const std::string& known, const std::string& read)
{
    const std::u32string a = letters(known), b = letters(read);
    // Levenshtein distance over code points, keeping two rows of the table: prev is row i−1 and
    // cur is row i.
    std::vector<size_t> prev(b.size() + 1), cur(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) prev[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        cur[0] = i;
        for (size_t j = 1; j <= b.size(); ++j)
            cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
        // After the swap prev holds the row just filled, which is why the final distance is read
        // from prev.
        std::swap(prev, cur);
    }
    // The distance is divided by the known length only, so a read with many extra characters can
    // score below zero.
    return 1.0 - static_cast<double>(prev[b.size()]) / static_cast<double>(a.size());
}

// scan draws these lines and known_text joins them, so both sides of accuracy come from one list.
const std::string kLines[] = {"扫描件识字：每一页都能读出来。", "The quick brown fox jumps over the lazy dog.",
                              "合同第三条，付款期限为三十天。", "Pack my box with five dozen liquor jugs."};

std::string known_text()
{
    std::string t;
    for (const auto& l : kLines) t += l + "\n";
    return t;
}

// A page of known text set in the CJK font, as a scanner at 300 dpi would give it.
void scan(const std::string& path, int rotate = 0, const std::string& extra = "")
{
    // A white canvas of 1800 × 700 pixels with 44 point black text, about 6 × 2.3 inches at 300
    // dpi.
    std::vector<std::string> argv{"convert", "-size", "1800x700", "xc:white", "-font", kCjkFont, "-pointsize", "44",
                                  "-fill", "black"};
    // Lines go at y = 110, 250, 390 and 530; any extra text goes at 680, below the last line.
    int y = 110;
    for (const auto& l : kLines) {
        argv.insert(argv.end(), {"-annotate", "+60+" + std::to_string(y), l});
        y += 140;
    }
    if (!extra.empty()) argv.insert(argv.end(), {"-annotate", "+60+680", extra});
    // Rotation comes after all the drawing, so the whole page turns; a 90 or 270 turn swaps width
    // and height.
    if (rotate) argv.insert(argv.end(), {"-rotate", std::to_string(rotate)});
    // The density is written into the image so it reads as 300 dpi.
    argv.insert(argv.end(), {"-units", "PixelsPerInch", "-density", "300", path});
    ASSERT_EQ(test::run_cmd(argv).status, 0);
}

// Recognition must not depend on the user's locale: every case runs under C.UTF-8.
class OcrReads : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        const char* lang = std::getenv("LANG");
        // An unset LANG is saved as an empty string.
        m_lang = lang ? lang : "";
        ::setenv("LANG", "C.UTF-8", 1);
        ::unsetenv("LC_ALL");
    }
    void TearDown() override { ::setenv("LANG", m_lang.c_str(), 1); }
    std::string m_lang;
};

// Upright and turned scans, as an image and inside a PDF.
TEST_P(OcrReads, ChineseAndEnglishAtAnyQuarterTurn)
{
    const int rotate = GetParam();
    test::TempDir dir;
    scan(dir / "page.png", rotate);
    // img2pdf first makes page-合成.pdf from the scan, so ocr then reads the same page both as an
    // image and as a scanned PDF.
    ASSERT_EQ(office("img2pdf", {dir / "page.png"})["done"].size(), 1u);
    json r = office("ocr", {dir / "page.png", dir / "page-合成.pdf"}, "", "", Env{NV_BIN_DIR});
    // Each input gives a .txt beside it named after its stem, in input order.
    ASSERT_EQ(r["done"], json::array({dir / "page.txt", dir / "page-合成.txt"})) << r.dump();
    for (const auto& out : r["done"]) {
        const std::string text = test::read_bytes(out);
        const double acc = accuracy(known_text(), text);
        // The "合成" in the name tells the PDF's output apart, only for the printed line.
        const bool pdf = out.get<std::string>().find("合成") != std::string::npos;
        std::printf("[ocr] turned %d, %s: accuracy %.3f\n", rotate, pdf ? "scanned PDF" : "image", acc);
        // 0.9 allows one error per ten characters of the known text.
        EXPECT_GE(acc, 0.9) << text;
    }
}

INSTANTIATE_TEST_SUITE_P(Turns, OcrReads, ::testing::Values(0, 90, 180, 270));

// A real manual page as a scanner gives it (300 dpi, grey), with pictures beside the text: our
// character error rate against the text the PDF holds is no worse than the tesseract command's
// with its automatic layout and the same languages.
TEST_F(OcrReads, ManualPageNoWorseThanTheCommandLine)
{
    const std::string manual = "/usr/share/doc/xfig/xfig_ref_en.pdf";
    test::TempDir dir;
    // Page 20 of the manual, rendered at 300 dpi in grey to a single PNG as a scanner would give
    // it.
    ASSERT_EQ(test::run_cmd({"pdftoppm", "-f", "20", "-l", "20", "-r", "300", "-gray", "-png", "-singlefile", manual,
                             dir / "scan"}).status, 0);
    // The reference is the text the PDF holds for that page; more than 1000 bytes shows the page
    // has real text to read.
    const std::string known = test::pdf_text(manual, 20, 20);
    ASSERT_GT(known.size(), 1000u);
    json r = office("ocr", {dir / "scan.png"}, "", "", Env{NV_BIN_DIR});
    ASSERT_EQ(r["done"], json::array({dir / "scan.txt"})) << r.dump();
    // Error rates are one minus accuracy, for our output and for the tesseract command with
    // chi_sim+eng on the same image.
    const double ours = 1 - accuracy(known, test::read_bytes(dir / "scan.txt"));
    const auto peer = test::run_cmd({"tesseract", dir / "scan.png", "-", "-l", "chi_sim+eng"});
    ASSERT_EQ(peer.status, 0);
    const double cli = 1 - accuracy(known, peer.out);
    std::printf("[ocr] manual page: character errors %.4f, tesseract command %.4f\n", ours, cli);
    // Ours may exceed the command's rate by at most 0.0005 and must stay under 3%.
    EXPECT_LE(ours, cli + 0.0005);
    EXPECT_LT(ours, 0.03);
}

// Without the orientation data an upright page still reads, and a page upside down says why it
// cannot be read instead of giving its garbage.
TEST_F(OcrReads, WithoutOrientationDataATurnedPageSaysSo)
{
    // A tessdata folder of its own, linking only the two language files, so the orientation data
    // is absent.
    test::TempDir dir, tessdata;
    for (const char* lang : {"eng", "chi_sim"}) {
        const std::string name = std::string(lang) + ".traineddata";
        ASSERT_EQ(::symlink(("/usr/share/tesseract-ocr/5/tessdata/" + name).c_str(), (tessdata / name).c_str()), 0);
    }
    scan(dir / "up.png");
    scan(dir / "down.png", 180);
    const char* old = std::getenv("TESSDATA_PREFIX");
    const std::string saved = old ? old : "";
    ::setenv("TESSDATA_PREFIX", tessdata.path().c_str(), 1);
    json r = office("ocr", {dir / "up.png", dir / "down.png"}, "", "", Env{NV_BIN_DIR});
    if (old) ::setenv("TESSDATA_PREFIX", saved.c_str(), 1);
    else ::unsetenv("TESSDATA_PREFIX");
    // Only the upright page is written; the turned one is listed under failed by its bare name,
    // and no .txt is left for it.
    ASSERT_EQ(r["done"], json::array({dir / "up.txt"})) << r.dump();
    EXPECT_GE(accuracy(known_text(), test::read_bytes(dir / "up.txt")), 0.9);
    EXPECT_EQ(r["failed"], json::array({json::array(
                               {"down.png", "这张图认不太出来，可能是横着或倒着的；没装页面方向数据（tesseract-ocr-osd），找不出该怎么转"})}));
    EXPECT_FALSE(test::file_exists(dir / "down.txt"));
}

TEST_F(OcrReads, EveryPageOfAMultiPageTiffInOrder)
{
    test::TempDir dir;
    scan(dir / "p1.png", 0, "PAGE ONE");
    scan(dir / "p2.png", 0, "PAGE TWO");
    // The third page is turned with its marker, so page order must hold through orientation
    // handling.
    scan(dir / "p3.png", 90, "PAGE THREE");
    // Joins the three PNGs into one LZW-compressed TIFF of three images.
    ASSERT_EQ(test::run_cmd({"convert", dir / "p1.png", dir / "p2.png", dir / "p3.png", "-compress", "lzw", dir / "all.tif"}).status, 0);
    json r = office("ocr", {dir / "all.tif"}, "", "", Env{NV_BIN_DIR});
    ASSERT_EQ(r["done"], json::array({dir / "all.txt"})) << r.dump();
    const std::string text = test::read_bytes(dir / "all.txt");
    const size_t one = text.find("PAGE ONE"), two = text.find("PAGE TWO"), three = text.find("PAGE THREE");
    ASSERT_NE(one, std::string::npos) << text;
    ASSERT_NE(two, std::string::npos) << text;
    ASSERT_NE(three, std::string::npos) << text;
    // The markers must appear in page order within the one text file.
    EXPECT_LT(one, two);
    EXPECT_LT(two, three);
}

TEST_F(OcrReads, EmptyAndDamagedImagesSayTheSameThing)
{
    test::TempDir dir;
    // ok.png only supplies the bytes for the truncated file and is not passed to ocr.
    test::make_image(dir / "ok.png", 300, 200);
    const std::string png = test::read_bytes(dir / "ok.png");
    test::write_bytes(dir / "empty.png", "");
    test::write_bytes(dir / "words.jpg", "no picture in here, only words");
    test::write_bytes(dir / "cut.png", png.substr(0, png.size() / 3));
    json r = office("ocr", {dir / "empty.png", dir / "words.jpg", dir / "cut.png"}, "", "", Env{NV_BIN_DIR});
    const std::string why = "图片数据坏了或不完整";
    // An empty file, words named .jpg and a PNG cut to a third all give one and the same reason.
    EXPECT_EQ(r["failed"], json::array({json::array({"empty.png", why}), json::array({"words.jpg", why}),
                                        json::array({"cut.png", why})}));
    // No .txt is left for any failed input.
    EXPECT_EQ(test::list_dir(dir.path()), (std::vector<std::string>{"cut.png", "empty.png", "ok.png", "words.jpg"}));
}

} // namespace
} // namespace nv::office
