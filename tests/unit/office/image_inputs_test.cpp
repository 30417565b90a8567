/*
 * Tests how the office tools read image inputs: TIFF layouts through img2pdf, cut and marker-less
 * JPEGs, animated GIF frames, common formats under HEIC names, and sniff_image's choice by leading
 * bytes. write_tiff builds TIFFs with libtiff from a per-sample function. image_rows and
 * page_image read results back with poppler's pdfimages, so the checks see the embedded image data
 * rather than a rendering. Most tests go through test::office's JSON report; the GIF test calls
 * tool_img2pdf directly with a ToolInput and reads its ToolReport.
 */
#include <gtest/gtest.h>
#include <leptonica/allheaders.h>
#include <tiffio.h>

#include <atomic>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "image_codec.h"
#include "image_meta.h"
#include "support.h"
#include "tools.h"

namespace nv::office {
namespace {

using nlohmann::json;
using test::office;

// A TIFF written with libtiff: w × h pixels of `spp` samples of `bits` bits from `sample`,
// in tiles of 16 × 16 or in strips, with the given extra-sample kind for a fourth sample.
template <typename Sample>
void write_tiff(const std::string& path, uint32_t w, uint32_t h, uint16_t spp, bool tiled, uint16_t extra_kind,
                Sample sample)
{
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    // The bit depth follows the return type of sample: uint8_t gives 8 and uint16_t gives 16.
    const uint16_t bits = sizeof(sample(0, 0, 0)) * 8;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, spp);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    // Two- and four-sample images declare their last sample as extra, of kind extra_kind; other
    // sample counts ignore it.
    if (spp == 4 || spp == 2) TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra_kind);
    using T = decltype(sample(0, 0, 0));
    if (tiled) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, 16);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, 16);
        std::vector<T> tile(16 * 16 * spp);
        // Tiles step 16 pixels in each direction and edge tiles call sample past w or h, so sample
        // must accept those coordinates; 40 × 36 makes 3 × 3 tiles.
        for (uint32_t ty = 0; ty < h; ty += 16)
            for (uint32_t tx = 0; tx < w; tx += 16) {
                for (uint32_t y = 0; y < 16; ++y)
                    for (uint32_t x = 0; x < 16; ++x)
                        for (uint16_t s = 0; s < spp; ++s)
                            tile[(y * 16 + x) * spp + s] = sample(tx + x, ty + y, s);
                TIFFWriteTile(tif, tile.data(), tx, ty, 0, 0);
            }
    } else {
        // Strips of 8 rows, filled one scanline at a time.
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 8);
        std::vector<T> row(w * spp);
        for (uint32_t y = 0; y < h; ++y) {
            for (uint32_t x = 0; x < w; ++x)
                for (uint16_t s = 0; s < spp; ++s) row[x * spp + s] = sample(x, y, s);
            TIFFWriteScanline(tif, row.data(), y, 0);
        }
    }
    TIFFClose(tif);
}

// "page num type width height color comp bpc enc …" rows of pdfimages -list.
std::vector<std::vector<std::string>> image_rows(const std::string& pdf)
{
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(test::run_cmd({"pdfimages", "-list", pdf}).out);
    std::string line;
    for (int i = 0; std::getline(lines, line); ++i) {
        // The first two lines of pdfimages -list are its header and rule line, so rows start at
        // the third.
        if (i < 2) continue;
        std::istringstream words(line);
        std::vector<std::string> row;
        for (std::string w; words >> w;) row.push_back(w);
        rows.push_back(row);
    }
    return rows;
}

// The image of page n as poppler extracts it, losslessly (PNG).
PIX* page_image(const std::string& pdf, int n, const std::string& scratch)
{
    // With -f and -l set to n, the first image on page n is written as scratch-000.png, and only
    // that image is read back.
    test::run_cmd({"pdfimages", "-png", "-f", std::to_string(n), "-l", std::to_string(n), pdf, scratch});
    return pixRead((scratch + "-000.png").c_str());
}

