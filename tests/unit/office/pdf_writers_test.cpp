/*
 * Checks the two PDF writers behind the office tool: doc2pdf's plain-text route and img2pdf's
 * image route. Each test writes inputs into a temporary directory, runs the tool through
 * test::office and reads back the JSON verdict, where "done" lists written PDFs and "failed" pairs
 * a file name with a reason. check_xref verifies the byte layout of a produced file. qpdf,
 * pdftotext and pdftoppm then confirm that readers accept the file and see the intended pages,
 * text and colours.
 */
#include <gtest/gtest.h>
#include <leptonica/allheaders.h>

#include <regex>

#include "pdf_bytes.h"
#include "support.h"

namespace nv::office {
namespace {

using nlohmann::json;
using test::office;

// Every table entry points at its "n 0 obj" line and startxref at "xref"; returns /Size.
int check_xref(const std::string& pdf)
{
    // The file must end exactly with startxref, its offset and %%EOF, and the captured offset is
    // where the cross-reference section has to begin.
    std::smatch m;
    EXPECT_TRUE(std::regex_search(pdf, m, std::regex("startxref\n(\\d+)\n%%EOF\n$")));
    const size_t x = std::stoul(m[1]);
    EXPECT_EQ(pdf.compare(x, 5, "xref\n"), 0);
    std::smatch sm;
    // Searching only from x means the /Size found is the one in the trailer after the table, not
    // any text earlier in the body.
    std::string tail = pdf.substr(x);
    EXPECT_TRUE(std::regex_search(tail, sm, std::regex("/Size (\\d+) ")));
    const int size = std::stoi(sm[1]);
    size_t at = pdf.find('\n', x + 5) + 1 + 20;  // after "0 S\n" and the free entry
    // Objects 1 to Size−1 each need a 20-byte in-use entry, made of ten offset digits and then "
    // 00000 n \n". The offset must land on that object's own header, so a table off by one byte or
    // one object fails here.
    for (int obj = 1; obj < size; ++obj, at += 20) {
        const size_t off = std::stoul(pdf.substr(at, 10));
        EXPECT_EQ(pdf.substr(at + 10, 10), " 00000 n \n");
        const std::string head = std::to_string(obj) + " 0 obj\n";
        EXPECT_EQ(pdf.compare(off, head.size(), head), 0) << "object " << obj;
    }
    return size;
}

std::string lines_text(int n)
{
    std::string t;
    for (int i = 1; i <= n; ++i) t += "line " + std::to_string(i) + "\r\n";
    return t;
}

// One row of the layout table: the input line count, the expected page count and the expected
// trailer /Size.
struct TextCase {
    int lines;
    int pages;
    int size;
};

class TextRoute : public ::testing::TestWithParam<TextCase> {};

// For each row, the PDF must open with the header directly followed by object 1, pass check_xref
// and qpdf, and show the last line on the last page.
TEST_P(TextRoute, LaysOutFortySixLinesAPageAndKeepsEveryLine)
{
    const auto& c = GetParam();
    test::TempDir dir;
    test::write_bytes(dir / "r.txt", lines_text(c.lines));
    json r = office("doc2pdf", {dir / "r.txt"});
    ASSERT_EQ(r["done"], json::array({dir / "r.pdf"})) << r.dump();
    const std::string pdf = test::read_bytes(dir / "r.pdf");
    EXPECT_EQ(pdf.rfind("%PDF-1.4\n1 0 obj\n", 0), 0u);
    EXPECT_EQ(check_xref(pdf), c.size);
    EXPECT_TRUE(test::qpdf_check(dir / "r.pdf"));
    EXPECT_EQ(test::pdf_pages(dir / "r.pdf"), c.pages);
    // An empty input still yields one page, but there is no line to look for.
    if (c.lines > 0) {
        const std::string text = test::pdf_text(dir / "r.pdf", c.pages, c.pages);
        EXPECT_NE(text.find("line " + std::to_string(c.lines) + "\n"), std::string::npos) << text;
    }
}

// 46 lines fit one page and 47 need two. /Size is 4 plus two per page, e.g. 5000 lines give
// ceil(5000/46) = 109 pages and 4 + 2 × 109 = 222.
INSTANTIATE_TEST_SUITE_P(Table, TextRoute, ::testing::Values(
    TextCase{0, 1, 6}, TextCase{46, 1, 6}, TextCase{47, 2, 8}, TextCase{5000, 109, 222}));

TEST(TextRoute, EscapesParenthesesAndBackslashes)
{
    // build_text_pdf is called directly. Each line becomes a literal string shown with Tj and
    // followed by T*, and every '(', ')' and '\' is preceded by a backslash so the string cannot
    // end early.
    const std::string pdf = build_text_pdf({"a(b)\\c"});
    EXPECT_NE(pdf.find("(a\\(b\\)\\\\c) Tj\nT*\n"), std::string::npos);
    test::TempDir dir;
    test::write_bytes(dir / "e.pdf", pdf);
    // Extraction must give back the original six characters, so a reader undoes the escapes.
    EXPECT_EQ(test::pdf_text(dir / "e.pdf").substr(0, 6), "a(b)\\c");
}

// pdftotext -bbox word boxes: the rightmost x of any word on the pages.
double rightmost_word(const std::string& pdf)
{
    // With -bbox, pdftotext prints an HTML page listing each word with its box, and only the xMax
    // values are kept. With no words the result stays 0.
    const std::string html = test::run_cmd({"pdftotext", "-bbox", pdf, "-"}).out;
    double right = 0;
    std::regex re("xMax=\"([0-9.]+)\"");
    for (std::sregex_iterator it(html.begin(), html.end(), re), end; it != end; ++it)
        right = std::max(right, std::stod((*it)[1]));
    return right;
}

TEST(TextRoute, WrapsLongLinesAtTheRightMarginAndKeepsEveryWord)
{
    test::TempDir dir;
    // words is cut to exactly 216 characters so it must wrap, and solid has 300 W with no blank to
    // break at.
    std::string words, solid(300, 'W');
    for (int i = 0; words.size() < 216; ++i) words += "word" + std::to_string(i) + " ";
    words.resize(216);
    // Tabs become blanks; a byte-order mark is no text; Latin letters beyond ASCII are drawn.
    test::write_bytes(dir / "long.txt", "\xEF\xBB\xBF" + words + "\n" + solid + "\ncaf\xC3\xA9\tna\xC3\xAFve \xE2\x80\x9Cquoted\xE2\x80\x9D \xE2\x82\xAC" "5\n");
    json r = office("doc2pdf", {dir / "long.txt"});
    ASSERT_EQ(r["done"], json::array({dir / "long.pdf"})) << r.dump();
    const std::string pdf = dir / "long.pdf";
    EXPECT_TRUE(test::qpdf_check(pdf));
    // No word may reach past x = 546 in pdftotext's coordinates, whether it was wrapped at a blank
    // or split mid-run.
    EXPECT_LE(rightmost_word(pdf), 546.0);
    std::string text = test::pdf_text(pdf);
    // A starts-with test: the byte-order mark must not become a leading character.
    EXPECT_EQ(text.rfind("word0 word1", 0), 0u) << "no mark before the first word";
    // Every word and every W is there, in order, only spread over more lines.
    std::string flat;
    // pdftotext ends lines with newlines and pages with form feeds, so turning both into blanks
    // lets the wrapped text be compared with the one-line source.
    for (char c : text) flat += (c == '\n' || c == '\f') ? ' ' : c;
    // The trailing blank is trimmed because the 216-character cut can leave one with nothing after
    // it.
    EXPECT_NE(flat.find(words.substr(0, words.find_last_not_of(' ') + 1)), std::string::npos) << flat;
    size_t ws = 0;
    // Only the solid line holds an uppercase W, so the count must be exactly 300 even though that
    // line was split without a blank.
    for (char c : text) ws += c == 'W';
    EXPECT_EQ(ws, 300u);
    EXPECT_NE(text.find("caf\xC3\xA9 na\xC3\xAFve \xE2\x80\x9Cquoted\xE2\x80\x9D \xE2\x82\xAC" "5"), std::string::npos) << text;
    const std::string bytes = test::read_bytes(pdf);
    // WinAnsi codes as octal escapes; the tab reaches the next multiple of eight columns.
    EXPECT_NE(bytes.find("(caf\\351    na\\357ve \\223quoted\\224 \\2005) Tj"), std::string::npos);
    for (unsigned char b : bytes) ASSERT_LT(b, 0x80) << "the text route writes ASCII only";
}

TEST(TextRoute, TextTheWriterCannotDrawGoesToTheOfficeSuite)
{
    test::TempDir dir;
    test::write_bytes(dir / "zh.txt", "\xEF\xBB\xBF你好，世界\nHello\n");
    test::write_bytes(dir / "ru.txt", "Привет мир\n");
    test::write_bytes(dir / "ok.txt", "fine\n");
    // Without an office suite the reason names Chinese only when there is some.
    Env none;
    // The only listed suite is a path that does not exist, so no suite can be started.
    none.office_suites = std::vector<std::string>{dir / "no-soffice"};
    // Conversion is per file: the two undrawable files fail with their own reasons while ok.txt
    // still goes through the text route.
    json r = office("doc2pdf", {dir / "zh.txt", dir / "ru.txt", dir / "ok.txt"}, "", "", none);
    EXPECT_EQ(r["failed"], json::array({json::array({"zh.txt", "这份文档里有中文，纯文本排版撑不住，请装 LibreOffice 或用 Word 转"}),
                                        json::array({"ru.txt", "这份文档里有纯文本排版画不了的字，请装 LibreOffice 或用 Word 转"})}));
    EXPECT_EQ(r["done"], json::array({dir / "ok.pdf"}));
    // A refused file leaves no partial PDF behind.
    EXPECT_FALSE(test::file_exists(dir / "zh.pdf"));
    // With LibreOffice installed it converts them.
    r = office("doc2pdf", {dir / "zh.txt", dir / "ru.txt"});
    ASSERT_EQ(r["done"], json::array({dir / "zh.pdf", dir / "ru.pdf"})) << r.dump();
    const std::string zh = test::pdf_text(dir / "zh.pdf");
    EXPECT_NE(zh.find("你好，世界"), std::string::npos) << zh;
    EXPECT_EQ(zh.find("\xEF\xBB\xBF"), std::string::npos);
    EXPECT_NE(test::pdf_text(dir / "ru.pdf").find("Привет мир"), std::string::npos);
}

TEST(ImagesToPdf, OnePagePerImageInOrderBesideTheFirst)
{
    test::TempDir dir;
    // 1920 × 1080 pixels become a 1440 × 810 page, three quarters of the pixel size, and 800 × 600
    // becomes 600 × 450.
    test::make_image(dir / "a.png", 1920, 1080, 0xFF0000);
    test::make_image(dir / "b.jpg", 800, 600, 0x0000FF);
    json r = office("img2pdf", {dir / "a.png", dir / "b.jpg"});
    ASSERT_EQ(r["done"], json::array({dir / "a-合成.pdf"})) << r.dump();
    const std::string pdf = test::read_bytes(dir / "a-合成.pdf");
    EXPECT_EQ(check_xref(pdf), 9);
    EXPECT_NE(pdf.find("/MediaBox [0 0 1440.00 810.00]"), std::string::npos);
    // cm scales the unit square to the full page before Do draws the image, and q/Q keep that
    // transform from reaching later content.
    EXPECT_NE(pdf.find("q\n1440.00 0 0 810.00 0 0 cm\n/Im0 Do\nQ\n"), std::string::npos);
    EXPECT_NE(pdf.find("/MediaBox [0 0 600.00 450.00]"), std::string::npos);
    // b.jpg is embedded byte for byte.
    EXPECT_NE(pdf.find(test::read_bytes(dir / "b.jpg")), std::string::npos);
    EXPECT_TRUE(test::qpdf_check(dir / "a-合成.pdf"));
    EXPECT_EQ(test::pdf_pages(dir / "a-合成.pdf"), 2);
    // Page order a, b: the first page is the red one.
    test::Cmd ppm = test::run_cmd({"pdftoppm", "-r", "2", "-f", "1", "-l", "1", dir / "a-合成.pdf", dir / "p"});
    ASSERT_EQ(ppm.status, 0);
    PIX* page = pixRead((dir / "p-1.ppm").c_str());
    ASSERT_NE(page, nullptr);
    l_int32 r8, g8, b8;
    pixGetRGBPixel(page, 1, 1, &r8, &g8, &b8);
    EXPECT_GT(r8, 200);
    EXPECT_LT(b8, 60);
    pixDestroy(&page);
}

TEST(ImagesToPdf, HostileAndOddInputsFailOneByOne)
{
    test::TempDir dir;
    test::write_bytes(dir / "first.jpg", "");  // read fine, but no JPEG
    // This file starts like a JPEG but gives no readable dimensions, so it earns its own reason.
    test::write_bytes(dir / "nosof.jpg", std::string("\xFF\xD8\xFF\xE0\x00\x04xx", 8) + std::string(30, '\0'));
    test::write_bytes(dir / "fake.png", "this is text pretending to be a picture");
    test::make_image(dir / "real.jpg", 40, 30);
    test::write_bytes(dir / "jpeg-named.png", test::read_bytes(dir / "real.jpg"));
    json r = office("img2pdf", {dir / "first.jpg", dir / "gone.png", dir / "nosof.jpg", dir / "fake.png",
                                dir / "jpeg-named.png"});
    // Four of the five inputs fail, each reported in input order with its own reason, and the rest
    // of the batch still produces a PDF.
    ASSERT_EQ(r["failed"].size(), 4u) << r.dump();
    EXPECT_EQ(r["failed"][0], json::array({"first.jpg", "图片数据坏了或不完整"}));
    EXPECT_EQ(r["failed"][1][0], "gone.png");
    // Only the prefix of the missing-file reason is checked.
    EXPECT_EQ(r["failed"][1][1].get<std::string>().rfind("读不了：", 0), 0u);
    EXPECT_EQ(r["failed"][2], json::array({"nosof.jpg", "这份 JPEG 读不出尺寸"}));
    EXPECT_EQ(r["failed"][3], json::array({"fake.png", "图片数据坏了或不完整"}));
    // Named after the first chosen file even though it failed; the JPEG named .png is a JPEG.
    ASSERT_EQ(r["done"], json::array({dir / "first-合成.pdf"}));
    EXPECT_EQ(test::pdf_pages(dir / "first-合成.pdf"), 1);
    // The single page holds real.jpg's bytes unchanged, so the file's content, not its .png name,
    // decided it was a JPEG.
    EXPECT_NE(test::read_bytes(dir / "first-合成.pdf").find(test::read_bytes(dir / "real.jpg")), std::string::npos);
}

TEST(ImagesToPdf, DecodesEveryFormatAndLaysTransparencyOnWhite)
{
    test::TempDir dir;
    std::vector<std::string> files;
    // Four formats at 20 × 10 each take one page apiece, so the transparent PNG lands on page 5.
    for (const char* ext : {"bmp", "gif", "webp", "tif"}) {
        files.push_back(dir / (std::string("i.") + ext));
        test::make_image(files.back(), 20, 10);
    }
    // Fully transparent green shows the white paper.
    PIX* pix = pixCreate(8, 8, 32);
    pixSetAllArbitrary(pix, 0x00FF0000);
    // Four samples per pixel make pixWrite store the alpha byte, so the PNG really is transparent.
    pixSetSpp(pix, 4);
    pixWrite((dir / "t.png").c_str(), pix, IFF_PNG);
    pixDestroy(&pix);
    files.push_back(dir / "t.png");
    json r = office("img2pdf", files);
    ASSERT_TRUE(r["failed"].empty()) << r.dump();
    EXPECT_EQ(test::pdf_pages(dir / "i-合成.pdf"), 5);
    // At 96 dpi the 8-pixel image covers 8 rendered pixels, so (4,4) lies inside it and must be
    // pure white.
    ASSERT_EQ(test::run_cmd({"pdftoppm", "-r", "96", "-f", "5", "-l", "5", dir / "i-合成.pdf", dir / "t"}).status, 0);
    PIX* page = pixRead((dir / "t-5.ppm").c_str());
    ASSERT_NE(page, nullptr);
    l_int32 r8, g8, b8;
    pixGetRGBPixel(page, 4, 4, &r8, &g8, &b8);
    EXPECT_EQ(r8, 255);
    EXPECT_EQ(g8, 255);
    EXPECT_EQ(b8, 255);
    pixDestroy(&page);
}

struct JpegCase {
    const char* colorspace;   // ImageMagick colour space
    const char* declared;     // what the PDF must say
};

class JpegColour : public ::testing::TestWithParam<JpegCase> {};

// Grey and CMYK photos keep their colours: the frame decides the colour space.
TEST_P(JpegColour, DeclaresTheFramesColourSpace)
{
    const auto& c = GetParam();
    test::TempDir dir;
    // A red square is converted to each colour space, so every case should still render red, or
    // mid grey for Gray.
    test::make_image(dir / "src.png", 32, 32, 0xE02020);
    ASSERT_EQ(test::run_cmd({"convert", dir / "src.png", "-colorspace", c.colorspace, dir / "p.jpg"}).status, 0);
    json r = office("img2pdf", {dir / "p.jpg"});
    ASSERT_EQ(r["done"].size(), 1u) << r.dump();
    const std::string pdf = test::read_bytes(dir / "p-合成.pdf");
    // The declared space must be immediately followed by /BitsPerComponent 8 in the image
    // dictionary.
    EXPECT_NE(pdf.find(std::string("/ColorSpace ") + c.declared + " /BitsPerComponent 8"), std::string::npos);
    ASSERT_EQ(test::run_cmd({"pdftoppm", "-r", "72", dir / "p-合成.pdf", dir / "o"}).status, 0);
    PIX* page = pixRead((dir / "o-1.ppm").c_str());
    ASSERT_NE(page, nullptr);
    l_int32 r8, g8, b8;
    pixGetRGBPixel(page, 10, 10, &r8, &g8, &b8);
    // Grey must render with nearly equal channels in a middle band, and the others must stay
    // clearly red.
    if (std::string(c.colorspace) == "Gray") {
        EXPECT_NEAR(r8, g8, 3);
        EXPECT_GT(r8, 40);
        EXPECT_LT(r8, 160);
    } else {
        EXPECT_GT(r8, 170);
        EXPECT_LT(g8, 110);
    }
    pixDestroy(&page);
}

// The CMYK row also needs a /Decode array that maps each of the four components from 1 to 0. The
// render check then confirms the colour still comes out red.
INSTANTIATE_TEST_SUITE_P(Table, JpegColour, ::testing::Values(
    JpegCase{"sRGB", "/DeviceRGB"}, JpegCase{"Gray", "/DeviceGray"},
    JpegCase{"CMYK", "/DeviceCMYK /Decode [1 0 1 0 1 0 1 0]"}));

} // namespace
} // namespace nv::office
