/*
 * Checks the Office Open XML builders. docx_entries turns a title and text into the ordered parts
 * of a Word document, and place_picture fits a picture on a 16:9 slide. pptx_entries builds a deck
 * with one picture per slide, and write_zip stores parts in a zip, returning an empty string on
 * success and an error text otherwise. body_of cuts the paragraphs out of the document part so the
 * table can compare exact XML. The deck is also written out and converted with LibreOffice to
 * check its three pages and their size.
 */
#include <gtest/gtest.h>

#include <regex>

#include "ooxml.h"
#include "support.h"

namespace nv::office {
namespace {

std::string body_of(const std::vector<Entry>& entries)
{
    for (const auto& [name, data] : entries)
        if (name == "word/document.xml") {
            // Skips the 8 characters of "<w:body>" and stops before the section properties,
            // leaving only the paragraphs.
            const size_t a = data.find("<w:body>") + 8;
            return data.substr(a, data.find("<w:sectPr>") - a);
        }
    // Without a word/document.xml part the body is empty.
    return {};
}

struct ParaCase {
    const char* text;
    const char* body;
};

class Paragraphs : public ::testing::TestWithParam<ParaCase> {};

TEST_P(Paragraphs, OnePerLine)
{
    EXPECT_EQ(body_of(docx_entries("t", GetParam().text)), GetParam().body);
}

// Each line is one paragraph, and an empty or all-space line is an empty <w:p/>. "  x " keeps its
// leading spaces but loses the trailing space and CR, and a final newline adds no paragraph. Empty
// text still gives one paragraph. XML specials are escaped, and control characters other than tab
// are dropped.
INSTANTIATE_TEST_SUITE_P(Table, Paragraphs, ::testing::Values(
    ParaCase{"a\n\nb < c", "<w:p><w:r><w:t xml:space=\"preserve\">a</w:t></w:r></w:p><w:p/>"
                           "<w:p><w:r><w:t xml:space=\"preserve\">b &lt; c</w:t></w:r></w:p>"},
    ParaCase{"   \r\n  x \r\n", "<w:p/><w:p><w:r><w:t xml:space=\"preserve\">  x</w:t></w:r></w:p>"},
    ParaCase{"", "<w:p/>"},
    ParaCase{"q\"'>\x01\x1f\ty", "<w:p><w:r><w:t xml:space=\"preserve\">q&quot;&apos;&gt;\ty</w:t></w:r></w:p>"}));

TEST(Docx, EntriesInOrderWithTheEscapedTitle)
{
    // The title goes into the core properties part escaped, so R&D is written as R&amp;D.
    auto e = docx_entries("R&D", "x");
    std::vector<std::string> names;
    for (const auto& [n, d] : e) names.push_back(n);
    EXPECT_EQ(names, (std::vector<std::string>{"[Content_Types].xml", "_rels/.rels", "word/_rels/document.xml.rels",
                                               "word/styles.xml", "word/document.xml", "docProps/core.xml"}));
    // e[5] is docProps/core.xml by the order checked above.
    EXPECT_NE(e[5].second.find("<dc:title>R&amp;D</dc:title><dc:creator>Nookvale</dc:creator>"), std::string::npos);
    // Every part begins with the same XML declaration line, followed directly by an element.
    for (const auto& [n, d] : e) EXPECT_EQ(d.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<", 0), 0u) << n;
}

struct PlaceCase {
    unsigned w, h;
    // Offset and extent in English Metric Units, 12700 to a point, so the full slide of 12192000 ×
    // 6858000 is 960 × 540 points.
    Placement want;
};

class Place : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(Place, CentredAsLargeAsFits)
{
    const auto p = place_picture(GetParam().w, GetParam().h);
    const auto& w = GetParam().want;
    EXPECT_EQ(std::tie(p.x, p.y, p.cx, p.cy), std::tie(w.x, w.y, w.cx, w.cy));
}

// 1600 × 900 is 16:9 and fills the slide. 1190 × 1684 is bound by height: cx = 6858000 × 1190 /
// 1684 = 4846211, and x = (12192000 − 4846211) / 2 = 3672894, both truncated. 3000 × 1 is bound by
// width: cy = 12192000 / 3000 = 4064, and y = (6858000 − 4064) / 2 = 3426968.
INSTANTIATE_TEST_SUITE_P(Table, Place, ::testing::Values(
    PlaceCase{1600, 900, {0, 0, 12192000, 6858000}}, PlaceCase{1190, 1684, {3672894, 0, 4846211, 6858000}},
    PlaceCase{3000, 1, {0, 3426968, 12192000, 4064}}));

// A tiny valid PNG of w × h (one grey pixel row repeated), built by leptonica through the test helper.
test::TempDir& scratch()
{
    // One folder for the whole test program, made on first use and kept until the program ends, so
    // page_png files outlive each test.
    static test::TempDir dir;
    return dir;
}

PageImage page_png(unsigned w, unsigned h)
{
    const std::string path = scratch() / ("p" + std::to_string(w) + "x" + std::to_string(h) + ".png");
    test::make_image(path, w, h, 0x20A040);
    // The PNG bytes together with their pixel size.
    return {test::read_bytes(path), w, h};
}

TEST(Pptx, ThreeSlidesMakeNineteenEntriesThatLibreOfficeShows)
{
    test::TempDir dir;
    // A portrait page between two 16:9 pages.
    auto entries = pptx_entries({page_png(160, 90), page_png(119, 168), page_png(160, 90)});
    // Ten shared parts come first, then three per slide. Slide XML sits at 10, 13 and 16, and each
    // picture at 12, 15 and 18.
    ASSERT_EQ(entries.size(), 19u);
    EXPECT_EQ(entries[10].first, "ppt/slides/slide1.xml");
    EXPECT_EQ(entries[12].first, "ppt/media/image1.png");
    EXPECT_EQ(entries[18].first, "ppt/media/image3.png");
    const std::string& pres = entries[2].second;
    // Slide ids count from 256 and pair with rId1 to rId3 in slide order.
    for (const char* id : {"id=\"256\" r:id=\"rId1\"", "id=\"257\" r:id=\"rId2\"", "id=\"258\" r:id=\"rId3\""})
        EXPECT_NE(pres.find(id), std::string::npos) << id;
    // Picture names count from 0 while slide and media file names count from 1.
    EXPECT_NE(entries[10].second.find("name=\"页0\""), std::string::npos);
    EXPECT_NE(entries[13].second.find("name=\"页1\""), std::string::npos);
    EXPECT_NE(entries[4].second.find("<p:clrMap "), std::string::npos);

    const std::string path = dir / "deck.pptx";
    test::write_bytes(path, "");
    // An empty return means the zip was written.
    ASSERT_EQ(write_zip(path, entries), "");
    EXPECT_EQ(test::run_cmd({"unzip", "-t", path}).status, 0);
    std::vector<std::string> names;
    for (const auto& [n, d] : entries) names.push_back(n);
    // The zip keeps the parts in the order they were given.
    EXPECT_EQ(test::zip_names(path), names);
    const std::string pdf = test::soffice_to_pdf(path, dir / "lo");
    ASSERT_FALSE(pdf.empty());
    EXPECT_EQ(test::pdf_pages(pdf), 3);
    // Slides are 16:9: 960 × 540 points.
    const std::string info = test::run_cmd({"pdfinfo", pdf}).out;
    EXPECT_TRUE(std::regex_search(info, std::regex("Page size: +960(\\.\\d+)? x 540 pts"))) << info;
}

TEST(Zip, SaysWhyItCannotWriteWithoutNamingTheFile)
{
    const std::string text = write_zip("/nonexistent-dir/x.docx", docx_entries("t", "x"));
    // The reason names the missing folder case but not the path.
    EXPECT_EQ(text, "建不了文件：找不到这个文件或文件夹");
}

} // namespace
} // namespace nv::office
