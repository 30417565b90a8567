/*
 * Tests the PDF-to-text and PDF-to-DOCX office tools end to end through test::office, which
 * returns a JSON record whose "done" lists output paths and whose "failed" lists [file name,
 * message] pairs. Each test builds its inputs in a fresh TempDir with make_text_pdf,
 * build_text_pdf, img2pdf or qpdf, runs a tool, then checks the output name, the output content or
 * the failure message. The DOCX test also has LibreOffice render the result to prove the package
 * is readable.
 */
#include <gtest/gtest.h>

#include "pdf_bytes.h"
#include "support.h"

namespace nv::office {
namespace {

using nlohmann::json;
using test::office;

TEST(PdfToText, WritesTrimmedUtf8TextUnderAFreeName)
{
    test::TempDir dir;
    test::make_text_pdf(dir / "a.pdf", "alpha", 2);
    // Taking "a.txt" and "a (2).txt" forces the output onto the next free name, "a (3).txt", while
    // the existing file keeps its bytes (checked at the end).
    test::write_bytes(dir / "a.txt", "mine");
    test::write_bytes(dir / "a (2).txt", "mine too");
    json r = office("pdf2txt", {dir / "a.pdf"});
    ASSERT_EQ(r["done"], json::array({dir / "a (3).txt"})) << r.dump();
    const std::string text = test::read_bytes(dir / "a (3).txt");
    // rfind with position 0 returns 0 only when the text starts with the page-1 marker, so nothing
    // may precede it; with the last-character check below, this shows the text is trimmed at both
    // ends.
    EXPECT_EQ(text.rfind("alpha-p1", 0), 0u);
    EXPECT_NE(text.find("alpha-p2"), std::string::npos);
    EXPECT_NE(text.back(), '\n');
    EXPECT_EQ(test::read_bytes(dir / "a.txt"), "mine");
}

TEST(PdfToText, RefusesScansBrokenFilesAndMissingPasswords)
{
    test::TempDir dir;
    test::make_image(dir / "scan.png", 50, 50);
    // img2pdf gives a PDF with an image and no text layer; the loop below relies on it being named
    // "scan-合成.pdf".
    ASSERT_EQ(office("img2pdf", {dir / "scan.png"})["done"].size(), 1u);
    // A PDF header followed by an unclosed catalog dictionary, so the file cannot be parsed.
    test::write_bytes(dir / "cut.pdf", "%PDF-1.4\n1 0 obj\n<< /Type /Catalog");
    test::make_text_pdf(dir / "p.pdf", "p", 1);
    // qpdf encrypts with 256-bit keys, using "pw" as both user and owner password.
    ASSERT_EQ(test::run_cmd({"qpdf", "--encrypt", "pw", "pw", "256", "--", dir / "p.pdf", dir / "locked.pdf"}).status, 0);
    const std::string scan = "取不到文字，可能是扫描件（用「扫描件识字」）";
    for (const char* tool : {"pdf2txt", "pdf2docx"}) {
        json r = office(tool, {dir / "scan-合成.pdf", dir / "cut.pdf", dir / "locked.pdf"});
        ASSERT_EQ(r["failed"].size(), 3u) << r.dump();
        EXPECT_EQ(r["failed"][0], json::array({"scan-合成.pdf", scan}));
        // Only the prefix is compared; the rest of the message is not pinned down here.
        EXPECT_EQ(r["failed"][1][1].get<std::string>().rfind("打不开：", 0), 0u) << r["failed"][1];
        EXPECT_EQ(r["failed"][2], json::array({"locked.pdf", "这份 PDF 有密码，得先填密码"}));
    }
    EXPECT_FALSE(test::file_exists(dir / "scan-合成.txt"));
    // The password "pw" lets the same locked file convert.
    json r = office("pdf2txt", {dir / "locked.pdf"}, "", "pw");
    EXPECT_EQ(r["done"], json::array({dir / "locked.txt"}));
}

TEST(PdfToDocx, EscapedParagraphsThatLibreOfficeReads)
{
    test::TempDir dir;
    // The middle paragraph is empty, and the first holds the two characters that XML must escape.
    test::write_bytes(dir / "in.pdf", build_text_pdf({"Tom & Jerry <3", "", "second paragraph"}));
    json r = office("pdf2docx", {dir / "in.pdf"});
    ASSERT_EQ(r["done"], json::array({dir / "in.docx"})) << r.dump();
    const std::string docx = dir / "in.docx";
    EXPECT_EQ(test::run_cmd({"unzip", "-t", docx}).status, 0);
    const std::string doc = test::zip_entry(docx, "word/document.xml");
    EXPECT_NE(doc.find("<w:t xml:space=\"preserve\">Tom &amp; Jerry &lt;3</w:t>"), std::string::npos) << doc;
    EXPECT_NE(test::zip_entry(docx, "docProps/core.xml").find("<dc:title>in</dc:title>"), std::string::npos);
    // Rendering through LibreOffice and counting one page shows the package opens and lays out as
    // a document.
    const std::string pdf = test::soffice_to_pdf(docx, dir / "lo");
    ASSERT_FALSE(pdf.empty());
    EXPECT_EQ(test::pdf_pages(pdf), 1);
    const std::string text = test::pdf_text(pdf);
    EXPECT_NE(text.find("Tom & Jerry <3"), std::string::npos) << text;
    EXPECT_NE(text.find("second paragraph"), std::string::npos);
}

} // namespace
} // namespace nv::office
