/*
 * Exercises the office tool's compress command and its scan encoder from end to end. Real manuals
 * are turned into fake scans with pdftoppm, Leptonica noise and img2pdf, or rewritten with qpdf.
 * They then go through office("compress") and are judged on size, validity, kept text, navigation,
 * image encoding and look. Looks are compared by rendering a page of each file at 150 dpi grey and
 * taking ssim of the two images. Readability is checked by tesseract OCR against the source page's
 * long words. The Mixed fixture builds a one-page PDF in SetUp that two tests reuse, and
 * encode_scan and ssim are also tested directly on synthetic Leptonica sheets.
 */
#include <gtest/gtest.h>
#include <leptonica/allheaders.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>

#include "image_similarity.h"
#include "office.h"
#include "scan_pages.h"
#include "support.h"

namespace nv::office {
namespace {

using nlohmann::json;
using test::office;

// Text-only manual read in place from the system's documentation. It is used for the grey and
// black-and-white scans of page 5 and for the vector-text tests, so it must be installed at this
// path.
const std::string kManual = "/usr/share/doc/libtasn1-doc/libtasn1.pdf";
// Manual with screenshots, read in place. It is used for the picture and colour scans of page 4
// and for the intact-colour test, which compares pages 1, 3 and 4.
const std::string kColourManual = "/usr/share/doc/xfig/xfig_ref_en.pdf";


// A page as poppler draws it at 150 dpi in grey.
PixPtr render(const std::string& pdf, int page, const std::string& prefix)
{
    // -singlefile makes pdftoppm write prefix.pgm with no page-number suffix, which is the exact
    // name read back below. -gray forces the 8-bit PGM that ssim compares.
    test::Cmd c = test::run_cmd({"pdftoppm", "-r", "150", "-gray", "-f", std::to_string(page), "-l", std::to_string(page),
                                 "-singlefile", pdf, prefix});
    // A failed render yields null, so page_similarity can report -1 instead of reading a stale or
    // missing file.
    if (c.status != 0) return nullptr;
    return PixPtr(pixRead((prefix + ".pgm").c_str()));
}

// Returns ssim of one page of both files, or -1 when either render fails. Both renders share dir,
// under the distinct prefixes ra and rb, so the second does not overwrite the first.
double page_similarity(const std::string& a, const std::string& b, int page, const test::TempDir& dir)
{
    PixPtr pa = render(a, page, dir / "ra"), pb = render(b, page, dir / "rb");
    if (!pa || !pb) return -1;
    return ssim(pa.get(), pb.get());
}

// A page of a real manual as a scanner gives it: drawn at its resolution, with the sensor's
// noise added, wrapped by img2pdf as the scanner's PDF would hold it.
enum class Store { Grey, BlackAndWhiteInGrey, GreyInColour, Colour };

// One row of the Scanned suite: which page of which manual to fake-scan, at what dpi and pixel
// form, and what the compressed result must look like afterwards.
struct ScanCase {
    const char* name;
    const char* source;
    int page;
    int dpi;
    Store store;
    // A ratio, not a percentage: with 0.05, a 1,000,000-byte scan must come out at 50,000 bytes or
    // fewer.
    double most;          // the output's largest share of the scan
    const char* filter;   // how the page is stored afterwards
    const char* colours;  // in which colour space
};

// Gaussian noise of the given spread on every sample, the same every run.
void add_noise(PIX* pix, double sigma)
{
    // A fixed seed, so every run adds identical noise and the size thresholds of the cases stay
    // reproducible.
    std::mt19937 rng(42);
    std::normal_distribution<double> noise(0, sigma);
    // Rounds the noisy value and clamps it to 0..255. For example, 253 plus a draw of 4.6 gives
    // 258, which is stored as 255.
    auto shake = [&](int v) { return std::clamp(static_cast<int>(std::lround(v + noise(rng))), 0, 255); };
    const l_int32 w = pixGetWidth(pix), h = pixGetHeight(pix), wpl = pixGetWpl(pix);
    for (l_int32 y = 0; y < h; ++y) {
        // Leptonica rows are wpl 32-bit words apart, so row y starts y*wpl words into the data.
        l_uint32* line = pixGetData(pix) + y * wpl;
        for (l_int32 x = 0; x < w; ++x) {
            // An 8-bit pix has one byte per sample. Any other depth is handled as packed 32-bit
            // RGB, with each channel shaken separately and alpha left out.
            if (pixGetDepth(pix) == 8) {
                SET_DATA_BYTE(line, x, shake(GET_DATA_BYTE(line, x)));
            } else {
                l_int32 r, g, b;
                extractRGBValues(line[x], &r, &g, &b);
                composeRGBPixel(shake(r), shake(g), shake(b), &line[x]);
            }
        }
    }
}

// Builds the fake scan PDF for one case in dir and returns its path, or an empty string when any
// step fails. The test asserts on that emptiness.
std::string scan(const ScanCase& c, const test::TempDir& dir)
{
    std::vector<std::string> argv{"pdftoppm", "-r", std::to_string(c.dpi), "-f", std::to_string(c.page), "-l",
                                  std::to_string(c.page), "-singlefile"};
    // Colour renders as PNG, black-and-white as a 1-bit PBM and the grey stores as 8-bit PGM. The
    // file name chosen below must match the format picked here.
    argv.push_back(c.store == Store::Colour ? "-png" : c.store == Store::BlackAndWhiteInGrey ? "-mono" : "-gray");
    argv.insert(argv.end(), {c.source, dir / "page"});
    if (test::run_cmd(argv).status != 0) return "";
    const char* drawn = c.store == Store::Colour ? "page.png" : c.store == Store::BlackAndWhiteInGrey ? "page.pbm" : "page.pgm";
    PixPtr page(pixRead((dir / drawn).c_str()));
    if (!page) return "";
    // Brings the render to the depth a scanner would deliver. The grey stores become 8-bit, so a
    // 1-bit PBM turns into pure 0 and 255 grey. Both colour stores become 32-bit RGB, so
    // GreyInColour carries grey content in RGB pixels.
    page.reset(c.store == Store::Grey || c.store == Store::BlackAndWhiteInGrey ? pixConvertTo8(page.get(), 0)
                                                                                : pixConvertTo32(page.get()));
    // Sigma 5 noise gives the flat paper the grain a real sensor shows, so compress cannot rely on
    // perfectly uniform areas.
    add_noise(page.get(), 5);
    // Colour scanners hand over JPEG, grey ones lossless pixels.
    const bool jpeg = c.store == Store::Colour || c.store == Store::GreyInColour;
    const std::string image = dir / (jpeg ? "scan.jpg" : "scan.png");
    // JPEG at quality 90 without progressive mode, or lossless PNG. Both Leptonica writers return
    // 0 on success.
    if ((jpeg ? pixWriteJpeg(image.c_str(), page.get(), 90, 0) : pixWrite(image.c_str(), page.get(), IFF_PNG)) != 0) return "";
    const std::string pdf = dir / (std::string(c.name) + ".pdf");
    // --imgsize takes the scan's dpi, so the PDF page gets the source page's physical size rather
    // than one derived from pixel counts alone.
    if (test::run_cmd({"img2pdf", "--imgsize", std::to_string(c.dpi) + "dpi", image, "-o", pdf}).status != 0) return "";
    return pdf;
}

// Longer words of the page's own text that OCR of the file's first page finds.
std::size_t words_read(const std::string& pdf, const std::set<std::string>& words, const test::TempDir& dir)
{
    // Renders page 1 at 300 dpi, twice the similarity render, so tesseract has enough pixels per
    // glyph. The 300 dpi render also decides how well a downsampled result reads.
    if (test::run_cmd({"pdftoppm", "-r", "300", "-gray", "-f", "1", "-l", "1", "-singlefile", pdf, dir / "ocr"}).status != 0) return 0;
    std::string text = test::run_cmd({"tesseract", dir / "ocr.pgm", "-", "-l", "eng"}).out;
    // Lower-cased to match long_words, which stores its words lower-cased as well.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char ch) { return std::tolower(ch); });
    // Counts substring hits, so a word still counts when OCR glues it to its neighbours or to
    // punctuation.
    return std::count_if(words.begin(), words.end(), [&](const std::string& w) { return text.find(w) != std::string::npos; });
}

// Collects the distinct words of six or more letters, lower-cased. Any non-letter ends a word, so
// "re-encode" yields only "encode" and digits split words too.
std::set<std::string> long_words(const std::string& text)
{
    std::set<std::string> out;
    std::string word;
    // The appended space flushes a word that ends the text, which would otherwise never reach the
    // size check.
    for (char ch : text + " ") {
        if (std::isalpha(static_cast<unsigned char>(ch))) {
            word.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(ch))));
        } else {
            if (word.size() >= 6) out.insert(word);
            word.clear();
        }
    }
    return out;
}

