/*
 * Tests the "img2pdf" command end to end: each test builds source images in a temporary directory
 * with ImageMagick, exiftool or Leptonica, runs the command through `office`, and inspects the PDF
 * with poppler's pdftoppm, pdfimages and pdfinfo and with qpdf. The JSON result lists the written
 * PDF under "done" and unreadable inputs under "failed". The output sits beside the inputs and is
 * named after the first input's stem plus "-合成.pdf". The helpers above the tests render one pixel,
 * split the image listing into columns and read a page's size.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <leptonica/allheaders.h>

#include <regex>
#include <sstream>

#include "icc_fixture.h"
#include "image_meta.h"
#include "support.h"

namespace nv::office {
namespace {

using nlohmann::json;
using test::office;

// Fields stay -1 when `page_pixel` cannot read its render, so any colour check against them fails
// instead of crashing.
struct Rgb {
    int r = -1, g = -1, b = -1;
};

// The colour of one pixel of a page rendered by poppler at `dpi`.
Rgb page_pixel(const std::string& pdf, int page, int dpi, int x, int y, const std::string& scratch)
{
    // With -singlefile, pdftoppm writes exactly `scratch` + ".ppm", with no page number, which is
    // the name read below. Each call overwrites the same scratch file.
    test::run_cmd({"pdftoppm", "-r", std::to_string(dpi), "-f", std::to_string(page), "-l", std::to_string(page),
                   "-singlefile", pdf, scratch});
    Rgb c;
    PIX* pix = pixRead((scratch + ".ppm").c_str());
    // A failed render returns the -1 defaults untouched.
    if (!pix) return c;
    pixGetRGBPixel(pix, x, y, &c.r, &c.g, &c.b);
    pixDestroy(&pix);
    return c;
}

// "page num type width height color comp bpc enc …" rows of pdfimages -list.
std::vector<std::vector<std::string>> image_rows(const std::string& pdf)
{
    std::vector<std::vector<std::string>> rows;
    const std::string out = test::run_cmd({"pdfimages", "-list", pdf}).out;
    std::istringstream lines(out);
    std::string line;
    for (int i = 0; std::getline(lines, line); ++i) {
        // The first two lines are the column header and its dashed rule. In the rows that follow,
        // index 5 is the colour space and index 8 the encoding.
        if (i < 2) continue;
        std::istringstream words(line);
        std::vector<std::string> row;
        for (std::string w; words >> w;) row.push_back(w);
        rows.push_back(row);
    }
    return rows;
}

// "Page size: 595.2 x 841.92 pts (A4)" for page n.
std::string page_size(const std::string& pdf, int page = 1)
{
    const std::string out =
        test::run_cmd({"pdfinfo", "-f", std::to_string(page), "-l", std::to_string(page), pdf}).out;
    std::smatch m;
    // Captures the rest of the "size:" line. Without a match the result is "", so callers' substr
    // comparisons fail rather than throw.
    std::regex re("size:\\s+([^\\n]*)");
    return std::regex_search(out, m, re) ? m[1].str() : "";
}

// Takes ownership of `pix` and destroys it after writing.
void write_pix(const std::string& path, PIX* pix, int format)
{
    pixWrite(path.c_str(), pix, format);
    pixDestroy(&pix);
}

TEST(ImagesToPdf, EveryPageOfAMultiPageTiffBecomesAPage)
{
    test::TempDir dir;
    // Three frames in one TIFF, plus the yellow PNG, give the four pages checked below.
    ASSERT_EQ(test::run_cmd({"convert", "-size", "60x40", "xc:red", "xc:lime", "xc:blue", dir / "scan.tif"}).status, 0);
    test::make_image(dir / "after.png", 30, 30, 0xFFFF00);
    json r = office("img2pdf", {dir / "scan.tif", dir / "after.png"});
    ASSERT_EQ(r["done"], json::array({dir / "scan-合成.pdf"})) << r.dump();
    const std::string pdf = dir / "scan-合成.pdf";
    ASSERT_EQ(test::pdf_pages(pdf), 4);
    EXPECT_TRUE(test::qpdf_check(pdf));
    const Rgb want[] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}};
    for (int p = 1; p <= 4; ++p) {
        // Samples (5,5) on each page at 96 dpi. The tolerance of 2 allows for renderer rounding.
        Rgb c = page_pixel(pdf, p, 96, 5, 5, dir / "pg");
        EXPECT_NEAR(c.r, want[p - 1].r, 2) << "page " << p;
        EXPECT_NEAR(c.g, want[p - 1].g, 2) << "page " << p;
        EXPECT_NEAR(c.b, want[p - 1].b, 2) << "page " << p;
    }
}

// The parameter is an EXIF orientation value.
class Orientation : public ::testing::TestWithParam<int> {};

// A 40 × 20 photo whose top-left quarter is red, tagged with each EXIF orientation, comes out
// of the PDF as ImageMagick's -auto-orient shows it.
TEST_P(Orientation, PageShowsThePhotoUpright)
{
    const int o = GetParam();
    test::TempDir dir;
    // The rectangle 0,0–19,9 is exactly the top-left quarter of the 40 × 20 picture.
    ASSERT_EQ(test::run_cmd({"convert", "-size", "40x20", "xc:white", "-fill", "red", "-draw", "rectangle 0,0 19,9",
                             "-quality", "95", dir / "p.jpg"}).status, 0);
    ASSERT_EQ(test::run_cmd({"exiftool", "-q", "-overwrite_original", "-n", "-Orientation=" + std::to_string(o),
                             dir / "p.jpg"}).status, 0);
    // peer.png is the reference: the picture as ImageMagick turns it upright.
    ASSERT_EQ(test::run_cmd({"convert", dir / "p.jpg", "-auto-orient", "PNG24:" + (dir / "peer.png")}).status, 0);
    json r = office("img2pdf", {dir / "p.jpg"});
    ASSERT_EQ(r["done"].size(), 1u) << r.dump();
    const std::string pdf = dir / "p-合成.pdf";
    // The JPEG travels unchanged: turning it is the page's work.
    EXPECT_NE(test::read_bytes(pdf).find(test::read_bytes(dir / "p.jpg")), std::string::npos);
    // With no resolution, 40 × 20 pixels become 30 × 15 points at 96 per inch (40·72/96 = 30).
    // Orientations 5–8 swap the axes, giving 15 × 30.
    EXPECT_EQ(page_size(pdf).substr(0, 9), o >= 5 ? "15 x 30 p" : "30 x 15 p");
    PIX* peer = pixRead((dir / "peer.png").c_str());
    ASSERT_NE(peer, nullptr);
    const int w = pixGetWidth(peer), h = pixGetHeight(peer);
    for (int qy = 0; qy < 2; ++qy)
        for (int qx = 0; qx < 2; ++qx) {
            // Centre of each quarter of the upright picture. For 40 × 20, x is 10 or 30 and y is 5
            // or 15; for orientations 5–8 (20 × 40), x is 5 or 15 and y is 10 or 30.
            const int x = qx * w / 2 + w / 4, y = qy * h / 2 + h / 4;
            Rgb want;
            pixGetRGBPixel(peer, x, y, &want.r, &want.g, &want.b);
            // At 96 dpi the rendered page has the same pixel size as peer, so the same x, y index
            // both.
            Rgb got = page_pixel(pdf, 1, 96, x, y, dir / "pg");
            // Only green is compared: it is about 0 in the red quarter and 255 in the white ones.
            // The tolerance of 40 absorbs JPEG blur at the edges.
            EXPECT_NEAR(got.g, want.g, 40) << "orientation " << o << " quarter " << qx << "," << qy;
        }
    pixDestroy(&peer);
}

// Range is half-open, so this runs orientations 1 through 8.
INSTANTIATE_TEST_SUITE_P(Exif, Orientation, ::testing::Range(1, 9));

TEST(ImagesToPdf, PageSizeFollowsTheImagesResolution)
{
    test::TempDir dir;
    // An A4 scan at 300 dpi, as PNG (pHYs) and as JPEG (JFIF density); a TIFF at 200 dpi.
    ASSERT_EQ(test::run_cmd({"convert", "-size", "2480x3508", "xc:white", "-units", "PixelsPerInch", "-density", "300",
                             dir / "a4.png"}).status, 0);
    ASSERT_EQ(test::run_cmd({"convert", "-size", "2480x3508", "xc:white", "-units", "PixelsPerInch", "-density", "300",
                             dir / "a4.jpg"}).status, 0);
    ASSERT_EQ(test::run_cmd({"convert", "-size", "400x200", "xc:white", "-units", "PixelsPerInch", "-density", "200",
                             dir / "small.tif"}).status, 0);
    test::make_image(dir / "plain.png", 800, 600);
    json r = office("img2pdf", {dir / "a4.png", dir / "a4.jpg", dir / "small.tif", dir / "plain.png"});
    ASSERT_TRUE(r["failed"].empty()) << r.dump();
    // The output is named after the first input, a4.png.
    const std::string pdf = dir / "a4-合成.pdf";
    // 2480 × 3508 pixels at 300 per inch give 595.2 × 841.92 points, which pdfinfo labels A4.
    EXPECT_NE(page_size(pdf, 1).find("(A4)"), std::string::npos) << page_size(pdf, 1);
    EXPECT_NE(page_size(pdf, 2).find("(A4)"), std::string::npos) << page_size(pdf, 2);
    // 400 × 200 pixels at 200 per inch give 144 × 72 points.
    EXPECT_EQ(page_size(pdf, 3).substr(0, 10), "144 x 72 p");
    EXPECT_EQ(page_size(pdf, 4).substr(0, 10), "600 x 450 ");  // no resolution: 96 per inch
}

TEST(ImagesToPdf, LosslessSourcesStayPixelExactAndTransparencyLiesOnWhite)
{
    test::TempDir dir;
    // A noisy picture JPEG would blur, with a fully transparent corner.
    PIX* pix = pixCreate(64, 48, 32);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
            l_uint32 px;
            // The arithmetic only makes a noisy pattern. Alpha is 0 in the 16 × 16 top-left corner
            // and 255 elsewhere.
            composeRGBAPixel((x * 37 + y * 11) & 0xFF, (x * x + y * 3) & 0xFF, (y * 29 ^ x) & 0xFF,
                             (x < 16 && y < 16) ? 0 : 255, &px);
            pixSetPixel(pix, x, y, px);
        }
    // Four samples per pixel make the PNG writer keep the alpha channel.
    pixSetSpp(pix, 4);
    pixWrite((dir / "noise.png").c_str(), pix, IFF_PNG);
    PIX* grey = pixCreate(50, 30, 8);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 50; ++x) pixSetPixel(grey, x, y, (x * 5 + y * 7) & 0xFF);
    pixWrite((dir / "grey.bmp").c_str(), grey, IFF_BMP);
    json r = office("img2pdf", {dir / "noise.png", dir / "grey.bmp"});
    ASSERT_TRUE(r["failed"].empty()) << r.dump();
    const std::string pdf = dir / "noise-合成.pdf";
    EXPECT_TRUE(test::qpdf_check(pdf));
    const auto rows = image_rows(pdf);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][5], "rgb");
    EXPECT_EQ(rows[0][8], "image");  // Flate, not jpeg
    EXPECT_EQ(rows[1][5], "gray");
    EXPECT_EQ(rows[1][8], "image");
    // Extracts the images in page order as x-000.png and x-001.png.
    ASSERT_EQ(test::run_cmd({"pdfimages", "-png", pdf, dir / "x"}).status, 0);
    PIX* back = pixRead((dir / "x-000.png").c_str());
    PIX* back_grey = pixRead((dir / "x-001.png").c_str());
    ASSERT_NE(back, nullptr);
    ASSERT_NE(back_grey, nullptr);
    // Opaque pixels come back exactly; transparent ones are white.
    int differ = 0;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
            l_int32 r0, g0, b0, r1, g1, b1;
            pixGetRGBPixel(pix, x, y, &r0, &g0, &b0);
            pixGetRGBPixel(back, x, y, &r1, &g1, &b1);
            // The transparent corner should come back white, so the expected value there is
            // replaced before comparing.
            if (x < 16 && y < 16) r0 = g0 = b0 = 255;
            differ += r0 != r1 || g0 != g1 || b0 != b1;
        }
    EXPECT_EQ(differ, 0);
    l_int32 same = 0;
    pixEqual(grey, back_grey, &same);
    EXPECT_TRUE(same);
    pixDestroy(&back);
    pixDestroy(&back_grey);
    pixDestroy(&grey);
    pixDestroy(&pix);
}

TEST(ImagesToPdf, EmbeddedColourProfilesAreKept)
{
    test::TempDir dir;
    const std::string icc = test::adobe_like_icc();
    // The profile must be an RGB one (three components) for the colour comparison below to mean
    // anything.
    ASSERT_EQ(icc_components(icc), 3u);
    test::write_bytes(dir / "adobe.icc", icc);
    test::make_image(dir / "src.png", 40, 40, 0x3C9E3C);
    // The same green is written as a tagged JPEG (photo.jpg) and a tagged PNG (shot.png); none.png
    // stays untagged.
    ASSERT_EQ(test::run_cmd({"convert", dir / "src.png", "-quality", "95", "-profile", dir / "adobe.icc", dir / "photo.jpg"}).status, 0);
    ASSERT_EQ(test::run_cmd({"convert", dir / "src.png", "-profile", dir / "adobe.icc", dir / "shot.png"}).status, 0);
    test::make_image(dir / "none.png", 40, 40, 0x3C9E3C);
    json r = office("img2pdf", {dir / "photo.jpg", dir / "shot.png", dir / "none.png"});
    ASSERT_TRUE(r["failed"].empty()) << r.dump();
    const std::string pdf = dir / "photo-合成.pdf";
    EXPECT_TRUE(test::qpdf_check(pdf));
    const auto rows = image_rows(pdf);
    ASSERT_EQ(rows.size(), 3u);
    // The tagged JPEG keeps its profile and its JPEG encoding.
    EXPECT_EQ(rows[0][5], "icc");
    EXPECT_EQ(rows[0][8], "jpeg");
    // one colour: a palette whose entries are in the profile's space
    EXPECT_THAT(test::run_cmd({"qpdf", "--show-object=8", pdf}).out, ::testing::HasSubstr("/ICCBased"));
    // The untagged PNG gets plain RGB.
    EXPECT_EQ(rows[2][5], "rgb");
    // The wider gamut shows: the same stored green renders greener than the untagged one.
    Rgb tagged = page_pixel(pdf, 2, 72, 10, 10, dir / "a");
    Rgb plain = page_pixel(pdf, 3, 72, 10, 10, dir / "b");
    // Untagged pixels render as their stored green, 0x9E.
    EXPECT_NEAR(plain.g, 0x9E, 2);
    // The tagged page's green must lead its red by more than 10 beyond the untagged page's lead.
    EXPECT_GT(tagged.g - tagged.r, plain.g - plain.r + 10) << tagged.r << "," << tagged.g << "," << tagged.b;
}

TEST(ImagesToPdf, TheContentDecidesTheTypeAndThirtyTwoBitBmpsWork)
{
    test::TempDir dir;
    test::make_image(dir / "real.png", 30, 20, 0x00FF00);
    // PNG bytes behind a .jpg name, and on the next pair of lines JPEG bytes behind a .png name.
    test::write_bytes(dir / "png-named.jpg", test::read_bytes(dir / "real.png"));
    test::make_image(dir / "real.jpg", 30, 20, 0x0000FF);
    test::write_bytes(dir / "jpeg-named.png", test::read_bytes(dir / "real.jpg"));
    // Alpha 1 is fully opaque. bmp4 with TrueColorAlpha stores 32 bits per pixel, which the `file`
    // check confirms.
    ASSERT_EQ(test::run_cmd({"convert", "-size", "30x20", "xc:rgba(255,0,0,1)", "-define", "bmp:format=bmp4",
                             "-type", "TrueColorAlpha", dir / "argb.bmp"}).status, 0);
    ASSERT_NE(test::run_cmd({"file", dir / "argb.bmp"}).out.find("x 32"), std::string::npos);
    json r = office("img2pdf", {dir / "png-named.jpg", dir / "jpeg-named.png", dir / "argb.bmp"});
    ASSERT_TRUE(r["failed"].empty()) << r.dump();
    const std::string pdf = dir / "png-named-合成.pdf";
    EXPECT_EQ(test::pdf_pages(pdf), 3);
    // The JPEG's bytes appear verbatim in the PDF, so it was taken as a JPEG despite its .png
    // name.
    EXPECT_NE(test::read_bytes(pdf).find(test::read_bytes(dir / "real.jpg")), std::string::npos);
    const Rgb want[] = {{0, 255, 0}, {0, 0, 255}, {255, 0, 0}};
    for (int p = 1; p <= 3; ++p) {
        Rgb c = page_pixel(pdf, p, 72, 5, 5, dir / "pg");
        EXPECT_NEAR(c.r, want[p - 1].r, 8) << p;
        EXPECT_NEAR(c.g, want[p - 1].g, 8) << p;
        EXPECT_NEAR(c.b, want[p - 1].b, 8) << p;
    }
}

TEST(ImagesToPdf, EmptyAndDamagedImagesSayTheSameThing)
{
    test::TempDir dir;
    test::make_image(dir / "ok.png", 200, 100);
    const std::string png = test::read_bytes(dir / "ok.png");
    test::write_bytes(dir / "empty.jpg", "");
    // Half of a valid PNG makes a truncated file.
    test::write_bytes(dir / "cut.png", png.substr(0, png.size() / 2));
    test::write_bytes(dir / "words.tif", "this is text pretending to be a picture");
    json r = office("img2pdf", {dir / "empty.jpg", dir / "cut.png", dir / "words.tif", dir / "ok.png"});
    // The empty, truncated and non-image inputs all get this one message.
    const std::string why = "图片数据坏了或不完整";
    EXPECT_EQ(r["failed"], json::array({json::array({"empty.jpg", why}), json::array({"cut.png", why}),
                                        json::array({"words.tif", why})}));
    // The output still takes the first argument's name, although that file failed and only ok.png
    // supplies a page.
    EXPECT_EQ(r["done"], json::array({dir / "empty-合成.pdf"}));
}

} // namespace
} // namespace nv::office
