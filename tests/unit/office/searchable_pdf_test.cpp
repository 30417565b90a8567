#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFOutlineDocumentHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <regex>

#include "searchable_pdf.h"
#include "support.h"

namespace nv::office {
namespace {

using nlohmann::json;
using test::office;

const char* const kCjkFont = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
// A typed manual: its pages hold text of their own.
const char* const kManual = "/usr/share/doc/xfig/xfig_ref_en.pdf";

// Lines of a scanned page: the text, its baseline in pixels at 300 dpi, and a part of it the
// reader must find (punctuation may come back half-width).
struct Line {
    std::string text;
    int y;
    std::string key;
};
const std::vector<Line> kPage1 = {{"扫描件识字：每一页都能读出来。", 400, "每一页都能读出来"},
                                  {"The quick brown fox jumps over the lazy dog.", 700, "quick brown fox jumps"},
                                  {"合同第三条，付款期限为三十天。", 1000, "付款期限为三十天"}};
const std::vector<Line> kPage2 = {{"第二页：发票在付款以后七天之内开具。", 400, "发票在付款以后七天之内开具"},
                                  {"Pack my box with five dozen liquor jugs.", 700, "five dozen liquor jugs"}};

// An A4 page as a scanner gives it: 300 dpi, grey, JPEG; `turn` degrees clockwise.
void scan(const std::string& path, const std::vector<Line>& lines, int turn = 0)
{
    std::vector<std::string> argv{"convert", "-size", "2480x3508", "xc:white", "-font", kCjkFont, "-pointsize", "60",
                                  "-fill", "black"};
    for (const auto& l : lines) argv.insert(argv.end(), {"-annotate", "+200+" + std::to_string(l.y), l.text});
    if (turn) argv.insert(argv.end(), {"-rotate", std::to_string(turn)});
    argv.insert(argv.end(), {"-type", "Grayscale", "-quality", "75", "-units", "PixelsPerInch", "-density", "300", path});
    ASSERT_EQ(test::run_cmd(argv).status, 0);
}

// Text without white space, so Chinese set apart word by word still matches.
std::string squeeze(const std::string& s)
{
    std::string out;
    for (char c : s)
        if (c != ' ' && c != '\n' && c != '\f' && c != '\t' && c != '\r') out += c;
    return out;
}

// Each phrase is found after the one before.
void expect_in_order(const std::string& text, const std::vector<std::string>& phrases)
{
    const std::string all = squeeze(text);
    size_t at = 0;
    for (const auto& p : phrases) {
        const size_t found = all.find(squeeze(p), at);
        ASSERT_NE(found, std::string::npos) << "\"" << p << "\" not after position " << at << " in: " << text;
        at = found + 1;
    }
}

// The raw (still encoded) data of every image on every page, in page order.
std::vector<std::string> page_images(const std::string& path, const std::string& password = "")
{
    QPDF pdf;
    pdf.processFile(path.c_str(), password.empty() ? nullptr : password.c_str());
    std::vector<std::string> out;
    for (auto& page : QPDFPageDocumentHelper(pdf).getAllPages())
        for (auto& [name, image] : page.getImages()) {
            auto data = image.getRawStreamData();
            out.emplace_back(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
        }
    return out;
}

// Where pdftotext sees a word on page 1: the top of its box in points, or -1.
double word_top(const std::string& pdf, const std::string& word, const std::string& password = "")
{
    std::vector<std::string> argv{"pdftotext", "-bbox", "-f", "1", "-l", "1"};
    if (!password.empty()) argv.insert(argv.end(), {"-upw", password});
    argv.insert(argv.end(), {pdf, "-"});
    const std::string html = test::run_cmd(argv).out;
    const std::regex w("yMin=\"([0-9.]+)\"[^>]*>" + word + "<");
    std::smatch m;
    return std::regex_search(html, m, w) ? std::atof(m[1].str().c_str()) : -1;
}

std::string text_of(const std::string& pdf, const std::string& password = "")
{
    std::vector<std::string> argv{"pdftotext"};
    if (!password.empty()) argv.insert(argv.end(), {"-upw", password});
    argv.insert(argv.end(), {pdf, "-"});
    return test::run_cmd(argv).out;
}

std::vector<std::string> phrases(std::initializer_list<const std::vector<Line>*> pages)
{
    std::vector<std::string> out;
    for (const auto* p : pages)
        for (const auto& l : *p) out.push_back(l.key);
    return out;
}

void encrypt_file(const std::string& in, const std::string& out, const std::string& password)
{
    ASSERT_EQ(test::run_cmd({"qpdf", "--encrypt", password, password, "256", "--", in, out}).status, 0);
}

class Searchable : public ::testing::Test {
protected:
    void SetUp() override
    {
        scan(m_dir / "p1.jpg", kPage1);
        scan(m_dir / "p2.jpg", kPage2);
    }
    // A two-page scanned PDF made by images to PDF: each page one JPEG, kept as it is.
    std::string scanned_pdf()
    {
        json r = office("img2pdf", {m_dir / "p1.jpg", m_dir / "p2.jpg"});
        EXPECT_EQ(r["done"], json::array({m_dir / "p1-合成.pdf"})) << r.dump();
        return m_dir / "p1-合成.pdf";
    }
    test::TempDir m_dir;
};

// Scans as images and as PDFs, upright and stored sideways with /Rotate: the text comes out in
// reading order, sits where the page shows it, and the page images are the input's own bytes.
TEST_F(Searchable, ScansGetTheirTextOverTheUntouchedPages)
{
    const std::string jpeg = m_dir / "p1.jpg";
    const std::string pdf = scanned_pdf();
    // Stored turned a quarter to the left, shown upright through /Rotate 90.
    scan(m_dir / "side.jpg", kPage1, -90);
    ASSERT_EQ(office("img2pdf", {m_dir / "side.jpg"})["done"].size(), 1u);
    ASSERT_EQ(test::run_cmd({"qpdf", "--rotate=+90", m_dir / "side-合成.pdf", m_dir / "turned.pdf"}).status, 0);

    struct Case {
        std::string input;
        std::vector<std::string> text;
        std::vector<std::string> images;
    };
    const std::vector<Case> cases = {
        {jpeg, phrases({&kPage1}), {test::read_bytes(jpeg)}},
        {pdf, phrases({&kPage1, &kPage2}), page_images(pdf)},
        {m_dir / "turned.pdf", phrases({&kPage1}), page_images(m_dir / "turned.pdf")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        json r = office("ocrpdf", {c.input}, "", "", Env{NV_BIN_DIR});
        const std::string out = c.input.substr(0, c.input.rfind('.')) + "（可搜索）.pdf";
        ASSERT_EQ(r["done"], json::array({out})) << r.dump();
        EXPECT_TRUE(test::qpdf_check(out));
        expect_in_order(text_of(out), c.text);
        EXPECT_EQ(page_images(out), c.images);
        // The word sits where the scan shows it: line 2's baseline is 700 px down at 300 dpi.
        const double top = word_top(out, "quick");
        EXPECT_NEAR(top, (700 - 45) * 72.0 / 300, 8) << "top of \"quick\"";
        const auto pages = static_cast<unsigned long long>(test::pdf_pages(out));
        const auto in_size = test::read_bytes(c.input).size();
        const auto out_size = test::read_bytes(out).size();
        std::printf("[searchable] %s: %llu pages, %zu -> %zu bytes, %.0f bytes per page added\n", c.input.c_str(), pages,
                    in_size, out_size, (static_cast<double>(out_size) - static_cast<double>(in_size)) / pages);
        if (c.input == jpeg) continue;
        EXPECT_LE(out_size, in_size + 8192 * pages);
        // The text is invisible: the page looks exactly as before.
        auto draw = [&](const std::string& pdf, const std::string& png) {
            EXPECT_EQ(test::run_cmd({"pdftoppm", "-r", "40", "-gray", "-f", "1", "-l", "1", "-singlefile", pdf, png}).status, 0);
            return test::read_bytes(png + ".pgm");
        };
        EXPECT_TRUE(draw(c.input, m_dir / "before") == draw(out, m_dir / "after")) << "page 1 looks different";
    }
}

// What leads into the pages stays: the outline, the link on page 1 and the form field.
TEST_F(Searchable, OutlineAndLinksAreKept)
{
    test::make_linked_pdf(m_dir / "linked.pdf", "book", 3);
    json r = office("ocrpdf", {m_dir / "linked.pdf"}, "", "", Env{NV_BIN_DIR});
    ASSERT_EQ(r["done"], json::array({m_dir / "linked（可搜索）.pdf"})) << r.dump();
    QPDF pdf;
    pdf.processFile((m_dir / "linked（可搜索）.pdf").c_str());
    QPDFOutlineDocumentHelper outline(pdf);
    std::vector<std::string> titles;
    for (auto& item : outline.getTopLevelOutlines()) titles.push_back(item.getTitle());
    EXPECT_EQ(titles, (std::vector<std::string>{"book chapter 1", "book chapter 2", "book chapter 3"}));
    auto pages = pdf.getAllPages();
    auto annots = pages[0].getKey("/Annots");
    ASSERT_TRUE(annots.isArray());
    bool link_to_3 = false;
    for (auto& a : annots.aitems()) {
        auto dest = a.getKey("/Dest");
        if (dest.isNull()) dest = a.getKey("/A").getKey("/D");
        if (dest.isArray() && dest.getArrayItem(0).getObjGen() == pages[2].getObjGen()) link_to_3 = true;
    }
    EXPECT_TRUE(link_to_3);
    EXPECT_NE(text_of(m_dir / "linked（可搜索）.pdf").find("book-value"), std::string::npos);
}

// Files with nothing to add, or that a change would break, are refused with their reason and
// nothing is written: a signature or a certification of allowed changes, pages that all hold
// text already, a blank scan.
TEST_F(Searchable, RefusalsSayWhyAndLeaveNothing)
{
    const std::string pdf = scanned_pdf();
    enum Kind { Empty, Signed, Certified };
    auto sign = [&](const std::string& out, Kind kind) {
        QPDF doc;
        doc.processFile(pdf.c_str());
        auto value = doc.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Sig /Filter /Adobe.PPKLite /Contents <00> >>"));
        auto field = doc.makeIndirectObject(QPDFObjectHandle::parse("<< /FT /Sig /T (sig) /Rect [0 0 0 0] /Subtype /Widget >>"));
        if (kind != Empty) field.replaceKey("/V", value);
        QPDFObjectHandle page = doc.getAllPages()[0];
        field.replaceKey("/P", page);
        auto form = QPDFObjectHandle::newDictionary();
        form.replaceKey("/Fields", QPDFObjectHandle::newArray({field}));
        doc.getRoot().replaceKey("/AcroForm", form);
        page.replaceKey("/Annots", QPDFObjectHandle::newArray({field}));
        if (kind == Certified) {
            auto perms = QPDFObjectHandle::newDictionary();
            perms.replaceKey("/DocMDP", value);
            doc.getRoot().replaceKey("/Perms", perms);
        }
        QPDFWriter w(doc, out.c_str());
        w.write();
    };
    sign(m_dir / "unsigned.pdf", Empty);
    sign(m_dir / "signed.pdf", Signed);
    sign(m_dir / "certified.pdf", Certified);
    ASSERT_EQ(test::run_cmd({"qpdf", "--empty", "--pages", kManual, "20-21", "--", m_dir / "typed.pdf"}).status, 0);
    ASSERT_EQ(test::run_cmd({"convert", "-size", "2480x3508", "xc:white", "-units", "PixelsPerInch", "-density", "300",
                             m_dir / "white.png"}).status, 0);
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"signed.pdf", kSignedPdf},
        {"certified.pdf", kSignedPdf},
        {"typed.pdf", "每一页本来就有文字，可以直接搜索，不用再识别"},
        {"white.png", "这张图里没认出字（太糊、或者页面是空白）"},
    };
    std::vector<std::string> files{m_dir / "unsigned.pdf"};
    json want = json::array();
    for (const auto& [name, why] : refused) {
        files.push_back(m_dir / name);
        want.push_back(json::array({name, why}));
    }
    json r = office("ocrpdf", files, "", "", Env{NV_BIN_DIR});
    // A signature field nobody has signed yet is no reason to refuse.
    EXPECT_EQ(r["done"], json::array({m_dir / "unsigned（可搜索）.pdf"}));
    EXPECT_EQ(r["failed"], want);
    std::vector<std::string> left = test::list_dir(m_dir.path());
    EXPECT_EQ(std::count_if(left.begin(), left.end(), [](const std::string& f) { return f.find("可搜索") != std::string::npos; }), 1)
        << "only the unsigned file's copy";
}

// In a document of typed and scanned pages only the scans are read: the typed words are found
// once, not twice.
TEST_F(Searchable, TypedPagesAreNotReadAgain)
{
    ASSERT_EQ(test::run_cmd({"qpdf", "--empty", "--pages", kManual, "20", scanned_pdf(), "1", "--", m_dir / "mixed.pdf"}).status, 0);
    const std::string typed = text_of(m_dir / "mixed.pdf");
    json r = office("ocrpdf", {m_dir / "mixed.pdf"}, "", "", Env{NV_BIN_DIR});
    ASSERT_EQ(r["done"], json::array({m_dir / "mixed（可搜索）.pdf"})) << r.dump();
    const std::string text = text_of(m_dir / "mixed（可搜索）.pdf");
    expect_in_order(text, phrases({&kPage1}));
    auto count = [](const std::string& hay, const std::string& needle) {
        size_t n = 0;
        for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
        return n;
    };
    ASSERT_GT(count(typed, "Related Attributes"), 0u);
    EXPECT_EQ(count(text, "Related Attributes"), count(typed, "Related Attributes"));
}

// A protected scan: both OCR tools open it with the password typed, say which password is
// missing or wrong, and the searchable copy opens with the same password.
TEST_F(Searchable, ProtectedScansOpenWithTheirPassword)
{
    encrypt_file(scanned_pdf(), m_dir / "locked.pdf", "s3cret");
    struct Case {
        const char* tool;
        const char* password;
        const char* failure;  // nullptr: done
    };
    const Case cases[] = {
        {"ocrpdf", "", "这份 PDF 有密码，得先填密码"},
        {"ocrpdf", "nope", "密码不对，解不开"},
        {"ocr", "nope", "密码不对，解不开"},
        {"ocrpdf", "s3cret", nullptr},
        {"ocr", "s3cret", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.tool) + " with \"" + c.password + "\"");
        json r = office(c.tool, {m_dir / "locked.pdf"}, "", c.password, Env{NV_BIN_DIR});
        if (c.failure) {
            EXPECT_EQ(r["failed"], json::array({json::array({"locked.pdf", c.failure})})) << r.dump();
            EXPECT_EQ(r["done"], json::array());
            continue;
        }
        ASSERT_EQ(r["done"].size(), 1u) << r.dump();
        const std::string out = r["done"][0];
        if (std::string(c.tool) == "ocr") {
            expect_in_order(test::read_bytes(out), phrases({&kPage1, &kPage2}));
            continue;
        }
        EXPECT_EQ(out, m_dir / "locked（可搜索）.pdf");
        EXPECT_EQ(text_of(out), "") << "opens without the password";
        expect_in_order(text_of(out, "s3cret"), phrases({&kPage1, &kPage2}));
        EXPECT_EQ(page_images(out, "s3cret"), page_images(m_dir / "locked.pdf", "s3cret"));
    }
}

} // namespace
} // namespace nv::office