class Scanned : public ::testing::TestWithParam<ScanCase> {};

TEST_P(Scanned, ShrinksTheSheetAndKeepsItReadable)
{
    const ScanCase& c = GetParam();
    test::TempDir dir;
    // Each case scans its page afresh into its own temp dir, so the outputs of different cases
    // never meet.
    const std::string in = scan(c, dir);
    ASSERT_FALSE(in.empty());
    json r = office("compress", {in});
    // The test expects the output next to the input, with a fixed suffix added to the stem of the
    // case's name.
    const std::string out = dir / (std::string(c.name) + "-压缩.pdf");
    ASSERT_EQ(r["done"], json::array({out})) << r.dump();
    EXPECT_TRUE(test::qpdf_check(out));
    const auto before = test::read_bytes(in).size(), after = test::read_bytes(out).size();
    // Size bound from the case's ratio. The message prints both byte counts, so a failing case
    // shows how far off it is.
    EXPECT_LE(after, before * c.most) << c.name << ": " << before << " -> " << after;
    // Printed even on success, so the achieved ratios show up in the test log.
    std::printf("[ %s ] %zu -> %zu bytes (%.1f %%)\n", c.name, before, after, 100.0 * after / before);

    QPDF pdf;
    pdf.processFile(out.c_str());
    // The img2pdf scan holds a single image on page 1, and the result must still reference exactly
    // one XObject there.
    auto xobjects = QPDFPageDocumentHelper(pdf).getAllPages().at(0).getObjectHandle().getKey("/Resources").getKey("/XObject");
    ASSERT_EQ(xobjects.getKeys().size(), 1u);
    auto image = xobjects.getKey(*xobjects.getKeys().begin()).getDict();
    // The filter and colour-space names record how compress chose to store the sheet, for example
    // fax coding for grey type and DCT for pictures.
    EXPECT_TRUE(image.getKey("/Filter").isNameAndEquals(c.filter)) << image.getKey("/Filter").unparse();
    EXPECT_TRUE(image.getKey("/ColorSpace").isNameAndEquals(c.colours)) << image.getKey("/ColorSpace").unparse();

    // OCR reads the page's words from the result as well as from the scan.
    const auto words = long_words(test::pdf_text(c.source, c.page, c.page));
    // Both files are OCRed in the same way, so the comparison isolates what compress changed.
    const std::size_t from_scan = words_read(in, words, dir), from_result = words_read(out, words, dir);
    // The scan itself must be readable. With 50 words, at least 40 must be found, by integer
    // arithmetic 50*8/10 = 40.
    EXPECT_GE(from_scan, words.size() * 8 / 10) << c.name;
    // The result may lose at most one word that the scan gave. With 40 from the scan, 39 passes
    // and 38 fails.
    EXPECT_GE(from_result + 1, from_scan) << c.name << ": " << words.size() << " words, the scan gives " << from_scan;
}