TEST(TiffInputs, TiledSixteenBitAndAlphaPagesComeThroughExactly)
{
    test::TempDir dir;
    // The value changes with x, y and channel, so a misplaced tile or swapped channel changes some
    // pixel.
    auto rgb = [](uint32_t x, uint32_t y, uint16_t s) -> uint8_t { return (x * 37 + y * 11 + s * 80) & 0xFF; };
    write_tiff(dir / "tiled.tif", 40, 36, 3, true, 0, rgb);
    auto grey16 = [](uint32_t x, uint32_t y, uint16_t) -> uint16_t { return (x * 1531 + y * 977) & 0xFFFF; };
    write_tiff(dir / "deep.tif", 30, 20, 1, false, 0, grey16);
    // colour (200, 100, 0) at half cover beside opaque blue, unassociated as most programs write it
    auto rgba = [](uint32_t x, uint32_t, uint16_t s) -> uint8_t {
        static const uint8_t half[4] = {200, 100, 0, 128}, blue[4] = {0, 0, 255, 255};
        return x < 8 ? half[s] : blue[s];
    };
    write_tiff(dir / "alpha.tif", 16, 8, 4, false, EXTRASAMPLE_UNASSALPHA, rgba);
    write_tiff(dir / "premul.tif", 16, 8, 4, true, EXTRASAMPLE_ASSOCALPHA,
               [](uint32_t, uint32_t, uint16_t s) -> uint8_t { return s == 3 ? 128 : s == 0 ? 100 : 0; });
    // With the default Env, img2pdf merges all four files into one PDF named after the first.
    json r = office("img2pdf", {dir / "tiled.tif", dir / "deep.tif", dir / "alpha.tif", dir / "premul.tif"});
    ASSERT_EQ(r["failed"], json::array()) << r.dump();
    const std::string pdf = dir / "tiled-合成.pdf";
    ASSERT_TRUE(test::qpdf_check(pdf));
    const auto rows = image_rows(pdf);
    ASSERT_EQ(rows.size(), 4u);
    // Column 7 is bpc and column 5 is color: the tiled RGB page stays 8 bits, and the second page
    // is 16-bit gray.
    EXPECT_EQ(rows[0][7], "8");
    EXPECT_EQ((std::vector<std::string>{rows[1][5], rows[1][7]}), (std::vector<std::string>{"gray", "16"}));

    PIX* tiled = page_image(pdf, 1, dir / "p1");
    ASSERT_NE(tiled, nullptr);
    int differ = 0;
    for (uint32_t y = 0; y < 36; ++y)
        for (uint32_t x = 0; x < 40; ++x) {
            l_int32 R, G, B;
            pixGetRGBPixel(tiled, x, y, &R, &G, &B);
            // Counts pixels where any channel differs, so 0 means the tiles were put back together
            // exactly.
            differ += R != rgb(x, y, 0) || G != rgb(x, y, 1) || B != rgb(x, y, 2);
        }
    EXPECT_EQ(differ, 0);
    pixDestroy(&tiled);

    // 16 bits survive: the image stream (object 8, the second page's) holds each sample big-endian
    const std::string samples =
        test::run_cmd({"qpdf", "--show-object=8", "--filtered-stream-data", pdf}).out;
    ASSERT_EQ(samples.size(), 30u * 20 * 2);
    // Index i is pixel (i % 30, i / 30): 0 and 1 start row 0, 31 is (1, 1), and 599 is the last
    // pixel, (29, 19).
    for (uint32_t i : {0u, 1u, 31u, 599u}) {
        const unsigned v = (static_cast<unsigned char>(samples[2 * i]) << 8) | static_cast<unsigned char>(samples[2 * i + 1]);
        EXPECT_EQ(v, grey16(i % 30, i / 30, 0)) << i;
    }

    // on white: c·a/255 + 255 − a, within one level
    PIX* alpha = page_image(pdf, 3, dir / "p3");
    ASSERT_NE(alpha, nullptr);
    l_int32 R, G, B;
    pixGetRGBPixel(alpha, 2, 2, &R, &G, &B);
    // At x < 8 the pixel is (200, 100, 0) at alpha 128: 200·128/255 + 127 ≈ 227, 100·128/255 + 127
    // ≈ 177, and 0 + 127 = 127.
    EXPECT_NEAR(R, 227, 1);
    EXPECT_NEAR(G, 177, 1);
    EXPECT_NEAR(B, 127, 1);
    pixGetRGBPixel(alpha, 12, 2, &R, &G, &B);
    EXPECT_EQ((std::vector<int>{R, G, B}), (std::vector<int>{0, 0, 255}));
    pixDestroy(&alpha);
    PIX* premul = page_image(pdf, 4, dir / "p4");
    ASSERT_NE(premul, nullptr);
    pixGetRGBPixel(premul, 3, 3, &R, &G, &B);
    // Associated alpha stores colour already multiplied, so red 100 at alpha 128 gives 100 + 255 −
    // 128 = 227, and 0 gives 127.
    EXPECT_EQ((std::vector<int>{R, G, B}), (std::vector<int>{227, 127, 127}));
    pixDestroy(&premul);
}

