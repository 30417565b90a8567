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
    std::smatch m;
    EXPECT_TRUE(std::regex_search(pdf, m, std::regex("startxref\n(\\d+)\n%%EOF\n$")));
    const size_t x = std::stoul(m[1]);
    EXPECT_EQ(pdf.compare(x, 5, "xref\n"), 0);
    std::smatch sm;
    std::string tail = pdf.substr(x);
    EXPECT_TRUE(std::regex_search(tail, sm, std::regex("/Size (\\d+) ")));
    const int size = std::stoi(sm[1]);
    size_t at = pdf.find('\n', x + 5) + 1 + 20;  // after "0 S\n" and the free entry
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

struct TextCase {
    int lines;
    int pages;
    int size;
};

class TextRoute : public ::testing::TestWithParam<TextCase> {};

TEST_P(TextRoute, LaysOutFortySixLinesAPage)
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
    if (c.lines > 0) {
        const std::string last = "line " + std::to_string(std::min(c.lines, 4000));
        EXPECT_NE(test::pdf_text(dir / "r.pdf", c.pages, c.pages).find(last), std::string::npos);
        EXPECT_EQ(test::pdf_text(dir / "r.pdf").find("line 4001"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, TextRoute, ::testing::Values(
    TextCase{0, 1, 6}, TextCase{46, 1, 6}, TextCase{47, 2, 8}, TextCase{5000, 87, 178}));

TEST(TextRoute, EscapesParenthesesAndBackslashes)
{
    const std::string pdf = build_text_pdf({"a(b)\\c"});
    EXPECT_NE(pdf.find("(a\\(b\\)\\\\c) Tj\nT*\n"), std::string::npos);
    test::TempDir dir;
    test::write_bytes(dir / "e.pdf", pdf);
    EXPECT_EQ(test::pdf_text(dir / "e.pdf").substr(0, 6), "a(b)\\c");
}

TEST(TextRoute, RefusesNonAsciiAndGoesOnWithTheNextFile)
{
    test::TempDir dir;
    test::write_bytes(dir / "accent.txt", "caf\xC3\xA9\n");
    test::write_bytes(dir / "zh.txt", "你好\n");
    test::write_bytes(dir / "ok.txt", "fine\n");
    json r = office("doc2pdf", {dir / "accent.txt", dir / "zh.txt", dir / "ok.txt"});
    const std::string why = "这份文档里有中文，纯文本排版撑不住，请装 LibreOffice 或用 Word 转";
    EXPECT_EQ(r["failed"], json::array({json::array({"accent.txt", why}), json::array({"zh.txt", why})}));
    EXPECT_EQ(r["done"], json::array({dir / "ok.pdf"}));
    EXPECT_FALSE(test::file_exists(dir / "accent.pdf"));
}

TEST(ImagesToPdf, OnePagePerImageInOrderBesideTheFirst)
{
    test::TempDir dir;
    test::make_image(dir / "a.png", 1920, 1080, 0xFF0000);
    test::make_image(dir / "b.jpg", 800, 600, 0x0000FF);
    json r = office("img2pdf", {dir / "a.png", dir / "b.jpg"});
    ASSERT_EQ(r["done"], json::array({dir / "a-合成.pdf"})) << r.dump();
    const std::string pdf = test::read_bytes(dir / "a-合成.pdf");
    EXPECT_EQ(check_xref(pdf), 9);
    EXPECT_NE(pdf.find("/MediaBox [0 0 1440.00 810.00]"), std::string::npos);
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
    test::write_bytes(dir / "nosof.jpg", std::string("\xFF\xD8\xFF\xE0\x00\x04xx", 8) + std::string(30, '\0'));
    test::write_bytes(dir / "fake.png", "this is text pretending to be a picture");
    test::make_image(dir / "real.jpg", 40, 30);
    test::write_bytes(dir / "jpeg-named.png", test::read_bytes(dir / "real.jpg"));
    json r = office("img2pdf", {dir / "first.jpg", dir / "gone.png", dir / "nosof.jpg", dir / "fake.png",
                                dir / "jpeg-named.png"});
    ASSERT_EQ(r["failed"].size(), 4u) << r.dump();
    EXPECT_EQ(r["failed"][0], json::array({"first.jpg", "这份 JPEG 读不出尺寸"}));
    EXPECT_EQ(r["failed"][1][0], "gone.png");
    EXPECT_EQ(r["failed"][1][1].get<std::string>().rfind("读不了：", 0), 0u);
    EXPECT_EQ(r["failed"][2], json::array({"nosof.jpg", "这份 JPEG 读不出尺寸"}));
    EXPECT_EQ(r["failed"][3][0], "fake.png");
    EXPECT_EQ(r["failed"][3][1].get<std::string>().rfind("读不出这张图：", 0), 0u);
    // Named after the first chosen file even though it failed; the JPEG named .png was re-encoded.
    ASSERT_EQ(r["done"], json::array({dir / "first-合成.pdf"}));
    EXPECT_EQ(test::pdf_pages(dir / "first-合成.pdf"), 1);
    EXPECT_EQ(test::read_bytes(dir / "first-合成.pdf").find(test::read_bytes(dir / "real.jpg")), std::string::npos);
}

TEST(ImagesToPdf, DecodesEveryFormatAndDropsAlphaWithoutBlending)
{
    test::TempDir dir;
    std::vector<std::string> files;
    for (const char* ext : {"bmp", "gif", "webp", "tif"}) {
        files.push_back(dir / (std::string("i.") + ext));
        test::make_image(files.back(), 20, 10);
    }
    // Fully transparent green: blending onto white would show white.
    PIX* pix = pixCreate(8, 8, 32);
    pixSetAllArbitrary(pix, 0x00FF0000);
    pixSetSpp(pix, 4);
    pixWrite((dir / "t.png").c_str(), pix, IFF_PNG);
    pixDestroy(&pix);
    files.push_back(dir / "t.png");
    json r = office("img2pdf", files);
    ASSERT_TRUE(r["failed"].empty()) << r.dump();
    EXPECT_EQ(test::pdf_pages(dir / "i-合成.pdf"), 5);
    ASSERT_EQ(test::run_cmd({"pdftoppm", "-r", "96", "-f", "5", "-l", "5", dir / "i-合成.pdf", dir / "t"}).status, 0);
    PIX* page = pixRead((dir / "t-5.ppm").c_str());
    ASSERT_NE(page, nullptr);
    l_int32 r8, g8, b8;
    pixGetRGBPixel(page, 4, 4, &r8, &g8, &b8);
    EXPECT_GT(g8, 200);
    EXPECT_LT(r8, 60);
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
    test::make_image(dir / "src.png", 32, 32, 0xE02020);
    ASSERT_EQ(test::run_cmd({"convert", dir / "src.png", "-colorspace", c.colorspace, dir / "p.jpg"}).status, 0);
    json r = office("img2pdf", {dir / "p.jpg"});
    ASSERT_EQ(r["done"].size(), 1u) << r.dump();
    const std::string pdf = test::read_bytes(dir / "p-合成.pdf");
    EXPECT_NE(pdf.find(std::string("/ColorSpace ") + c.declared + " /BitsPerComponent 8"), std::string::npos);
    ASSERT_EQ(test::run_cmd({"pdftoppm", "-r", "72", dir / "p-合成.pdf", dir / "o"}).status, 0);
    PIX* page = pixRead((dir / "o-1.ppm").c_str());
    ASSERT_NE(page, nullptr);
    l_int32 r8, g8, b8;
    pixGetRGBPixel(page, 10, 10, &r8, &g8, &b8);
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

INSTANTIATE_TEST_SUITE_P(Table, JpegColour, ::testing::Values(
    JpegCase{"sRGB", "/DeviceRGB"}, JpegCase{"Gray", "/DeviceGray"},
    JpegCase{"CMYK", "/DeviceCMYK /Decode [1 0 1 0 1 0 1 0]"}));

} // namespace
} // namespace nv::office