// Test names come from each row's name field through the lambda at the end. The picture rows
// expect JPEG, and the GreyInColour row expects grey content stored in RGB to end up as
// DeviceGray.
INSTANTIATE_TEST_SUITE_P(Pages, Scanned, ::testing::Values(
    // Type smoothed by the scanner, in grey: black and white at heart.
    ScanCase{"text_grey", kManual.c_str(), 5, 200, Store::Grey, 0.05, "/CCITTFaxDecode", "/DeviceGray"},
    ScanCase{"bitonal_grey", kManual.c_str(), 5, 300, Store::BlackAndWhiteInGrey, 0.05, "/CCITTFaxDecode", "/DeviceGray"},
    // A page with screenshots keeps its greys, and its colours where it has them.
    ScanCase{"pictures_grey", kColourManual.c_str(), 4, 300, Store::Grey, 0.1, "/DCTDecode", "/DeviceGray"},
    ScanCase{"grey_in_colour", kColourManual.c_str(), 4, 300, Store::GreyInColour, 0.3, "/DCTDecode", "/DeviceGray"},
    ScanCase{"colour", kColourManual.c_str(), 4, 200, Store::Colour, 0.3, "/DCTDecode", "/DeviceRGB"}),
    [](const auto& info) { return std::string(info.param.name); });

// Both outcomes are accepted for the already compact vector manual. One is a refusal with the
// compact message and no file written. The other is a smaller file with identical text and a
// near-identical first page.
TEST(Compress, LeavesVectorTextAlone)
{
    test::TempDir dir;
    const std::string in = dir / "manual.pdf";
    test::write_bytes(in, test::read_bytes(kManual));
    json r = office("compress", {in});
    if (r["done"].empty()) {
        EXPECT_EQ(r["failed"], json::array({json::array({"manual.pdf", "这份本来就很紧凑，压不小"})}));
        // On refusal, the input must be the only file in the directory: nothing partial is left
        // behind.
        EXPECT_EQ(test::list_dir(dir.path()), std::vector<std::string>{"manual.pdf"});
        return;
    }
    const std::string out = r["done"][0];
    EXPECT_TRUE(test::qpdf_check(out));
    EXPECT_LT(test::read_bytes(out).size(), test::read_bytes(in).size());
    EXPECT_EQ(test::pdf_text(out), test::pdf_text(in));
    // 0.999 allows little beyond rendering noise, since vector text should come out unchanged.
    EXPECT_GE(page_similarity(in, out, 1, dir), 0.999);
}