TEST(JpegInputs, ACutJpegIsNamedAndLeftOut)
{
    test::TempDir dir;
    test::make_image(dir / "whole.jpg", 120, 90, 0x3366CC);
    ASSERT_EQ(test::run_cmd({"convert", dir / "whole.jpg", "-interlace", "JPEG", dir / "progressive.jpg"}).status, 0);
    for (const char* name : {"whole", "progressive"}) {
        const std::string bytes = test::read_bytes(dir / (std::string(name) + ".jpg"));
        // Cutting to two thirds drops scan data, so these files must fail.
        test::write_bytes(dir / (std::string("cut-") + name + ".jpg"), bytes.substr(0, bytes.size() * 2 / 3));
        // Only the end-of-image marker missing: every line is there, so the picture goes in.
        ASSERT_EQ(bytes.substr(bytes.size() - 2), "\xFF\xD9");
        test::write_bytes(dir / (std::string("no-end-") + name + ".jpg"), bytes.substr(0, bytes.size() - 2));
    }
    json r = office("img2pdf", {dir / "whole.jpg", dir / "cut-whole.jpg", dir / "progressive.jpg", dir / "cut-progressive.jpg",
                                dir / "no-end-whole.jpg", dir / "no-end-progressive.jpg"});
    // Only the cut files fail, with kCutJpeg; the whole and marker-less files, baseline and
    // progressive, form the four pages of one PDF.
    EXPECT_EQ(r["failed"], json::array({json::array({"cut-whole.jpg", kCutJpeg}), json::array({"cut-progressive.jpg", kCutJpeg})}));
    ASSERT_EQ(r["done"], json::array({dir / "whole-合成.pdf"}));
    EXPECT_EQ(test::pdf_pages(dir / "whole-合成.pdf"), 4);
    EXPECT_TRUE(test::qpdf_check(dir / "whole-合成.pdf"));
    // the pages without the marker show the picture like the whole one
    ASSERT_EQ(test::run_cmd({"pdftoppm", "-r", "24", "-f", "3", "-l", "4", "-png", dir / "whole-合成.pdf", dir / "page"}).status, 0);
    for (const char* page : {"page-3.png", "page-4.png"}) {
        PIX* pix = pixRead((dir / page).c_str());
        ASSERT_NE(pix, nullptr) << page;
        l_int32 R, G, B;
        // Probes mid-width, two pixels above the bottom edge, the last rows of the picture; 12
        // levels allow for lossy coding and rendering at 24 dpi.
        pixGetRGBPixel(pix, pixGetWidth(pix) / 2, pixGetHeight(pix) - 2, &R, &G, &B);
        EXPECT_NEAR(R, 0x33, 12) << page;
        EXPECT_NEAR(G, 0x66, 12) << page;
        EXPECT_NEAR(B, 0xCC, 12) << page;
        pixDestroy(&pix);
    }
}

