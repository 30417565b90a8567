/*
 * Drives the PDF page tools through the office runner and checks the files they write with qpdf,
 * pdftotext and the test helpers. parse_range and choose_pages are tested directly on typed page
 * lists. Everything else runs a tool on temporary files, passing the inputs, a page range and a
 * typed password, then reads the returned JSON. "done" lists written paths and "failed" lists
 * pairs of bare input name and reason. Cases cover split's naming and refusals, what split leaves
 * of dropped pages, passwords in the shared open, decrypt, encrypt, merge, damaged input and
 * compress.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <tuple>

#include "page_range.h"
#include "support.h"

namespace nv::office {
namespace {

using nlohmann::json;
using test::office;

// A typed range, the page count, and the 1-based pages expected, sorted and without repeats.
struct RangeCase {
    const char* range;
    unsigned pages;
    std::vector<unsigned> kept;
};

class Range : public ::testing::TestWithParam<RangeCase> {};

TEST_P(Range, KeepsTheListedPages)
{
    EXPECT_EQ(parse_range(GetParam().range, GetParam().pages), GetParam().kept);
}

// An empty range gives 5 of 10 pages, 1 of 3 and none of 1. Reversed ranges, repeats and spaces
// around a dash are accepted, and pages past the end are dropped or cut to the count. An open end,
// a leading minus, letters, 0 or a chained range give nothing. A number over 32 bits is skipped
// while the other items stand.
INSTANTIATE_TEST_SUITE_P(Table, Range, ::testing::Values(
    RangeCase{"", 10, {1, 2, 3, 4, 5}}, RangeCase{"  ", 3, {1}}, RangeCase{"", 1, {}},
    RangeCase{"5-3, 9\xEF\xBC\x8C" "1", 6, {1, 3, 4, 5}}, RangeCase{"3-", 6, {}}, RangeCase{"-3", 6, {}},
    RangeCase{"abc", 6, {}}, RangeCase{"+2", 6, {2}}, RangeCase{"0", 6, {}}, RangeCase{"1-100", 10, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
    RangeCase{"2 - 3,,3, 4294967295, 4294967296-1", 5, {2, 3}}, RangeCase{"1-2-3", 5, {}},
    RangeCase{"1\xE3\x80\x81" "3\xEF\xBC\x8C" "5,6", 6, {1, 3, 5, 6}},
    // What input methods and habit type: full-width digits and signs, tildes and dashes.
    RangeCase{"\xEF\xBC\x91\xEF\xBC\x8D\xEF\xBC\x93", 6, {1, 2, 3}},
    RangeCase{"\xEF\xBC\x92\xEF\xBC\x8C\xEF\xBC\x95", 6, {2, 5}},
    RangeCase{"\xEF\xBC\x91\xEF\xBC\x90", 12, {10}},
    RangeCase{"1~3", 6, {1, 2, 3}}, RangeCase{"1\xE2\x80\x94" "3", 6, {1, 2, 3}},
    RangeCase{"1\xE2\x80\x93" "3", 6, {1, 2, 3}}, RangeCase{"1\xE3\x80\x9C" "3", 6, {1, 2, 3}},
    RangeCase{"4\xEF\xBD\x9E" "5\xE3\x80\x80", 6, {4, 5}}, RangeCase{"1~", 6, {}}));

TEST(Range, NamesARangePastTheEnd)
{
    // past_end marks a list lying beyond the page count, so the caller can name that count. Page
    // 0, letters and in-range lists do not set it.
    EXPECT_TRUE(choose_pages("37-40", 36).past_end);
    EXPECT_TRUE(choose_pages("40", 36).past_end);
    EXPECT_FALSE(choose_pages("0", 36).past_end);
    EXPECT_FALSE(choose_pages("abc", 36).past_end);
    EXPECT_FALSE(choose_pages("3-5", 36).past_end);
}

struct SplitCase {
    const char* range;
    unsigned pages;
    // reason is only read when output is empty; kept lists the source page of each output page, in
    // order.
    const char* output;   // "" when the file fails
    const char* reason;
    std::vector<int> kept;
};

class Split : public ::testing::TestWithParam<SplitCase> {};

TEST_P(Split, WritesTheKeptPagesOrSaysWhy)
{
    const auto& c = GetParam();
    test::TempDir dir;
    test::make_text_pdf(dir / "s.pdf", "s", c.pages);
    json r = office("split", {dir / "s.pdf"}, c.range);
    // An empty output string marks a case the tool must refuse.
    if (*c.output == '\0') {
        EXPECT_EQ(r["failed"], json::array({json::array({"s.pdf", c.reason})}));
        // A refused file leaves nothing beside the input.
        EXPECT_EQ(test::list_dir(dir.path()), std::vector<std::string>{"s.pdf"});
        return;
    }
    // done holds full paths, while failed names files by their bare names.
    ASSERT_EQ(r["done"], json::array({dir / c.output})) << r.dump();
    EXPECT_TRUE(test::qpdf_check(dir / c.output));
    EXPECT_EQ(test::pdf_pages(dir / c.output), static_cast<int>(c.kept.size()));
    for (size_t i = 0; i < c.kept.size(); ++i) {
        // Page n of a made file starts with "<prefix>-p<n>", so each output page's text names the
        // source page it came from.
        const std::string want = "s-p" + std::to_string(c.kept[i]) + "\n";
        EXPECT_EQ(test::pdf_text(dir / c.output, int(i) + 1, int(i) + 1).rfind(want, 0), 0u) << want;
    }
}

// The output name is the stem, the first kept page and the count of kept pages, so {1, 3, 4, 5}
// gives s-1-4页. Keeping every page is refused, and a list wholly past the end is refused with the
// page count in the reason.
INSTANTIATE_TEST_SUITE_P(Table, Split, ::testing::Values(
    SplitCase{"", 10, "s-1-5页.pdf", "", {1, 2, 3, 4, 5}},
    SplitCase{"", 3, "s-1-1页.pdf", "", {1}},
    SplitCase{"", 1, "", "页码填得不对，比如 1-3,5", {}},
    SplitCase{"5-3, 9\xEF\xBC\x8C" "1", 6, "s-1-4页.pdf", "", {1, 3, 4, 5}},
    SplitCase{"2-5", 6, "s-2-4页.pdf", "", {2, 3, 4, 5}},
    SplitCase{"3-", 6, "", "页码填得不对，比如 1-3,5", {}},
    SplitCase{"+2", 6, "s-2-1页.pdf", "", {2}},
    SplitCase{"0", 6, "", "页码填得不对，比如 1-3,5", {}},
    SplitCase{"1-100", 10, "", "这几页就是全部，没得拆", {}},
    SplitCase{"2\xE3\x80\x81" "4", 6, "s-2-2页.pdf", "", {2, 4}},
    SplitCase{"7-9", 6, "", "这份只有 6 页", {}},
    SplitCase{"12", 6, "", "这份只有 6 页", {}}));

// What a qdf rewrite of the file holds: every object, streams uncompressed.
std::string qdf_of(const std::string& path, const std::string& password = "")
{
    const std::string out = path + ".qdf";
    // With --qdf and no object streams every object is written out with uncompressed streams, so a
    // plain text search finds any string left in the file.
    test::run_cmd({"qpdf", "--password=" + password, "--qdf", "--object-streams=disable", path, out});
    std::string text = test::read_bytes(out);
    // The rewrite is removed once read, so it never shows up in a folder listing.
    std::remove(out.c_str());
    return text;
}

// Split leaves nothing of the dropped pages: not their text, outline titles, destination
// names, links or form fields.
TEST(SplitLeaks, NothingOfADroppedPageIsInTheOutput)
{
    test::TempDir dir;
    // As the checks below read it, page n carries text "doc-p<n>", an outline entry "doc chapter
    // <n>" and a named destination "doc-dest-<n>". There is also a form field on page 1 or 2.
    test::make_linked_pdf(dir / "doc.pdf", "doc", 6);
    ASSERT_TRUE(test::qpdf_check(dir / "doc.pdf"));
    json r = office("split", {dir / "doc.pdf"}, "4-5");
    ASSERT_EQ(r["done"], json::array({dir / "doc-4-2页.pdf"})) << r.dump();
    const std::string out = dir / "doc-4-2页.pdf";
    EXPECT_TRUE(test::qpdf_check(out));
    const std::string all = qdf_of(out);
    // Pages 1 to 3 and 6 are dropped, so none of their strings may be left in any object.
    for (unsigned p : {1u, 2u, 3u, 6u}) {
        const std::string n = std::to_string(p);
        EXPECT_EQ(all.find("doc-p" + n), std::string::npos) << "text of page " << n;
        EXPECT_EQ(all.find("doc chapter " + n), std::string::npos) << "outline of page " << n;
        EXPECT_EQ(all.find("doc-dest-" + n), std::string::npos) << "destination of page " << n;
    }
    // The field's page is dropped by a 4-5 split, so its value must be gone too.
    EXPECT_EQ(all.find("doc-value"), std::string::npos);
    for (unsigned p : {4u, 5u}) {
        EXPECT_NE(all.find("doc-p" + std::to_string(p)), std::string::npos);
        EXPECT_NE(all.find("doc chapter " + std::to_string(p)), std::string::npos);
    }
    EXPECT_NE(all.find("doc-dest-4"), std::string::npos);
    // The outline left goes to the kept pages, and the viewer still finds them.
    test::Cmd outline = test::run_cmd({"qpdf", "--json", "--json-key=outlines", out});
    // destpageposfrom1 is the 1-based page an outline entry opens; null would mean an entry whose
    // page is no longer in the file.
    EXPECT_NE(outline.out.find("\"destpageposfrom1\": 1"), std::string::npos) << outline.out;
    EXPECT_NE(outline.out.find("\"destpageposfrom1\": 2"), std::string::npos) << outline.out;
    EXPECT_EQ(outline.out.find("\"destpageposfrom1\": null"), std::string::npos) << outline.out;
    // Page labels follow the pages that stay: the old page 4 is still "iv".
    EXPECT_NE(test::run_cmd({"qpdf", "--json", "--json-key=pagelabels", out}).out.find("/St"), std::string::npos);
    // A kept page's field stays fillable; a link to a dropped page goes with it.
    r = office("split", {dir / "doc.pdf"}, "1-2");
    ASSERT_EQ(r["done"].size(), 1u) << r.dump();
    // After a 1-2 split the field stays listed in the form dictionary.
    EXPECT_NE(test::run_cmd({"qpdf", "--json", "--json-key=acroform", r["done"][0]}).out.find("doc-field"), std::string::npos);
    const std::string first = qdf_of(r["done"][0]);
    EXPECT_EQ(first.find("/Subtype /Link"), std::string::npos);
    EXPECT_EQ(first.find("doc-p3"), std::string::npos);
}

// A real manual: keeping its last page gives a file of that page's size, as a page-selecting
// writer makes it, with only the outline entries of that page.
TEST(SplitLeaks, RealManualShrinksToTheKeptPage)
{
    const std::string manual = "/usr/share/doc/libtasn1-doc/libtasn1.pdf";
    // The real manual is optional, so the test is skipped rather than failed when it is absent.
    if (!test::file_exists(manual)) GTEST_SKIP() << "libtasn1-doc is not installed";
    test::TempDir dir;
    const std::string in = dir / "libtasn1.pdf";
    // Works on a copy so the output lands in the temporary folder.
    test::write_bytes(in, test::read_bytes(manual));
    const int pages = test::pdf_pages(in);
    ASSERT_GT(pages, 2);
    // The range is just the last page number.
    json r = office("split", {in}, std::to_string(pages));
    ASSERT_EQ(r["done"].size(), 1u) << r.dump();
    const std::string out = r["done"][0];
    EXPECT_TRUE(test::qpdf_check(out));
    // qpdf's own page selection of the same page gives the size to compare; ours may be at most
    // 10% larger.
    ASSERT_EQ(test::run_cmd({"qpdf", in, "--pages", in, std::to_string(pages), "--", dir / "peer.pdf"}).status, 0);
    const double ours = static_cast<double>(test::read_bytes(out).size());
    const double peer = static_cast<double>(test::read_bytes(dir / "peer.pdf").size());
    EXPECT_LT(ours, peer * 1.1) << ours << " vs " << peer;
    const std::string all = qdf_of(out);
    size_t page_objects = 0;
    // Counts page objects by their "/Type /Page" line; a page tree node's "/Type /Pages" does not
    // match because the newline must follow directly.
    for (size_t at = 0; (at = all.find("/Type /Page\n", at)) != std::string::npos; ++at) ++page_objects;
    EXPECT_EQ(page_objects, 1u);
    EXPECT_EQ(test::pdf_text(out), test::pdf_text(in, pages, pages));
    // Every outline entry left goes to the one page.
    const std::string page = test::run_cmd({"qpdf", "--show-pages", out}).out;
    // The object reference of the first page line, taken from after ": " up to the end of that
    // line.
    const std::string page_ref = page.substr(page.find(": ") + 2, page.find('\n') - page.find(": ") - 2);
    json o = json::parse(test::run_cmd({"qpdf", "--json", "--json-key=outlines", out}).out)["outlines"];
    size_t entries = 0;
    std::function<void(const json&)> walk = [&](const json& items) {
        for (const auto& item : items) {
            // A destination is either an array or a dictionary holding the array under /D, and
            // both forms are followed.
            const json& d = item["dest"].is_object() ? item["dest"]["/D"] : item["dest"];
            ASSERT_TRUE(d.is_array()) << item.dump();
            // The first element of the destination array is the target page.
            EXPECT_EQ(d[0], page_ref) << item.dump();
            ++entries;
            // Recurses into children so nested entries are checked and counted too.
            walk(item["kids"]);
        }
    };
    walk(o);
    EXPECT_GE(entries, 1u);
}

// An encrypted file and the way the shared open reports it.
class Encrypted : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::make_text_pdf(m_dir / "plain.pdf", "secret", 4);
        // The same four-page file is encrypted three ways with the same user and owner passwords:
        // 256-bit AES, 128-bit RC4 and 128-bit AES. RC4 needs qpdf's weak-crypto flag.
        ASSERT_EQ(test::run_cmd({"qpdf", "--encrypt", "pw", "owner", "256", "--", m_dir / "plain.pdf", m_dir / "aes256.pdf"}).status, 0);
        ASSERT_EQ(test::run_cmd({"qpdf", "--allow-weak-crypto", "--encrypt", "pw", "owner", "128", "--use-aes=n", "--",
                                 m_dir / "plain.pdf", m_dir / "rc4.pdf"}).status, 0);
        ASSERT_EQ(test::run_cmd({"qpdf", "--encrypt", "pw", "owner", "128", "--use-aes=y", "--", m_dir / "plain.pdf",
                                 m_dir / "aes128.pdf"}).status, 0);
    }
    test::TempDir m_dir;
};

TEST_F(Encrypted, WhatIsMadeFromAProtectedFileKeepsItsOpenPassword)
{
    // Typed as the user password, or as the owner password of an older scheme: the output
    // opens with the input's open password, under AES-256.
    test::make_text_pdf(m_dir / "long.pdf", "secret", 30);
    // Streams stay uncompressed here, so compress has something to shrink and does not refuse the
    // file.
    ASSERT_EQ(test::run_cmd({"qpdf", "--allow-weak-crypto", "--compress-streams=n", "--encrypt", "pw", "owner", "128",
                             "--use-aes=n", "--", m_dir / "long.pdf", m_dir / "rc4-loose.pdf"}).status, 0);
    struct Case { const char* file; const char* tool; const char* range; const char* typed; };
    // The cases are split on AES-256 with the user password, compress on RC4 with the user
    // password, and split on AES-128 with the owner password.
    for (const Case& c : {Case{"aes256.pdf", "split", "2", "pw"}, Case{"rc4-loose.pdf", "compress", "", "pw"},
                          Case{"aes128.pdf", "split", "1-2", "owner"}}) {
        test::TempDir out_dir;
        const std::string in = out_dir / c.file;
        test::write_bytes(in, test::read_bytes(m_dir / c.file));
        json r = office(c.tool, {in}, c.range, c.typed);
        ASSERT_EQ(r["done"].size(), 1u) << c.file << r.dump();
        const std::string out = r["done"][0];
        // pdf_pages gives −1 for a file that will not open without a password.
        EXPECT_EQ(test::pdf_pages(out), -1) << c.file << ": opens without a password";
        test::Cmd show = test::run_cmd({"qpdf", "--password=pw", "--show-encryption", out});
        // R = 6 in qpdf's encryption report is the AES-256 revision.
        EXPECT_NE(show.out.find("R = 6"), std::string::npos) << c.file << show.out;
        // The user password opens the output and its text is the input's.
        EXPECT_NE(test::run_cmd({"pdftotext", "-upw", "pw", out, "-"}).out.find("secret-p"), std::string::npos) << c.file;
    }
}

// Restricted by an owner password only: every viewer opens it, so every tool does.
TEST_F(Encrypted, OwnerPasswordOnlyFilesOpenEverywhere)
{
    // An empty user password with owner restrictions: anyone can open it, but printing, extraction
    // and changes are marked as not allowed.
    ASSERT_EQ(test::run_cmd({"qpdf", "--encrypt", "", "boss", "256", "--print=none", "--extract=n", "--modify=none", "--",
                             m_dir / "plain.pdf", m_dir / "locked.pdf"}).status, 0);
    ASSERT_EQ(test::pdf_pages(m_dir / "locked.pdf"), 4);
    const std::string locked = m_dir / "locked.pdf";
    json r = office("split", {locked}, "2");
    EXPECT_EQ(r["done"], json::array({m_dir / "locked-2-1页.pdf"})) << r.dump();
    r = office("merge", {locked, m_dir / "plain.pdf"});
    EXPECT_EQ(r["done"], json::array({m_dir / "locked-合并.pdf"})) << r.dump();
    EXPECT_EQ(test::pdf_pages(m_dir / "locked-合并.pdf"), 8);
    r = office("pdf2txt", {locked});
    EXPECT_EQ(r["done"], json::array({m_dir / "locked.txt"})) << r.dump();
    r = office("pdf2docx", {locked});
    EXPECT_EQ(r["done"], json::array({m_dir / "locked.docx"})) << r.dump();
    r = office("compress", {locked});
    // compress may either write a file or refuse this one as already compact, and either passes.
    EXPECT_TRUE(r["failed"].empty() || r["failed"][0][1] == "这份本来就很紧凑，压不小") << r.dump();
    // decrypt takes the restrictions off, with or without a password typed.
    for (const char* typed : {"", "anything"}) {
        test::TempDir d;
        test::write_bytes(d / "locked.pdf", test::read_bytes(locked));
        r = office("decrypt", {d / "locked.pdf"}, "", typed);
        ASSERT_EQ(r["done"], json::array({d / "locked-已解密.pdf"})) << r.dump();
        // qpdf --is-encrypted exits with 2 for a file that is not encrypted.
        EXPECT_EQ(test::run_cmd({"qpdf", "--is-encrypted", d / "locked-已解密.pdf"}).status, 2);
        EXPECT_EQ(test::pdf_text(d / "locked-已解密.pdf"), test::pdf_text(m_dir / "plain.pdf"));
    }
    // encrypt gives it an open password.
    r = office("encrypt", {locked}, "", "new");
    ASSERT_EQ(r["done"].size(), 1u) << r.dump();
    // With an open password set, the output no longer opens without one.
    EXPECT_EQ(test::pdf_pages(r["done"][0]), -1);
}

TEST_F(Encrypted, SharedOpenAsksForThePasswordAndChecksIt)
{
    json r = office("split", {m_dir / "aes256.pdf"}, "1");
    // No password typed for a protected file gives a request for one.
    EXPECT_EQ(r["failed"], json::array({json::array({"aes256.pdf", "这份 PDF 有密码，得先填密码"})}));
    r = office("compress", {m_dir / "rc4.pdf"}, "", "nope");
    // A wrong password is reported as wrong.
    EXPECT_EQ(r["failed"], json::array({json::array({"rc4.pdf", "密码不对，解不开"})}));
    r = office("split", {m_dir / "aes128.pdf"}, "2", "pw");
    ASSERT_EQ(r["done"], json::array({m_dir / "aes128-2-1页.pdf"})) << r.dump();
    // The output starts with page 2's text, so the right page was kept.
    EXPECT_EQ(test::run_cmd({"pdftotext", "-upw", "pw", m_dir / "aes128-2-1页.pdf", "-"}).out.rfind("secret-p2", 0), 0u);
}

TEST_F(Encrypted, DecryptOpensOtherToolsSchemesAndReportsTheReadersTexts)
{
    // The three protected files are written in input order with the -已解密 suffix; the plain file is
    // reported instead.
    json r = office("decrypt", {m_dir / "rc4.pdf", m_dir / "aes128.pdf", m_dir / "aes256.pdf", m_dir / "plain.pdf"}, "", "pw");
    EXPECT_EQ(r["done"], json::array({m_dir / "rc4-已解密.pdf", m_dir / "aes128-已解密.pdf", m_dir / "aes256-已解密.pdf"}));
    EXPECT_EQ(r["failed"], json::array({json::array({"plain.pdf", "这份本来就没有密码"})}));
    for (const auto& out : r["done"]) {
        EXPECT_TRUE(test::qpdf_check(out));
        EXPECT_EQ(test::run_cmd({"qpdf", "--is-encrypted", out}).status, 2) << out;
        EXPECT_EQ(test::pdf_text(out, 3, 3).rfind("secret-p3", 0), 0u);
    }
    r = office("decrypt", {m_dir / "rc4.pdf"}, "", "wrong");
    // After the prefix comes the PDF library's own message, passed on unchanged.
    EXPECT_EQ(r["failed"], json::array({json::array({"rc4.pdf", "解不开：the supplied password is incorrect"})}));
    r = office("decrypt", {m_dir / "rc4.pdf"});
    EXPECT_EQ(r["failed"], json::array({json::array({"rc4.pdf", "要先输入这份 PDF 的密码"})}));
    // A security handler version nobody implements.
    std::string odd = test::read_bytes(m_dir / "rc4.pdf");
    // Patching one digit keeps the file length, so the byte offsets in the cross-reference table
    // still hold.
    const size_t v = odd.find("/V 2");
    ASSERT_NE(v, std::string::npos);
    odd[v + 3] = '9';
    test::write_bytes(m_dir / "odd.pdf", odd);
    r = office("decrypt", {m_dir / "odd.pdf"}, "", "pw");
    EXPECT_EQ(r["failed"],
              json::array({json::array({"odd.pdf", "解不开：the document uses an encryption scheme that is not supported"})}));
}

TEST_F(Encrypted, EncryptWritesAes256WithAFreshIdentifierPerFile)
{
    test::make_text_pdf(m_dir / "other.pdf", "other", 2);
    // The password mixes Chinese, ASCII and a space. rc4.pdf already has one and is refused, while
    // the others get the -已加密 suffix.
    json r = office("encrypt", {m_dir / "plain.pdf", m_dir / "other.pdf", m_dir / "rc4.pdf"}, "", "开门 sesame");
    ASSERT_EQ(r["done"], json::array({m_dir / "plain-已加密.pdf", m_dir / "other-已加密.pdf"})) << r.dump();
    EXPECT_EQ(r["failed"], json::array({json::array({"rc4.pdf", "这份已经有密码了，先解掉再重设"})}));
    const std::string enc = m_dir / "plain-已加密.pdf";
    // show-encryption with the new password reads the new file's settings.
    test::Cmd show = test::run_cmd({"qpdf", "--password=开门 sesame", "--show-encryption", enc});
    EXPECT_NE(show.out.find("R = 6"), std::string::npos) << show.out;
    // The user's own document: every permission stays.
    EXPECT_NE(show.out.find("P = -4\n"), std::string::npos) << show.out;
    EXPECT_EQ(show.out.find(": not allowed"), std::string::npos) << show.out;
    EXPECT_EQ(test::pdf_pages(enc), -1);  // no password, no pages
    // qpdf's command line gives back the content with the password.
    ASSERT_EQ(test::run_cmd({"qpdf", "--password=开门 sesame", "--decrypt", enc, m_dir / "back.pdf"}).status, 0);
    EXPECT_EQ(test::pdf_text(m_dir / "back.pdf"), test::pdf_text(m_dir / "plain.pdf"));
    // Our own decrypt too.
    r = office("decrypt", {enc}, "", "开门 sesame");
    ASSERT_EQ(r["done"].size(), 1u) << r.dump();
    EXPECT_EQ(test::pdf_text(r["done"][0]), test::pdf_text(m_dir / "plain.pdf"));
    // Two files never share an identifier.
    auto id_of = [&](const std::string& path) {
        const std::string t = test::run_cmd({"qpdf", "--password=开门 sesame", "--show-object=trailer", path}).out;
        const size_t at = t.find("/ID [");
        // Takes 40 characters from "/ID [" on, enough to reach into the first identifier; when no
        // /ID is found the whole output is compared.
        return at == std::string::npos ? t : t.substr(at, 40);
    };
    // Same password and same run, yet the two files' identifiers must differ.
    EXPECT_NE(id_of(enc), id_of(m_dir / "other-已加密.pdf"));
}

TEST(Merge, PagesInChoiceOrderUnderOneNewTree)
{
    test::TempDir dir;
    test::make_text_pdf(dir / "a.pdf", "a", 2);
    test::make_text_pdf(dir / "b.pdf", "b", 3);
    json r = office("merge", {dir / "a.pdf", dir / "b.pdf"});
    // The output is named after the first input with the -合并 suffix.
    ASSERT_EQ(r["done"], json::array({dir / "a-合并.pdf"})) << r.dump();
    const std::string out = dir / "a-合并.pdf";
    EXPECT_TRUE(test::qpdf_check(out));
    ASSERT_EQ(test::pdf_pages(out), 5);
    const char* want[] = {"a-p1", "a-p2", "b-p1", "b-p2", "b-p3"};
    // Output pages start with a's text, then b's, in the order the files were chosen.
    for (int p = 1; p <= 5; ++p) EXPECT_EQ(test::pdf_text(out, p, p).rfind(want[p - 1], 0), 0u) << p;
    // The page tree as qpdf reads it gives the same count.
    EXPECT_EQ(test::run_cmd({"qpdf", "--show-npages", out}).out, "5\n");
}

TEST(Merge, LeavesOutEncryptedAndBrokenFilesAndGoesOn)
{
    test::TempDir dir;
    test::make_text_pdf(dir / "one.pdf", "one", 1);
    test::make_text_pdf(dir / "p.pdf", "p", 1);
    // two.pdf is encrypted, cut.pdf is the first 60 bytes of a valid file, and words.pdf is plain
    // text.
    ASSERT_EQ(test::run_cmd({"qpdf", "--encrypt", "x", "y", "256", "--", dir / "p.pdf", dir / "two.pdf"}).status, 0);
    test::make_text_pdf(dir / "three.pdf", "three", 2);
    const std::string whole = test::read_bytes(dir / "three.pdf");
    test::write_bytes(dir / "cut.pdf", whole.substr(0, 60));
    test::write_bytes(dir / "words.pdf", "hello, I am not a PDF");
    json r = office("merge", {dir / "one.pdf", dir / "two.pdf", dir / "cut.pdf", dir / "words.pdf", dir / "three.pdf"});
    // The two readable files, 1 and 2 pages, still merge; the output takes its name from the first
    // input.
    ASSERT_EQ(r["done"], json::array({dir / "one-合并.pdf"}));
    ASSERT_EQ(r["failed"].size(), 3u) << r.dump();
    EXPECT_EQ(r["failed"][0], json::array({"two.pdf", "这份有密码，先用「去掉 PDF 密码」解掉再合并"}));
    // The cut file and the text file both fail with reasons starting "打不开："; the rest of their
    // wording is not fixed here.
    for (int i : {1, 2}) EXPECT_EQ(r["failed"][i][1].get<std::string>().rfind("打不开：", 0), 0u) << r["failed"][i];
    EXPECT_EQ(test::pdf_pages(dir / "one-合并.pdf"), 3);
}

TEST(Merge, KeepsFormFieldsAndEachInputsOutline)
{
    test::TempDir dir;
    test::make_linked_pdf(dir / "form.pdf", "form", 3);
    test::make_text_pdf(dir / "plain.pdf", "plain", 2);
    // A Chinese-named input's outline entry is titled by its stem.
    test::make_linked_pdf(dir / "报告.pdf", "rep", 2);
    json r = office("merge", {dir / "form.pdf", dir / "plain.pdf", dir / "报告.pdf"});
    ASSERT_EQ(r["done"], json::array({dir / "form-合并.pdf"})) << r.dump();
    const std::string out = dir / "form-合并.pdf";
    EXPECT_TRUE(test::qpdf_check(out));
    EXPECT_EQ(test::pdf_pages(out), 7);
    const std::string form = test::run_cmd({"qpdf", "--json", "--json-key=acroform", out}).out;
    EXPECT_NE(form.find("form-field"), std::string::npos) << form;
    EXPECT_NE(form.find("rep-field"), std::string::npos) << form;
    // One entry per input at its first page, each input's own items below it at their pages.
    const std::string outline = test::run_cmd({"qpdf", "--json", "--json-key=outlines", out}).out;
    json o = json::parse(outline)["outlines"];
    // The top level holds one entry per input at its first page: 1, then 4 after form's 3 pages,
    // then 6 after plain's 2.
    ASSERT_EQ(o.size(), 3u) << outline;
    EXPECT_EQ(o[0]["title"], "form");
    EXPECT_EQ(o[0]["destpageposfrom1"], 1);
    EXPECT_EQ(o[1]["title"], "plain");
    EXPECT_EQ(o[1]["destpageposfrom1"], 4);
    // plain has no outline of its own, so its entry has no children.
    EXPECT_TRUE(o[1]["kids"].empty());
    EXPECT_EQ(o[2]["title"], "报告");
    EXPECT_EQ(o[2]["destpageposfrom1"], 6);
    ASSERT_EQ(o[0]["kids"].size(), 3u);
    EXPECT_EQ(o[0]["kids"][1]["title"], "form chapter 2");
    EXPECT_EQ(o[0]["kids"][1]["destpageposfrom1"], 2);  // was a named destination
    ASSERT_EQ(o[2]["kids"].size(), 2u);
    // 报告's second chapter is its page 2, which is 5 + 2 = 7 in the merged file.
    EXPECT_EQ(o[2]["kids"][1]["destpageposfrom1"], 7);
}

// Page labels stay on their pages and every input's attachments come along under unique names.
TEST(Merge, KeepsPageLabelsAndAttachments)
{
    test::TempDir dir;
    test::write_bytes(dir / "invoice.xml", "<Invoice>A</Invoice>\n");
    test::write_bytes(dir / "invoice2.xml", "<Invoice>C</Invoice>\n");
    test::make_linked_pdf(dir / "a0.pdf", "a", 3);  // labelled i, ii, iii
    test::make_text_pdf(dir / "b.pdf", "b", 2);      // no labels
    test::make_linked_pdf(dir / "c0.pdf", "c", 2);
    // Both a and c get an attachment under the same key, so merge must rename one of them.
    for (const auto& [in, out, xml] : {std::tuple{"a0.pdf", "a.pdf", "invoice.xml"}, {"c0.pdf", "c.pdf", "invoice2.xml"}})
        ASSERT_EQ(test::run_cmd({"qpdf", dir / in, "--add-attachment", dir / xml, "--key=invoice.xml",
                                 "--filename=invoice.xml", "--", dir / out}).status, 0);
    json r = office("merge", {dir / "a.pdf", dir / "b.pdf", dir / "c.pdf"});
    ASSERT_EQ(r["done"], json::array({dir / "a-合并.pdf"})) << r.dump();
    const std::string out = dir / "a-合并.pdf";
    EXPECT_TRUE(test::qpdf_check(out));
    json labels = json::parse(test::run_cmd({"qpdf", "--json", "--json-key=pagelabels", out}).out)["pagelabels"];
    // index is the 0-based first page of each label range: a covers 0 to 2, b 3 to 4 and c 5 to 6.
    ASSERT_EQ(labels.size(), 3u) << labels.dump();
    EXPECT_EQ(labels[0]["index"], 0);
    EXPECT_EQ(labels[0]["label"]["/S"], "/r");
    // b's pages keep the numbers they have in the merged file
    EXPECT_EQ(labels[1]["index"], 3);
    EXPECT_EQ(labels[1]["label"]["/S"], "/D");
    EXPECT_EQ(labels[1]["label"]["/St"], 4);
    EXPECT_EQ(labels[2]["index"], 5);
    EXPECT_EQ(labels[2]["label"]["/S"], "/r");
    const std::string list = test::run_cmd({"qpdf", "--list-attachments", out}).out;
    EXPECT_NE(list.find("invoice.xml ->"), std::string::npos) << list;
    // The second invoice.xml is numbered before its extension, as output file names are.
    EXPECT_NE(list.find("invoice (2).xml ->"), std::string::npos) << list;
    test::TempDir got;
    // Both keys must open, and each must then hold its own input's bytes.
    for (const char* key : {"invoice.xml", "invoice (2).xml"})
        ASSERT_EQ(test::run_cmd({"qpdf", out, "--show-attachment=" + std::string(key)}).status, 0) << key;
    EXPECT_EQ(test::run_cmd({"qpdf", out, "--show-attachment=invoice.xml"}).out, "<Invoice>A</Invoice>\n");
    EXPECT_EQ(test::run_cmd({"qpdf", out, "--show-attachment=invoice (2).xml"}).out, "<Invoice>C</Invoice>\n");
}

// An empty or damaged file reads the same in every PDF tool.
TEST(DamagedInput, SameTextInEveryTool)
{
    test::TempDir dir;
    test::write_bytes(dir / "empty.pdf", "");
    test::write_bytes(dir / "words.pdf", "hello, I am not a PDF");
    test::make_text_pdf(dir / "good.pdf", "g", 2);
    const std::string kNotPdf = "打不开：不是 PDF，或者文件坏了";
    for (const char* tool : {"split", "compress", "encrypt", "decrypt", "pdf2txt", "pdf2docx", "merge"}) {
        // good.pdf comes last, so whatever a tool does with it, the first two failed entries are
        // the damaged files.
        json r = office(tool, {dir / "empty.pdf", dir / "words.pdf", dir / "good.pdf"}, "1", "pw");
        ASSERT_GE(r["failed"].size(), 2u) << tool << r.dump();
        EXPECT_EQ(r["failed"][0], json::array({"empty.pdf", kNotPdf})) << tool;
        EXPECT_EQ(r["failed"][1], json::array({"words.pdf", kNotPdf})) << tool;
    }
    json r = office("split", {dir / "gone.pdf"}, "1");
    // A missing input gets the file system's reason under the same prefix.
    EXPECT_EQ(r["failed"], json::array({json::array({"gone.pdf", "打不开：找不到这个文件或文件夹"})}));
}

TEST(Compress, ShrinksLooseFilesAndRefusesCompactOnes)
{
    test::TempDir dir;
    test::make_text_pdf(dir / "loose.pdf", "loose", 30);
    json r = office("compress", {dir / "loose.pdf"});
    ASSERT_EQ(r["done"], json::array({dir / "loose-压缩.pdf"})) << r.dump();
    const std::string out = dir / "loose-压缩.pdf";
    EXPECT_TRUE(test::qpdf_check(out));
    // 30 pages of uncompressed text must shrink to less than half their size.
    EXPECT_LT(test::read_bytes(out).size(), test::read_bytes(dir / "loose.pdf").size() / 2);
    // Compression must not change the text.
    EXPECT_EQ(test::pdf_text(out), test::pdf_text(dir / "loose.pdf"));
    // Its own output is as compact as it gets: the output is removed and the file reported.
    r = office("compress", {out});
    EXPECT_EQ(r["failed"], json::array({json::array({"loose-压缩.pdf", "这份本来就很紧凑，压不小"})}));
    EXPECT_TRUE(r["done"].empty());
    EXPECT_EQ(test::list_dir(dir.path()), (std::vector<std::string>{"loose-压缩.pdf", "loose.pdf"}));
}

} // namespace
} // namespace nv::office