// What a reader navigates by: the outline (titles and the pages they go to), the page labels,
// and each page's links with where they go.
json navigation(const std::string& pdf)
{
    // qpdf's JSON output, limited to the three keys this function reads.
    test::Cmd c = test::run_cmd({"qpdf", "--json", "--json-key=outlines", "--json-key=pagelabels", "--json-key=pages", pdf});
    // Parsed with exceptions turned off (allow_exceptions is false), so bad output does not throw
    // here.
    json j = json::parse(c.out, nullptr, false);
    // labels keeps qpdf's page-label JSON as it is. outline and links are flat lists filled below.
    json out{{"labels", j.value("pagelabels", json())}, {"outline", json::array()}, {"links", json::array()}};
    // Walks the outline depth first, parents before their kids. Each entry is a [title, 1-based
    // destination page] pair, so two outlines compare equal only with the same titles in the same
    // order.
    std::function<void(const json&)> walk = [&](const json& items) {
        for (const auto& o : items) {
            out["outline"].push_back({o.value("title", ""), o.value("destpageposfrom1", json())});
            walk(o.value("kids", json::array()));
        }
    };
    walk(j.value("outlines", json::array()));
    QPDF q;
    q.processFile(pdf.c_str());
    for (auto& page : QPDFPageDocumentHelper(q).getAllPages())
        for (auto& a : page.getAnnotations("/Link")) {
            auto action = a.getObjectHandle().getKey("/A");
            // A link records its action's URI when it has an /A dictionary, and otherwise its
            // /Dest as text.
            out["links"].push_back(action.isDictionary() ? action.getKey("/URI").unparse() : a.getObjectHandle().getKey("/Dest").unparse());
        }
    return out;
}

// A text manual whose streams were stored raw: compressed, it keeps its text and everything a
// reader navigates by.
TEST(Compress, KeepsATextManualsOutlineLabelsAndLinks)
{
    test::TempDir dir;
    const std::string in = dir / "manual.pdf";
    // Rewriting with uncompressed streams and no object streams inflates the manual, giving
    // compress real savings to find.
    ASSERT_EQ(test::run_cmd({"qpdf", "--stream-data=uncompress", "--object-streams=disable", kManual, in}).status, 0);
    json r = office("compress", {in});
    const std::string out = dir / "manual-压缩.pdf";
    ASSERT_EQ(r["done"], json::array({out})) << r.dump();
    EXPECT_TRUE(test::qpdf_check(out));
    // Must come to under 60 % of the inflated input.
    EXPECT_LT(test::read_bytes(out).size(), test::read_bytes(in).size() * 0.6);
    EXPECT_EQ(test::pdf_text(out), test::pdf_text(in));
    const json before = navigation(in), after = navigation(out);
    // Guards that the fixture really has an outline and page labels, so the equality checks below
    // are not passing on empty values.
    EXPECT_FALSE(before["outline"].empty());
    EXPECT_FALSE(before["labels"].empty());
    EXPECT_EQ(after["outline"], before["outline"]);
    EXPECT_EQ(after["labels"], before["labels"]);
    // Links are compared by count only.
    EXPECT_EQ(after["links"].size(), before["links"].size());
}

// An output must save at least 5 %; one that saves less is not written and the file is called
// compact. The fixture is a compact manual with raw filler that deflates to almost nothing.
struct FillerCase {
    const char* name;
    double filler;  // share of the manual's size
    // Whether compress is expected to write an output for this amount of filler.
    bool written;
};

class Saving : public ::testing::TestWithParam<FillerCase> {};

TEST_P(Saving, WritesOnlyWhatSavesEnough)
{
    const FillerCase& c = GetParam();
    test::TempDir dir;
    const std::string in = dir / "manual.pdf";
    {
        QPDF pdf;
        pdf.processFile(kManual.c_str());
        // The filler size is a share of the original file. For example, 0.08 of a 500,000-byte
        // manual is 40,000 raw 'x' bytes.
        const auto size = test::read_bytes(kManual).size();
        if (c.filler > 0) {
            auto filler = QPDFObjectHandle::newStream(&pdf, std::string(static_cast<size_t>(size * c.filler), 'x'));
            // Hung off the catalog under an unused key, so the filler is kept in the file but
            // never drawn.
            pdf.getRoot().replaceKey("/Filler", filler);
        }
        QPDFWriter w(pdf, in.c_str());
        // No compression, no decoding and object streams preserved: the filler stays raw, and the
        // rest of the manual keeps its original encoding and size.
        w.setCompressStreams(false);
        w.setDecodeLevel(qpdf_dl_none);
        w.setObjectStreamMode(qpdf_o_preserve);
        w.write();
    }
    json r = office("compress", {in});
    if (c.written) {
        ASSERT_EQ(r["done"], json::array({dir / "manual-压缩.pdf"})) << r.dump();
        // The written file must save more than 5 % of the padded input.
        EXPECT_LT(test::read_bytes(dir / "manual-压缩.pdf").size(), test::read_bytes(in).size() * 0.95);
    } else {
        EXPECT_EQ(r["done"], json::array()) << r.dump();
        EXPECT_EQ(r["failed"], json::array({json::array({"manual.pdf", "这份本来就很紧凑，压不小"})}));
        EXPECT_EQ(test::list_dir(dir.path()), std::vector<std::string>{"manual.pdf"});
    }
}

