#include <gtest/gtest.h>
#include <leptonica/allheaders.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "image_similarity.h"
#include "office.h"
#include "support.h"

namespace nv::office {
namespace {

using nlohmann::json;
using test::office;

const std::string kManual = "/usr/share/doc/libtasn1-doc/libtasn1.pdf";
const std::string kColourManual = "/usr/share/doc/xfig/xfig_ref_en.pdf";

struct PixFree {
    void operator()(PIX* p) const { pixDestroy(&p); }
};
using PixPtr = std::unique_ptr<PIX, PixFree>;

// A page as poppler draws it at 150 dpi in grey.
PixPtr render(const std::string& pdf, int page, const std::string& prefix)
{
    test::Cmd c = test::run_cmd({"pdftoppm", "-r", "150", "-gray", "-f", std::to_string(page), "-l", std::to_string(page),
                                 "-singlefile", pdf, prefix});
    if (c.status != 0) return nullptr;
    return PixPtr(pixRead((prefix + ".pgm").c_str()));
}

double page_similarity(const std::string& a, const std::string& b, int page, const test::TempDir& dir)
{
    PixPtr pa = render(a, page, dir / "ra"), pb = render(b, page, dir / "rb");
    if (!pa || !pb) return -1;
    return ssim(pa.get(), pb.get());
}

// A page of a real manual scanned at 300 dpi, the way a scanner's PDF holds it.
struct ScanCase {
    const char* name;
    const char* source;
    int page;
    std::vector<const char*> pdftoppm;  // how the scan comes out
    const char* image;                  // the page image pdftoppm writes
    const char* prepare;                // an ImageMagick step before wrapping, or ""
    double most = 0.5;                  // the output's largest share of the input
};

class Scanned : public ::testing::TestWithParam<ScanCase> {};

TEST_P(Scanned, HalvesTheFileAndKeepsThePageLooking)
{
    const ScanCase& c = GetParam();
    test::TempDir dir;
    std::vector<std::string> argv{"pdftoppm", "-r", "300", "-f", std::to_string(c.page), "-l", std::to_string(c.page),
                                  "-singlefile"};
    for (const char* a : c.pdftoppm) argv.push_back(a);
    argv.insert(argv.end(), {c.source, dir / "scan"});
    ASSERT_EQ(test::run_cmd(argv).status, 0);
    std::string image = dir / c.image;
    if (*c.prepare) {
        const std::string png = dir / "scan-prepared.png";
        std::vector<std::string> conv{"convert", image};
        std::string step = c.prepare;
        for (size_t at = 0; at != std::string::npos;) {
            const size_t next = step.find(' ', at);
            conv.push_back(step.substr(at, next == std::string::npos ? next : next - at));
            at = next == std::string::npos ? next : next + 1;
        }
        conv.push_back(png);
        ASSERT_EQ(test::run_cmd(conv).status, 0);
        image = png;
    }
    const std::string in = dir / (std::string(c.name) + ".pdf");
    ASSERT_EQ(test::run_cmd({"img2pdf", "--imgsize", "300dpi", image, "-o", in}).status, 0);

    json r = office("compress", {in});
    const std::string out = dir / (std::string(c.name) + "-压缩.pdf");
    ASSERT_EQ(r["done"], json::array({out})) << r.dump();
    EXPECT_TRUE(test::qpdf_check(out));
    const auto before = test::read_bytes(in).size(), after = test::read_bytes(out).size();
    EXPECT_LE(after, before * c.most) << c.name << ": " << before << " -> " << after;
    EXPECT_GE(page_similarity(in, out, 1, dir), 0.95) << c.name;
    std::printf("[ %s ] %zu -> %zu bytes (%.1f %%)\n", c.name, before, after, 100.0 * after / before);
}

INSTANTIATE_TEST_SUITE_P(Pages, Scanned, ::testing::Values(
    ScanCase{"grey", kManual.c_str(), 5, {"-gray", "-png"}, "scan.png", ""},
    ScanCase{"colour", kColourManual.c_str(), 3, {"-jpeg", "-jpegopt", "quality=92"}, "scan.jpg", ""},
    // A black-and-white scan stored in 8-bit grey, and one stored as 1-bit pixels deflated.
    ScanCase{"bitonal", kManual.c_str(), 5, {"-mono"}, "scan.pbm", "-define png:bit-depth=8 -define png:color-type=0"},
    // Deflate already does well on a clean 1-bit render; G4 still takes about half off.
    ScanCase{"bitonal1", kManual.c_str(), 5, {"-mono"}, "scan.pbm", "-define png:bit-depth=1", 0.55}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Compress, LeavesVectorTextAlone)
{
    test::TempDir dir;
    const std::string in = dir / "manual.pdf";
    test::write_bytes(in, test::read_bytes(kManual));
    json r = office("compress", {in});
    if (r["done"].empty()) {
        EXPECT_EQ(r["failed"], json::array({json::array({"manual.pdf", "这份本来就很紧凑，压不小"})}));
        EXPECT_EQ(test::list_dir(dir.path()), std::vector<std::string>{"manual.pdf"});
        return;
    }
    const std::string out = r["done"][0];
    EXPECT_TRUE(test::qpdf_check(out));
    EXPECT_LT(test::read_bytes(out).size(), test::read_bytes(in).size());
    EXPECT_EQ(test::pdf_text(out), test::pdf_text(in));
    EXPECT_GE(page_similarity(in, out, 1, dir), 0.999);
}

// A real manual with screenshots, indexed and inline images: whatever changes, every page
// checks clean and looks the same.
TEST(Compress, KeepsARealColourManualIntact)
{
    test::TempDir dir;
    const std::string in = dir / "ref.pdf";
    test::write_bytes(in, test::read_bytes(kColourManual));
    json r = office("compress", {in});
    ASSERT_EQ(r["done"], json::array({dir / "ref-压缩.pdf"})) << r.dump();
    const std::string out = r["done"][0];
    EXPECT_TRUE(test::qpdf_check(out));
    EXPECT_EQ(test::pdf_pages(out), test::pdf_pages(in));
    for (int page : {1, 3, 4}) EXPECT_GE(page_similarity(in, out, page, dir), 0.95) << "page " << page;
}

// A hand-made page with what must survive: one photo drawn twice at different sizes (once
// through a form), a photo with a soft mask, CMYK and indexed pictures, an inline image.
class Mixed : public ::testing::Test {
protected:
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
        rgb.getDict().replaceKey("/SMask", image(pdf, 450, 300, "/DeviceGray", 8, photo(450, 300, 1, 3)));
        auto cmyk = image(pdf, 300, 300, "/DeviceCMYK", 8, photo(300, 300, 4, 4));
        std::string indices;
        for (unsigned i = 0; i < 300 * 300; ++i) indices.push_back(static_cast<char>((i / 7 + i / 2100) % 4));
        auto indexed = image(pdf, 300, 300, "[/Indexed /DeviceRGB 3 <FF000000FF000000FFFFFF00>]", 8, indices);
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
        QPDFPageDocumentHelper(pdf).addPage(QPDFPageObjectHelper(page), false);
        m_in = m_dir / "mixed.pdf";
        QPDFWriter w(pdf, m_in.c_str());
        w.setCompressStreams(true);
        w.write();
    }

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
    EXPECT_EQ(shared.getKey("/Width").getIntValue(), 300);
    EXPECT_TRUE(shared.getKey("/Filter").isNameAndEquals("/DCTDecode"));
    EXPECT_EQ(new_x.getKey("/F").getDict().getKey("/Resources").getKey("/XObject").getKey("/S").getObjGen(),
              new_x.getKey("/S").getObjGen());
    // The masked photo is re-encoded and still masked by the very same samples.
    auto photo = new_x.getKey("/P").getDict();
    EXPECT_TRUE(photo.getKey("/Filter").isNameAndEquals("/DCTDecode"));
    ASSERT_TRUE(photo.getKey("/SMask").isStream());
    auto same_samples = [](QPDFObjectHandle a, QPDFObjectHandle b) {
        auto da = a.getStreamData(qpdf_dl_all), db = b.getStreamData(qpdf_dl_all);
        return std::string(reinterpret_cast<char*>(da->getBuffer()), da->getSize()) ==
               std::string(reinterpret_cast<char*>(db->getBuffer()), db->getSize());
    };
    EXPECT_TRUE(same_samples(photo.getKey("/SMask"), old_x.getKey("/P").getDict().getKey("/SMask")));
    // CMYK and indexed pictures keep their colour space and every sample.
    for (const char* key : {"/C", "/I"}) {
        EXPECT_TRUE(same_samples(new_x.getKey(key), old_x.getKey(key))) << key;
        EXPECT_EQ(new_x.getKey(key).getDict().getKey("/ColorSpace").unparse(),
                  old_x.getKey(key).getDict().getKey("/ColorSpace").unparse()) << key;
    }
    // The inline image is still in the page's contents.
    auto contents = QPDFPageDocumentHelper(after).getAllPages().at(0).getObjectHandle().getKey("/Contents").getStreamData();
    EXPECT_NE(std::string(reinterpret_cast<char*>(contents->getBuffer()), contents->getSize()).find("BI"), std::string::npos);
}

TEST_F(Mixed, ReportsEveryPageAndStopsWhenCancelled)
{
    std::vector<std::size_t> pages;
    Env env{NV_BIN_DIR};
    env.page_report_gap = std::chrono::milliseconds(0);
    json r = run(Request{"compress", {m_in}, std::nullopt, std::nullopt}, env,
                 [&](std::size_t, std::size_t, const std::string&, std::size_t p, std::size_t n) {
                     if (n) pages.push_back(p * 10 + n);
                 });
    EXPECT_EQ(pages, std::vector<std::size_t>{11}) << r.dump();
    ASSERT_EQ(r["done"].size(), 1u) << r.dump();
    // Cancelled at its page: nothing is written, and the file is listed as left.
    test::TempDir dir;
    const std::string in = dir / "mixed.pdf";
    test::write_bytes(in, test::read_bytes(m_in));
    r = run(Request{"compress", {in}, std::nullopt, std::nullopt}, env,
            [&](std::size_t, std::size_t, const std::string&, std::size_t p, std::size_t) {
                if (p == 1) cancel_runs();
            });
    EXPECT_EQ(r["cancelled"], json::array({"mixed.pdf"})) << r.dump();
    EXPECT_EQ(test::list_dir(dir.path()), std::vector<std::string>{"mixed.pdf"});
}

TEST(Similarity, FallsWithLostStructure)
{
    PixPtr a(pixCreate(64, 64, 8));
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) pixSetPixel(a.get(), x, y, (x * 4 + y * 2) % 256);
    PixPtr blurred(pixBlockconv(a.get(), 2, 2));
    PixPtr other(pixCreate(32, 32, 8));
    EXPECT_DOUBLE_EQ(ssim(a.get(), a.get()), 1.0);
    const double s = ssim(a.get(), blurred.get());
    EXPECT_LT(s, 0.99);
    EXPECT_GT(s, 0.3);
    EXPECT_EQ(ssim(a.get(), other.get()), -1);
}

} // namespace
} // namespace nv::office
