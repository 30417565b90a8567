/*
 * Tests the office code that drives the external imaging helper and the tools built on it: parsing
 * the helper's answer, passing arguments and the password to render_pages, and the pdf2img, ocr,
 * heic and pdf2pptx tools. Some tests set Env::helper to a shell script that records its
 * arguments, standard input and environment. Others run the real binaries in NV_BIN_DIR and
 * compare their output with pdftoppm, heif-convert or exiftool. test::office runs a tool over a
 * list of files and returns JSON whose done list holds output paths and whose failed list holds
 * [file name, reason] pairs.
 */
#include <gtest/gtest.h>
#include <leptonica/allheaders.h>
#include <libheif/heif.h>
#include <sys/stat.h>

#include <cstdlib>

#include "helper.h"
#include "icc_fixture.h"
#include "support.h"

namespace nv::office {
namespace {

using nlohmann::json;
using test::office;

// An Env built from NV_BIN_DIR, the directory holding the real helper, so the tools run it rather
// than a script.
Env real_env() { return Env{NV_BIN_DIR}; }

// A stand-in helper: a shell script with the given body.
std::string script(const test::TempDir& dir, const std::string& name, const std::string& body)
{
    const std::string path = dir / name;
    // The body follows a /bin/sh shebang line; the chmod to 0755 after writing makes the file
    // executable so it can be spawned directly as the helper.
    test::write_bytes(path, "#!/bin/sh\n" + body + "\n");
    ::chmod(path.c_str(), 0755);
    return path;
}

// One row of the read_helper_answer table: the helper's stdout, stderr and exit code, then the
// expected ok flag and reason text.
struct AnswerCase {
    const char* out;
    const char* err;
    int exit_code;
    bool ok;
    const char* text;
};

class HelperAnswer : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(HelperAnswer, FollowsTheLastLineThenTheExitCode)
{
    const auto& c = GetParam();
    ProcessResult p;
    p.started = true;
    p.out = c.out;
    p.err = c.err;
    p.exit_code = c.exit_code;
    // The verdict comes only from the ProcessResult; started is set so that each row is judged as
    // a helper that did run.
    HelperResult r = read_helper_answer(p);
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(r.text, c.text);
}

// Rows trace the rules. Trailing blank lines and CRLF endings are skipped, so the last real line
// decides; row 2 gives 7. A bare OK gives empty text, and ERR fails even with exit 0. A nonzero
// exit overrides an earlier OK, and ERR text keeps one leading space of a double gap but loses
// trailing blanks. Without ERR, the first trimmed stderr line is the reason. Empty output gives
// one fixed reason and stderr with only a blank line another; a negative exit falls back to the
// first.
INSTANTIATE_TEST_SUITE_P(Table, HelperAnswer, ::testing::Values(
    AnswerCase{"OK 3\n\n\n", "", 0, true, "3"},
    AnswerCase{"page-001.png\r\nOK 7\r\n", "", 0, true, "7"},
    AnswerCase{"OK\n", "", 0, true, ""},
    AnswerCase{"ERR x\n", "", 0, false, "x"},
    AnswerCase{"OK 1\nERR  the file is damaged  \n", "noise", 1, false, " the file is damaged"},
    AnswerCase{"", "", 1, false, "系统这边没给原因"},
    AnswerCase{"", "\n", 1, false, "调用系统图形接口失败"},
    AnswerCase{"OK 2\n", "  boom  \nmore\n", 1, false, "boom"},
    AnswerCase{"page-001.png\n", "", -1, false, "系统这边没给原因"}));   // killed by a signal

// The password reaches the helper on its standard input only: not in its arguments, not in its
// environment, where other programs can read them.
TEST(Helper, RenderPassesScaleAndSeparatorAndThePasswordOnStandardInput)
{
    test::TempDir dir;
    Env env;
    // The fake records its arguments, stdin and environment in files, creates page-001.png in $6,
    // which is the folder after -Out, and answers OK 1.
    env.helper = script(dir, "fake", "echo \"$@\" > \"" + (dir / "args") + "\"\ncat > \"" + (dir / "pw") +
                                         "\"\nenv > \"" + (dir / "env") + "\"\n: > \"$6/page-001.png\"\necho OK 1");
    auto pages = render_pages(env, dir / "in.pdf", dir / "out", 2, "s3cret");
    // The page path comes from the image the script left in the out folder, not only from the OK
    // count.
    EXPECT_EQ(pages, std::vector<std::string>{dir / "out/page-001.png"});
    EXPECT_EQ(test::read_bytes(dir / "args"),
              "-Mode pdfimg -In " + (dir / "in.pdf") + " -Out " + (dir / "out") + " -Arg 2| -PassFrom stdin\n");
    EXPECT_EQ(test::read_bytes(dir / "pw"), "s3cret");
    // The password must appear nowhere in the environment the helper received.
    EXPECT_EQ(test::read_bytes(dir / "env").find("s3cret"), std::string::npos);
    // Without a password the helper reads an empty input and is told of no source.
    render_pages(env, dir / "in.pdf", dir / "out2", 2, "");
    // With an empty password the -PassFrom flag is dropped, but stdin is still given and empty, so
    // the pw file is overwritten with nothing.
    EXPECT_EQ(test::read_bytes(dir / "args"), "-Mode pdfimg -In " + (dir / "in.pdf") + " -Out " + (dir / "out2") + " -Arg 2|\n");
    EXPECT_EQ(test::read_bytes(dir / "pw"), "");
    EXPECT_EQ(scale_text(1.5), "1.5");
}

TEST(Helper, RenderChecksTheCountAndTheImages)
{
    test::TempDir dir;
    Env env;
    // An answer of OK 0 means no pages, which render_pages turns into the unreadable-PDF message
    // rather than returning an empty list.
    env.helper = script(dir, "zero", "echo OK 0");
    // The inner try checks the exact message and then rethrows, so EXPECT_THROW still sees an
    // exception.
    EXPECT_THROW(
        try { render_pages(env, dir / "in.pdf", dir / "o1", 2, ""); } catch (const std::exception& e) {
            EXPECT_STREQ(e.what(), "这份 PDF 读不出页面（可能坏了，或者需要密码）");
            throw;
        },
        std::exception);
    // OK 2 with no image written fails on the missing images, so the reported count is checked
    // against the files on disk.
    env.helper = script(dir, "none", "echo OK 2");
    EXPECT_THROW(
        try { render_pages(env, dir / "in.pdf", dir / "o2", 2, ""); } catch (const std::exception& e) {
            EXPECT_STREQ(e.what(), "渲染完了，但没找到图片");
            throw;
        },
        std::exception);
}

TEST(PdfToImages, OneFolderOfPagesUnderAFreeName)
{
    test::TempDir dir;
    test::make_text_pdf(dir / "report.pdf", "r", 3);
    json r = office("pdf2img", {dir / "report.pdf"}, "", "", real_env());
    ASSERT_EQ(r["done"], json::array({dir / "report_图片"})) << r.dump();
    // One page-NNN.png per PDF page, numbered with three digits in page order.
    EXPECT_EQ(test::list_dir(dir / "report_图片"), (std::vector<std::string>{"page-001.png", "page-002.png", "page-003.png"}));
    unsigned long long total = 0;
    for (const auto& f : test::list_dir(dir / "report_图片")) total += test::read_bytes(dir / ("report_图片/" + f)).size();
    // size is the total bytes of every image written.
    EXPECT_EQ(r["size"], total);
    // A4 at 144 dpi.
    PIX* page = pixRead((dir / "report_图片/page-001.png").c_str());
    ASSERT_NE(page, nullptr);
    // A4 is about 595 × 842 points; 144 dpi is twice 72, giving 1190 × 1684 pixels, with 2 pixels
    // of slack for rounding.
    EXPECT_NEAR(pixGetWidth(page), 1190, 2);
    EXPECT_NEAR(pixGetHeight(page), 1684, 2);
    pixDestroy(&page);
    r = office("pdf2img", {dir / "report.pdf"}, "", "", real_env());
    // A second run never overwrites; the next free name adds " (2)" to the folder name.
    EXPECT_EQ(r["done"], json::array({dir / "report_图片 (2)"}));
    EXPECT_EQ(test::list_dir(dir.path()), (std::vector<std::string>{"report.pdf", "report_图片", "report_图片 (2)"}));
}

// A real manual's pages come out pixel for pixel as pdftoppm draws them at the same resolution.
TEST(PdfToImages, PagesOfARealManualMatchPdftoppm)
{
    test::TempDir dir;
    const std::string manual = "/usr/share/doc/libtasn1-doc/libtasn1.pdf";
    // qpdf copies pages 5–6 of an installed manual into a two-page file, so the test needs that
    // document present.
    ASSERT_EQ(test::run_cmd({"qpdf", manual, "--pages", manual, "5-6", "--", dir / "manual.pdf"}).status, 0);
    json r = office("pdf2img", {dir / "manual.pdf"}, "", "", real_env());
    ASSERT_EQ(r["done"], json::array({dir / "manual_图片"})) << r.dump();
    // For a two-page file pdftoppm names its output peer-1.png and peer-2.png, which pair with
    // page-001 and page-002.
    ASSERT_EQ(test::run_cmd({"pdftoppm", "-r", "144", "-png", dir / "manual.pdf", dir / "peer"}).status, 0);
    for (const char* n : {"1", "2"}) {
        PIX* ours = pixRead((dir / ("manual_图片/page-00" + std::string(n) + ".png")).c_str());
        PIX* peer = pixRead((dir / ("peer-" + std::string(n) + ".png")).c_str());
        ASSERT_NE(ours, nullptr);
        ASSERT_NE(peer, nullptr);
        l_int32 same = 0;
        pixEqual(ours, peer, &same);
        EXPECT_TRUE(same) << "page " << n;
        l_int32 xres = 0, yres = 0;
        pixGetResolution(ours, &xres, &yres);
        // The PNG records the 144 dpi resolution the page was drawn at.
        EXPECT_EQ(xres, 144);
        pixDestroy(&ours);
        pixDestroy(&peer);
    }
}

TEST(PdfToImages, PasswordAndBrokenFilesFailWithTheHelpersReason)
{
    test::TempDir dir;
    test::make_text_pdf(dir / "p.pdf", "p", 1);
    // An AES-256 encrypted copy whose user and owner passwords are both pw.
    ASSERT_EQ(test::run_cmd({"qpdf", "--encrypt", "pw", "pw", "256", "--", dir / "p.pdf", dir / "locked.pdf"}).status, 0);
    test::write_bytes(dir / "junk.pdf", "junk");
    json r = office("pdf2img", {dir / "locked.pdf", dir / "junk.pdf"}, "", "", real_env());
    // Each failure carries the file's base name and the helper's reason, and one bad file doesn't
    // stop the next.
    EXPECT_EQ(r["failed"], json::array({json::array({"locked.pdf", "这份 PDF 有密码，得先填密码"}),
                                        json::array({"junk.pdf", "打不开：不是 PDF，或者文件坏了"})}));
    // Failed files leave no output folder behind.
    EXPECT_EQ(test::list_dir(dir.path()), (std::vector<std::string>{"junk.pdf", "locked.pdf", "p.pdf"}));
    // The fourth argument of office carries the password, which opens the locked copy.
    r = office("pdf2img", {dir / "locked.pdf"}, "", "pw", real_env());
    EXPECT_EQ(r["done"], json::array({dir / "locked_图片"}));
}

TEST(Helper, ACrashOnOneFileFailsThatFileAndTheRunGoesOn)
{
    test::TempDir dir;
    test::make_text_pdf(dir / "a.pdf", "a", 1);
    test::make_text_pdf(dir / "bad.pdf", "b", 1);
    Env env;
    // The wrapper kills itself with SIGSEGV when its -In argument ($4) contains "bad"; otherwise
    // exec hands every argument to the real helper.
    env.helper = script(dir, "crashy", "case \"$4\" in *bad*) kill -SEGV $$;; esac\nexec \"" +
                                           std::string(NV_BIN_DIR) + "/nookvale-imaging\" \"$@\"");
    json r = office("pdf2img", {dir / "bad.pdf", dir / "a.pdf"}, "", "", env);
    // Death by signal gives the same fixed reason as the table's killed-by-signal row, and a.pdf,
    // listed after it, still converts.
    EXPECT_EQ(r["failed"], json::array({json::array({"bad.pdf", "系统这边没给原因"})}));
    EXPECT_EQ(r["done"], json::array({dir / "a_图片"}));
}

// Text set in an image with the CJK font; a PDF made of it has no text layer, only pixels.
class Ocr : public ::testing::Test {
protected:
    // LANG and TMPDIR are saved, then set to a UTF-8 C locale and a private folder, so leftover
    // work files can be seen in that folder afterwards.
    void SetUp() override
    {
        const char* lang = std::getenv("LANG");
        m_lang = lang ? lang : "";
        // Chinese is read whatever the locale says.
        ::setenv("LANG", "C.UTF-8", 1);
        m_tmp = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
        ::setenv("TMPDIR", m_private.path().c_str(), 1);
    }
    void TearDown() override
    {
        ::setenv("LANG", m_lang.c_str(), 1);
        // An empty saved value is treated as unset, so a TMPDIR that was set but empty comes back
        // unset.
        if (m_tmp.empty()) ::unsetenv("TMPDIR");
        else ::setenv("TMPDIR", m_tmp.c_str(), 1);
    }
    // Draws a CJK line and a Latin line in black on a white 900 × 260 canvas with ImageMagick; the
    // Noto CJK font must be installed.
    void text_image(const std::string& path)
    {
        ASSERT_EQ(test::run_cmd({"convert", "-size", "900x260", "xc:white", "-font",
                                 "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc", "-pointsize", "48", "-fill",
                                 "black", "-annotate", "+30+90", "你好世界 中文识别", "-annotate", "+30+190",
                                 "Quick brown fox", path}).status, 0);
    }
    test::TempDir m_dir, m_private;
    std::string m_lang, m_tmp;
};

TEST_F(Ocr, FindsChineseAndEnglishInImagesAndScannedPdfs)
{
    text_image(m_dir / "scan.png");
    // img2pdf with the default Env turns scan.png into scan-合成.pdf, a PDF with only pixels, which
    // the OCR call then reads alongside the PNG.
    ASSERT_EQ(office("img2pdf", {m_dir / "scan.png"})["done"].size(), 1u);
    json r = office("ocr", {m_dir / "scan.png", m_dir / "scan-合成.pdf"}, "", "", real_env());
    // Each input gives a .txt of the same stem beside it, in input order.
    ASSERT_EQ(r["done"], json::array({m_dir / "scan.txt", m_dir / "scan-合成.txt"})) << r.dump();
    for (const auto& out : r["done"]) {
        const std::string text = test::read_bytes(out);
        EXPECT_NE(text.find("你好世界"), std::string::npos) << text;
        EXPECT_NE(text.find("Quick brown fox"), std::string::npos) << text;
        // rfind at position 0 finds the UTF-8 byte order mark only at the very start; not 0 means
        // the text doesn't begin with one.
        EXPECT_NE(text.rfind("\xEF\xBB\xBF", 0), 0u);
    }
    // OCR must leave nothing in the private TMPDIR.
    EXPECT_TRUE(test::list_dir(m_private.path()).empty());
}

TEST_F(Ocr, ABlankImageFailsAndLeavesTheEmptyTextFile)
{
    test::make_image(m_dir / "blank.png", 400, 300, 0xFFFFFF);
    test::make_image(m_dir / "photo.png", 10, 10);
    json r = office("ocr", {m_dir / "blank.png"}, "", "", real_env());
    EXPECT_EQ(r["failed"], json::array({json::array({"blank.png", "这张图里没认出字（太糊、或者页面是空白）"})}));
    // The text file is kept, empty, even though the input is reported failed.
    EXPECT_TRUE(test::file_exists(m_dir / "blank.txt"));
    EXPECT_TRUE(r["done"].empty());
}

// Encodes a w × h HEVC HEIC filled with the one colour (220, 40, 40). icc is set as the image's
// raw profile and exif is attached to the encoded handle; an empty string adds neither.
void make_heic(const std::string& path, int w, int h, const std::string& exif = "", const std::string& icc = "")
{
    heif_context* ctx = heif_context_alloc();
    heif_encoder* enc = nullptr;
    ASSERT_EQ(heif_context_get_encoder_for_format(ctx, heif_compression_HEVC, &enc).code, heif_error_Ok);
    heif_image* img = nullptr;
    heif_image_create(w, h, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &img);
    heif_image_add_plane(img, heif_channel_interleaved, w, h, 8);
    int stride = 0;
    uint8_t* p = heif_image_get_plane(img, heif_channel_interleaved, &stride);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* px = p + y * stride + 3 * x;
            px[0] = 220, px[1] = 40, px[2] = 40;
        }
    if (!icc.empty()) heif_image_set_raw_color_profile(img, "prof", icc.data(), icc.size());
    heif_image_handle* handle = nullptr;
    ASSERT_EQ(heif_context_encode_image(ctx, img, enc, nullptr, &handle).code, heif_error_Ok);
    // EXIF is attached to the handle that encoding returns, so it can only follow the encode.
    if (!exif.empty()) ASSERT_EQ(heif_context_add_exif_metadata(ctx, handle, exif.data(), static_cast<int>(exif.size())).code, heif_error_Ok);
    ASSERT_EQ(heif_context_write_to_file(ctx, path.c_str()).code, heif_error_Ok);
    heif_image_handle_release(handle);
    heif_image_release(img);
    heif_encoder_release(enc);
    heif_context_free(ctx);
}

TEST(Heic, DecodesToJpegAndSendsCommonFormatsBack)
{
    test::TempDir dir;
    make_heic(dir / "photo.HEIC", 64, 48);
    test::make_image(dir / "photo.png", 10, 10);
    test::write_bytes(dir / "fake.heic", "not an image at all");
    // Only the real HEIC converts: the PNG is sent back as already a common format and the text
    // file fails as damaged data; the uppercase .HEIC still gives a lowercase .jpg.
    json r = office("heic", {dir / "photo.HEIC", dir / "photo.png", dir / "fake.heic"}, "", "", real_env());
    ASSERT_EQ(r["done"], json::array({dir / "photo.jpg"})) << r.dump();
    ASSERT_EQ(r["failed"].size(), 2u);
    EXPECT_EQ(r["failed"][0], json::array({"photo.png", "本来就是通用格式，不用转"}));
    EXPECT_EQ(r["failed"][1], json::array({"fake.heic", "图片数据坏了或不完整"}));
    PIX* jpg = pixRead((dir / "photo.jpg").c_str());
    ASSERT_NE(jpg, nullptr);
    EXPECT_EQ(pixGetWidth(jpg), 64);
    EXPECT_EQ(pixGetHeight(jpg), 48);
    l_int32 r8, g8, b8;
    // (30, 20) lies inside the flat red, so after lossy coding red stays high and green low.
    pixGetRGBPixel(jpg, 30, 20, &r8, &g8, &b8);
    EXPECT_GT(r8, 180);
    EXPECT_LT(g8, 90);
    pixDestroy(&jpg);
    // A failed decode leaves no JPEG.
    EXPECT_FALSE(test::file_exists(dir / "fake.jpg"));
}

// exiftool's view of the tags a photo's owner cares about.
std::string photo_tags(const std::string& path)
{
    // -s -s prints bare tag names and -n numeric values, so lines read like "GPSLatitude:
    // 31.2304".
    return test::run_cmd({"exiftool", "-s", "-s", "-n", "-DateTimeOriginal", "-GPSLatitude", "-GPSLongitude",
                          "-ProfileDescription", "-ImageWidth", "-ImageHeight", path}).out;
}

TEST(Heic, KeepsTheDateThePlaceAndTheColourProfileAsHeifConvertDoes)
{
    test::TempDir dir;
    // The EXIF block of a phone photo: taken at a time and place, stored turned.
    test::make_image(dir / "donor.jpg", 8, 8);
    ASSERT_EQ(test::run_cmd({"exiftool", "-q", "-overwrite_original", "-n", "-DateTimeOriginal=2024:05:06 07:08:09",
                             "-GPSLatitude=31.2304", "-GPSLatitudeRef=N", "-GPSLongitude=121.4737",
                             "-GPSLongitudeRef=E", "-Orientation=6", dir / "donor.jpg"}).status, 0);
    // exiftool -b -EXIF prints the donor's raw EXIF block, which make_heic then embeds as the
    // HEIC's EXIF.
    const std::string exif = test::run_cmd({"exiftool", "-b", "-EXIF", dir / "donor.jpg"}).out;
    // More than 8 bytes means more than a bare TIFF header came out.
    ASSERT_GT(exif.size(), 8u);
    make_heic(dir / "IMG_0001.HEIC", 64, 48, exif, test::adobe_like_icc());
    json r = office("heic", {dir / "IMG_0001.HEIC"}, "", "", real_env());
    ASSERT_EQ(r["done"], json::array({dir / "IMG_0001.jpg"})) << r.dump();
    ASSERT_EQ(test::run_cmd({"heif-convert", "-q", "90", dir / "IMG_0001.HEIC", dir / "peer.jpg"}).status, 0);
    const std::string ours = photo_tags(dir / "IMG_0001.jpg"), peer = photo_tags(dir / "peer.jpg");
    // Every listed tag, image size included, must match heif-convert's JPEG.
    EXPECT_EQ(ours, peer);
    EXPECT_NE(ours.find("DateTimeOriginal: 2024:05:06 07:08:09"), std::string::npos) << ours;
    EXPECT_NE(ours.find("GPSLatitude: 31.2304"), std::string::npos) << ours;
    EXPECT_NE(ours.find("GPSLongitude: 121.4737"), std::string::npos) << ours;
    // heif-convert keeps the 6, so viewers turn a picture the HEIF shows upright; ours says upright.
    EXPECT_EQ(test::run_cmd({"exiftool", "-s3", "-n", "-Orientation", dir / "IMG_0001.jpg"}).out, "1\n");
    EXPECT_NE(ours.find("ProfileDescription: Adobe"), std::string::npos) << ours;
    // The profile is the one the photo carried, byte for byte.
    EXPECT_EQ(test::run_cmd({"exiftool", "-b", "-ICC_Profile", dir / "IMG_0001.jpg"}).out, test::adobe_like_icc());
}

TEST(Heic, EmptyAndDamagedPhotosSayTheSameThing)
{
    test::TempDir dir;
    make_heic(dir / "ok.heic", 32, 32);
    const std::string good = test::read_bytes(dir / "ok.heic");
    test::write_bytes(dir / "empty.heic", "");
    // A zero-byte file and the first half of a good one both fail with one reason and leave no
    // output.
    test::write_bytes(dir / "cut.heic", good.substr(0, good.size() / 2));
    json r = office("heic", {dir / "empty.heic", dir / "cut.heic"}, "", "", real_env());
    const std::string why = "图片数据坏了或不完整";
    EXPECT_EQ(r["failed"], json::array({json::array({"empty.heic", why}), json::array({"cut.heic", why})}));
    EXPECT_EQ(test::list_dir(dir.path()), (std::vector<std::string>{"cut.heic", "empty.heic", "ok.heic"}));
}

TEST(PdfToPptx, OneSlidePerPageAndNoWorkFolderLeft)
{
    test::TempDir dir, tmp;
    Env env = real_env();
    // Env::temp_dir points at tmp, so the nookvale-pptx work folder inside it can be checked
    // afterwards.
    env.temp_dir = tmp.path();
    test::make_text_pdf(dir / "deck.pdf", "d", 5);
    ASSERT_EQ(test::run_cmd({"qpdf", "--encrypt", "pw", "pw", "256", "--", dir / "deck.pdf", dir / "locked.pdf"}).status, 0);
    json r = office("pdf2pptx", {dir / "deck.pdf", dir / "locked.pdf"}, "", "", env);
    ASSERT_EQ(r["done"], json::array({dir / "deck.pptx"})) << r.dump();
    EXPECT_EQ(r["failed"], json::array({json::array({"locked.pdf", "这份 PDF 有密码，得先填密码"})}));
    const auto names = test::zip_names(dir / "deck.pptx");
    // 25 zip entries for five slides, the last being the fifth page's image.
    EXPECT_EQ(names.size(), 25u);
    EXPECT_EQ(names.back(), "ppt/media/image5.png");
    EXPECT_EQ(test::run_cmd({"unzip", "-t", dir / "deck.pptx"}).status, 0);
    // A4 portrait at 1.5: 893 × 1263 pixels, centred on the slide.
    EXPECT_NE(test::zip_entry(dir / "deck.pptx", "ppt/slides/slide1.xml").find("cy=\"6858000\""), std::string::npos);
    // The work folder may remain but must be empty.
    EXPECT_TRUE(test::list_dir(tmp / "nookvale-pptx").empty());
}

} // namespace
} // namespace nv::office