// The rows expect no output with no filler or 3 % filler, and an output with 8 % filler, around
// the 5 % saving bar.
INSTANTIATE_TEST_SUITE_P(Filler, Saving, ::testing::Values(
    FillerCase{"none", 0, false}, FillerCase{"three_percent", 0.03, false}, FillerCase{"eight_percent", 0.08, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A real manual with screenshots, indexed and inline images: whatever changes, every page
// checks clean and looks the same.
TEST(Compress, KeepsARealColourManualIntact)
{
    test::TempDir dir;
    const std::string in = dir / "ref.pdf";
    test::write_bytes(in, test::read_bytes(kColourManual));
    // The picture manual is expected to shrink rather than be refused as compact.
    json r = office("compress", {in});
    ASSERT_EQ(r["done"], json::array({dir / "ref-压缩.pdf"})) << r.dump();
    const std::string out = r["done"][0];
    EXPECT_TRUE(test::qpdf_check(out));
    EXPECT_EQ(test::pdf_pages(out), test::pdf_pages(in));
    // Pages 1, 3 and 4 are compared. 0.95 leaves room for the recompression of their pictures.
    for (int page : {1, 3, 4}) EXPECT_GE(page_similarity(in, out, page, dir), 0.95) << "page " << page;
}

// A hand-made page with what must survive: one photo drawn twice at different sizes (once
// through a form), a photo with a soft mask, CMYK and indexed pictures, an inline image.
class Mixed : public ::testing::Test {
protected:
    // A deterministic smooth pattern of w*h*comps bytes, interleaved per pixel. The seed and the
    // component index shift the phase, so each image and each channel differs. Values are clamped
    // to 0..255 before rounding into a byte.
    static std::string photo(unsigned w, unsigned h, unsigned comps, unsigned seed)
    {
        std::string s;
        for (unsigned y = 0; y < h; ++y)
            for (unsigned x = 0; x < w; ++x)
                for (unsigned c = 0; c < comps; ++c) {
                    const double v = 128 + 70 * std::sin((x + 7.0 * c + seed) / 23.0) * std::cos((y + 3.0 * seed) / 17.0) +
                                     20 * std::sin((x * y) / 900.0);
                    s.push_back(static_cast<char>(std::lround(std::max(0.0, std::min(255.0, v)))));
                }
        return s;
    }
    // Wraps raw samples in an unfiltered image XObject stream. cs is parsed as PDF syntax, so it
    // can be a name or an array such as an indexed space.
    QPDFObjectHandle image(QPDF& pdf, unsigned w, unsigned h, const std::string& cs, unsigned bpc, const std::string& data)
    {
        auto img = QPDFObjectHandle::newStream(&pdf, data);
        auto d = img.getDict();
        d.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
        d.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
        d.replaceKey("/Width", QPDFObjectHandle::newInteger(w));
        d.replaceKey("/Height", QPDFObjectHandle::newInteger(h));
        d.replaceKey("/ColorSpace", QPDFObjectHandle::parse(cs));
        d.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(bpc));
        return img;
    }

    void SetUp() override
    {
        QPDF pdf;
        pdf.emptyPDF();
        // 600 px drawn 2 in wide on the page (300 ppi) and 1 in wide in the form (600 ppi).
        auto shared = image(pdf, 600, 600, "/DeviceGray", 8, photo(600, 600, 1, 1));
        auto rgb = image(pdf, 450, 300, "/DeviceRGB", 8, photo(450, 300, 3, 2));
        // The mask has the photo's size but its own pattern (seed 3), so the test can tell its
        // samples from the photo's.
        rgb.getDict().replaceKey("/SMask", image(pdf, 450, 300, "/DeviceGray", 8, photo(450, 300, 1, 3)));
        auto cmyk = image(pdf, 300, 300, "/DeviceCMYK", 8, photo(300, 300, 4, 4));
        std::string indices;
        // Index values 0..3 in stripes: i/7 steps every 7 pixels and i/2100 every 7 rows of 300,
        // taken modulo 4 to stay within the palette.
        for (unsigned i = 0; i < 300 * 300; ++i) indices.push_back(static_cast<char>((i / 7 + i / 2100) % 4));
        // hival 3 gives four palette entries, matching the index range above.
        auto indexed = image(pdf, 300, 300, "[/Indexed /DeviceRGB 3 <FF000000FF000000FFFFFF00>]", 8, indices);
        // The form draws /S as a 72-unit (1 in) square, and its /Matrix places it at 400,650 on
        // the page.
        auto form = QPDFObjectHandle::newStream(&pdf, "q 72 0 0 72 0 0 cm /S Do Q\n");
        form.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
        form.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
        form.getDict().replaceKey("/BBox", QPDFObjectHandle::parse("[0 0 72 72]"));
        form.getDict().replaceKey("/Matrix", QPDFObjectHandle::parse("[1 0 0 1 400 650]"));
        auto form_res = QPDFObjectHandle::newDictionary();
        auto form_x = QPDFObjectHandle::newDictionary();
        form_x.replaceKey("/S", shared);
        form_res.replaceKey("/XObject", form_x);
        form.getDict().replaceKey("/Resources", form_res);
        // The page draws /S at 144 units (2 in), the RGB photo at 108 x 72, and the CMYK and
        // indexed images at 72. It then draws the form, and finally a 4 x 4 8-bit grey inline
        // image whose 16 literal bytes are its samples.
        const std::string contents =
            "q 144 0 0 144 36 600 cm /S Do Q\n"
            "q 108 0 0 72 36 450 cm /P Do Q\n"
            "q 72 0 0 72 200 450 cm /C Do Q\n"
            "q 72 0 0 72 300 450 cm /I Do Q\n"
            "/F Do\n"
            "q 40 0 0 40 36 380 cm BI /W 4 /H 4 /CS /G /BPC 8 ID 0123456789abcdef EI Q\n";
        auto page = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 612 792] >>"));
        auto xobjects = QPDFObjectHandle::newDictionary();
        xobjects.replaceKey("/S", shared);
        xobjects.replaceKey("/P", rgb);
        xobjects.replaceKey("/C", cmyk);
        xobjects.replaceKey("/I", indexed);
        xobjects.replaceKey("/F", form);
        auto res = QPDFObjectHandle::newDictionary();
        res.replaceKey("/XObject", xobjects);
        page.replaceKey("/Resources", res);
        page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, contents));
        // Added as the document's only page.
        QPDFPageDocumentHelper(pdf).addPage(QPDFPageObjectHelper(page), false);
        m_in = m_dir / "mixed.pdf";
        QPDFWriter w(pdf, m_in.c_str());
        w.setCompressStreams(true);
        w.write();
    }

    // Each test gets its own fixture file in its own directory, so outputs from one test never
    // affect another.
    test::TempDir m_dir;
    std::string m_in;
};