// An animated GIF is every frame, each drawn over what the earlier ones left.
TEST(GifInputs, EveryFrameOfAnAnimationIsAPage)
{
    test::TempDir dir;
    // Layer optimisation stores frames 2 and 3 as small rectangles over the first.
    ASSERT_EQ(test::run_cmd({"convert", "-size", "40x30", "xc:red",
                             "(", "-clone", "0", "-fill", "blue", "-draw", "rectangle 10,10 20,20", ")",
                             "(", "-clone", "0", "-fill", "lime", "-draw", "rectangle 25,5 35,15", ")",
                             "-set", "delay", "20", "-loop", "0", "-layers", "optimize", dir / "anim.gif"}).status, 0);
    test::make_image(dir / "still.gif", 20, 20, 0x00FF00);
    const std::vector<std::string> files{dir / "anim.gif", dir / "still.gif"};
    // The flag stays false, so the run is never asked to stop.
    const std::atomic<bool> stop{false};
    ToolInput job(files, "", "", Env{}, Progress{}, stop);
    ToolReport out;
    tool_img2pdf(job, out);
    // failed.front() is only read when the assertion fails, which means failed isn't empty.
    ASSERT_EQ(out.failed.size(), 0u) << out.failed.front().second;
    ASSERT_EQ(out.done, std::vector<std::string>{dir / "anim-合成.pdf"});
    // notes holds one remark per file worth one; the still GIF gets none.
    EXPECT_EQ(out.notes, (std::vector<std::pair<std::string, std::string>>{{"anim.gif", "动图有 3 帧，每帧放成了一页"}}));
    const std::string pdf = dir / "anim-合成.pdf";
    EXPECT_TRUE(test::qpdf_check(pdf));
    // Three animation frames and the still GIF make four pages.
    ASSERT_EQ(test::pdf_pages(pdf), 4);
    ASSERT_EQ(test::run_cmd({"pdftoppm", "-r", "96", "-f", "1", "-l", "3", "-png", pdf, dir / "page"}).status, 0);
    struct Probe {
        const char* page;
        int x, y;
        unsigned rgb;
    };
    // (15, 15) is inside the blue square and (30, 10) inside the lime one. Page 3 shows red at
    // (15, 15) because its frame has no blue square, and red at (2, 28), outside both rectangles,
    // comes from the first frame beneath.
    for (const Probe& p : {Probe{"page-1.png", 15, 15, 0xFF0000}, Probe{"page-1.png", 30, 10, 0xFF0000},
                           Probe{"page-2.png", 15, 15, 0x0000FF}, Probe{"page-2.png", 30, 10, 0xFF0000},
                           Probe{"page-3.png", 15, 15, 0xFF0000}, Probe{"page-3.png", 30, 10, 0x00FF00},
                           Probe{"page-3.png", 2, 28, 0xFF0000}}) {
        PIX* pix = pixRead((dir / p.page).c_str());
        ASSERT_NE(pix, nullptr) << p.page;
        l_int32 R, G, B;
        pixGetRGBPixel(pix, p.x, p.y, &R, &G, &B);
        EXPECT_EQ((std::vector<int>{R, G, B}), (std::vector<int>{int(p.rgb >> 16), int((p.rgb >> 8) & 0xFF), int(p.rgb & 0xFF)}))
            << p.page << " at " << p.x << "," << p.y;
        pixDestroy(&pix);
    }
}

// The heic tool goes by what a file holds: a JPEG called .heic gets the answer a .jpg gets.
TEST(HeicInputs, CommonPicturesUnderAHeicNameAreSentBack)
{
    test::TempDir dir;
    test::make_image(dir / "from-chat.heic", 16, 12);  // JPEG bytes whatever the name
    test::make_image(dir / "shot.png", 16, 12);
    // PNG bytes under a HEIF name.
    test::write_bytes(dir / "shot.heif", test::read_bytes(dir / "shot.png"));
    test::make_image(dir / "photo.jpg", 16, 12);
    json r = office("heic", {dir / "from-chat.heic", dir / "shot.heif", dir / "photo.jpg"}, "", "", Env{NV_BIN_DIR});
    // Nothing converts: all three are reported with the same common-format reason, in input order.
    EXPECT_EQ(r["done"], json::array());
    const json common = "本来就是通用格式，不用转";
    EXPECT_EQ(r["failed"], json::array({json::array({"from-chat.heic", common}), json::array({"shot.heif", common}),
                                        json::array({"photo.jpg", common})}));
}

// name labels the instance, head is the file's first bytes, and kind is what sniff_image must
// report for them.
struct SniffCase {
    const char* name;
    std::string head;
    ImageKind kind;
};

class Sniff : public testing::TestWithParam<SniffCase> {};

TEST_P(Sniff, TellsTheKindByTheFirstBytes)
{
    EXPECT_EQ(sniff_image(GetParam().head), GetParam().kind);
}

INSTANTIATE_TEST_SUITE_P(
    Heads, Sniff,
    testing::Values(SniffCase{"jpeg", "\xFF\xD8\xFF\xE0\0\x10JFIF", ImageKind::Jpeg},
                    SniffCase{"png", "\x89PNG\r\n\x1A\n\0\0\0\rIHDR", ImageKind::Png},
                    SniffCase{"gif", "GIF89a\x10\0\x10\0", ImageKind::Gif},
                    SniffCase{"heic", std::string("\0\0\0\x18" "ftypheic\0\0\0\0mif1heic", 24), ImageKind::Heif},
                    // an iPhone file's major brand may be mif1 with heic among the others
                    SniffCase{"mif1", std::string("\0\0\0\x1C" "ftypmif1\0\0\0\0mif1miafheic", 28), ImageKind::Heif},
                    SniffCase{"mp4", std::string("\0\0\0\x18" "ftypisom\0\0\x02\0isomiso2", 24), ImageKind::Unknown},
                    SniffCase{"text", "not an image at all", ImageKind::Unknown}, SniffCase{"empty", "", ImageKind::Unknown}),
    [](const testing::TestParamInfo<SniffCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace nv::office