TEST_F(Mixed, RecompressesWhatItCanAndKeepsTheRest)
{
    json r = office("compress", {m_in});
    const std::string out = m_dir / "mixed-压缩.pdf";
    ASSERT_EQ(r["done"], json::array({out})) << r.dump();
    EXPECT_TRUE(test::qpdf_check(out));
    EXPECT_GE(page_similarity(m_in, out, 1, m_dir), 0.95);

    QPDF before, after;
    before.processFile(m_in.c_str());
    after.processFile(out.c_str());
    auto xobjects = [](QPDF& q) { return QPDFPageDocumentHelper(q).getAllPages().at(0).getObjectHandle().getKey("/Resources").getKey("/XObject"); };
    auto old_x = xobjects(before), new_x = xobjects(after);
    // The shared photo goes down to 150 ppi at its larger size (2 in), not its smaller one.
    auto shared = new_x.getKey("/S").getDict();
    // 600 px shown over 2 in is 300 ppi, and 150 ppi there gives 300 px. Sizing by the 1 in form
    // use would have given 150 px instead.
    EXPECT_EQ(shared.getKey("/Width").getIntValue(), 300);
    EXPECT_TRUE(shared.getKey("/Filter").isNameAndEquals("/DCTDecode"));
    // The form's /S must still be the same object as the page's /S, so the photo is stored once
    // after re-encoding.
    EXPECT_EQ(new_x.getKey("/F").getDict().getKey("/Resources").getKey("/XObject").getKey("/S").getObjGen(),
              new_x.getKey("/S").getObjGen());
    // The masked photo is re-encoded and still masked by the very same samples.
    auto photo = new_x.getKey("/P").getDict();
    EXPECT_TRUE(photo.getKey("/Filter").isNameAndEquals("/DCTDecode"));
    ASSERT_TRUE(photo.getKey("/SMask").isStream());
    // Compares fully decoded samples, so a change of filter alone still counts as the same data.
    auto same_samples = [](QPDFObjectHandle a, QPDFObjectHandle b) {
        auto da = a.getStreamData(qpdf_dl_all), db = b.getStreamData(qpdf_dl_all);
        return std::string(reinterpret_cast<char*>(da->getBuffer()), da->getSize()) ==
               std::string(reinterpret_cast<char*>(db->getBuffer()), db->getSize());
    };
    EXPECT_TRUE(same_samples(photo.getKey("/SMask"), old_x.getKey("/P").getDict().getKey("/SMask")));
    // CMYK and indexed pictures keep their colour space and every sample.
    for (const char* key : {"/C", "/I"}) {
        // Sample equality after full decoding, so any lossy recompression of these images would
        // fail.
        EXPECT_TRUE(same_samples(new_x.getKey(key), old_x.getKey(key))) << key;
        EXPECT_EQ(new_x.getKey(key).getDict().getKey("/ColorSpace").unparse(),
                  old_x.getKey(key).getDict().getKey("/ColorSpace").unparse()) << key;
    }
    // The inline image is still in the page's contents.
    auto contents = QPDFPageDocumentHelper(after).getAllPages().at(0).getObjectHandle().getKey("/Contents").getStreamData();
    // Only the presence of BI in the decoded contents is checked.
    EXPECT_NE(std::string(reinterpret_cast<char*>(contents->getBuffer()), contents->getSize()).find("BI"), std::string::npos);
}

TEST_F(Mixed, ReportsEveryPageAndStopsWhenCancelled)
{
    std::vector<std::size_t> pages;
    Env env{NV_BIN_DIR};
    // With no gap, the callback is expected to see every page's report.
    env.page_report_gap = std::chrono::milliseconds(0);
    json r = run(Request{"compress", {m_in}, std::nullopt, std::nullopt}, env,
                 [&](std::size_t, std::size_t, const std::string&, std::size_t p, std::size_t n) {
                     // Packs the page and the page count as p*10+n, so page 1 of 1 becomes 11.
                     // Calls with a count of 0 are ignored.
                     if (n) pages.push_back(p * 10 + n);
                 });
    // Exactly one report, for page 1 of 1, is expected from the one-page file.
    EXPECT_EQ(pages, std::vector<std::size_t>{11}) << r.dump();
    ASSERT_EQ(r["done"].size(), 1u) << r.dump();
    // Cancelled at its page: nothing is written, and the file is listed as left.
    test::TempDir dir;
    const std::string in = dir / "mixed.pdf";
    test::write_bytes(in, test::read_bytes(m_in));
    // Works on a fresh copy in a new dir, since the first run already wrote its output next to
    // m_in.
    r = run(Request{"compress", {in}, std::nullopt, std::nullopt}, env,
            [&](std::size_t, std::size_t, const std::string&, std::size_t p, std::size_t) {
                // Cancels from inside the progress callback as soon as page 1 is reported.
                if (p == 1) cancel_runs();
            });
    EXPECT_EQ(r["cancelled"], json::array({"mixed.pdf"})) << r.dump();
    // The cancelled run must leave only the input in its directory.
    EXPECT_EQ(test::list_dir(dir.path()), std::vector<std::string>{"mixed.pdf"});
}

// What encode_scan makes of a sheet, by its content: drawn pictures with the scanner's noise.
struct SheetCase {
    const char* name;
    std::function<void(PIX*)> draw;  // on a 32-bit white sheet of 600 x 800
    bool grey;                       // stored with one component
    bool bits;                       // as black and white
    bool paper = true;               // mostly paper, whose grain goes
};

class Sheet : public ::testing::TestWithParam<SheetCase> {};

// Paints an RGB rectangle at pixel coordinates measured from the top left.
void fill(PIX* pix, int x, int y, int w, int h, int r, int g, int b)
{
    l_uint32 px;
    composeRGBPixel(r, g, b, &px);
    pixSetInRectArbitrary(pix, boxCreate(x, y, w, h), px);
}

TEST_P(Sheet, IsStoredByItsContent)
{
    const SheetCase& c = GetParam();
    PixPtr sheet(pixCreate(600, 800, 32));
    // Off-white paper, which the encoder is expected to lift to white; the check at the end tests
    // this.
    pixSetAllArbitrary(sheet.get(), 0xF0F0F000);
    c.draw(sheet.get());
    add_noise(sheet.get(), 5);
    // Encoded as a 300 ppi sheet, so the 600 px width is 2 in.
    ScanImage out = encode_scan(sheet.get(), 300);
    EXPECT_EQ(out.grey, c.grey);
    EXPECT_EQ(out.bits != nullptr, c.bits);
    if (c.bits) {
        EXPECT_EQ(out.width, 600);  // black and white keeps its 300 ppi
    } else {
        EXPECT_EQ(out.width, 300);  // the rest comes down to 150 ppi
        // Decodes the JPEG back to check its component count: 8-bit means grey, 32-bit means
        // colour.
        PixPtr back(pixReadMemJpeg(reinterpret_cast<const l_uint8*>(out.jpeg.data()), out.jpeg.size(), 0, 1, nullptr, 0));
        ASSERT_TRUE(back);
        EXPECT_EQ(pixGetDepth(back.get()), c.grey ? 8 : 32);
        if (!c.paper) return;
        // The paper's grain is cleared to white.
        l_uint32 paper = 0;
        // Pixel 290,10 lies above the first type line and outside every drawn area of the cases
        // whose paper is checked.
        pixGetPixel(back.get(), 290, 10, &paper);
        // Grey reads the sample directly. For RGB, the top byte is red, so 250 or more means
        // near-white.
        EXPECT_GE(c.grey ? static_cast<int>(paper) : static_cast<int>(paper >> 24), 250);
    }
}

// The type sheet must be grey and bilevel, and the photos grey JPEG. The mostly dark night sheet
// has no paper to check. Type with a red stamp must stay colour.
INSTANTIATE_TEST_SUITE_P(Kinds, Sheet, ::testing::Values(
    SheetCase{"type", [](PIX* p) { for (int y = 50; y < 700; y += 30) fill(p, 40, y, 500, 8, 10, 10, 10); }, true, true},
    SheetCase{"grey_photo", [](PIX* p) { for (int x = 0; x < 400; ++x) fill(p, 100 + x, 100, 1, 300, 60 + x / 3, 60 + x / 3, 60 + x / 3); }, true, false},
    SheetCase{"night_photo", [](PIX* p) { fill(p, 0, 0, 600, 800, 30, 30, 40); fill(p, 100, 100, 50, 50, 200, 200, 200); }, true, false, false},
    SheetCase{"red_stamp", [](PIX* p) {
        for (int y = 50; y < 700; y += 30) fill(p, 40, y, 500, 8, 10, 10, 10);
        fill(p, 400, 600, 120, 120, 200, 30, 30);
    }, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Similarity, FallsWithLostStructure)
{
    PixPtr a(pixCreate(64, 64, 8));
    // A diagonal ramp that wraps at 256, giving sharp edges for the blur to soften.
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) pixSetPixel(a.get(), x, y, (x * 4 + y * 2) % 256);
    // Block convolution with half-widths 2 averages 5 x 5 blocks, keeping the ramp but losing
    // detail. The expected ssim therefore lies between 0.3 and 0.99.
    PixPtr blurred(pixBlockconv(a.get(), 2, 2));
    PixPtr other(pixCreate(32, 32, 8));
    EXPECT_DOUBLE_EQ(ssim(a.get(), a.get()), 1.0);
    const double s = ssim(a.get(), blurred.get());
    EXPECT_LT(s, 0.99);
    EXPECT_GT(s, 0.3);
    // Images of different sizes are expected to give -1.
    EXPECT_EQ(ssim(a.get(), other.get()), -1);
}

// A scan whose dictionary gives another size than its JPEG stream holds: what gets decoded and
// allocated is the stream's size, so the picture is left as it is.
TEST(Compress, LeavesAJpegScanAloneWhenItsStreamIsNotTheSizeItsPageSays)
{
    test::TempDir dir;
    // 1600 x 1200 px at 200 dpi is an 8 x 6 in page. The dictionary is then told 400 x 300.
    PixPtr page(pixCreate(1600, 1200, 32));
    pixSetAllArbitrary(page.get(), 0xf0f0f000);
    add_noise(page.get(), 5);
    const std::string jpg = dir / "scan.jpg", made = dir / "made.pdf", in = dir / "scan.pdf";
    ASSERT_EQ(pixWriteJpeg(jpg.c_str(), page.get(), 90, 0), 0);
    ASSERT_EQ(test::run_cmd({"img2pdf", "--imgsize", "200dpi", jpg, "-o", made}).status, 0);
    {
        QPDF pdf;
        pdf.processFile(made.c_str());
        auto xobjects = QPDFPageDocumentHelper(pdf).getAllPages().at(0).getObjectHandle().getKey("/Resources").getKey("/XObject");
        auto image = xobjects.getKey(*xobjects.getKeys().begin()).getDict();
        image.replaceKey("/Width", QPDFObjectHandle::newInteger(400));
        image.replaceKey("/Height", QPDFObjectHandle::newInteger(300));
        QPDFWriter w(pdf, in.c_str());
        // Written with default settings, so only the two size keys change.
        w.write();
    }
    json r = office("compress", {in});
    // Expected refusal as compact, with no output: the stream decodes at 1600 x 1200, not at the
    // size the dictionary gives.
    EXPECT_EQ(r["done"], json::array()) << r.dump();
    EXPECT_EQ(r["failed"], json::array({json::array({"scan.pdf", "这份本来就很紧凑，压不小"})})) << r.dump();
}

} // namespace
} // namespace nv::office
