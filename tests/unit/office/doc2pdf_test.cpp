/*
 * Drives the office tool's doc2pdf command, with office suites played by shell scripts and Word by
 * a lambda, both injected through Env. The tests check which converter runs, which message each
 * failure gives, and which files are left behind. An existing PDF of the output's name is kept,
 * and the new file takes a " (2)" suffix. Several tests check that the folder given in
 * env.temp_dir ends empty.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <zip.h>

#include "ooxml.h"
#include "support.h"

namespace nv::office {
namespace {

using nlohmann::json;
using test::office;

// Expected when no suite produced a file and Word did not either; tests compare messages verbatim.
const char* const kNoConverter = "这台机器上没有 LibreOffice，也没找到能用的 Word。装上任意一个再来转。";
// Expected for empty or unreadable documents, and when a suite says the source could not be
// loaded.
const char* const kDamaged = "打不开：不是能转的文档，或者文件坏了";

// Writes an executable sh script. Inside it, $0 is the script's own path, which the
// damaged-documents test uses to leave a marker file next to it.
std::string script(const test::TempDir& dir, const std::string& name, const std::string& body)
{
    const std::string path = dir / name;
    test::write_bytes(path, "#!/bin/sh\n" + body + "\n");
    ::chmod(path.c_str(), 0755);
    return path;
}

// An OpenDocument text written by hand: the stored mimetype first, then the parts.
void make_odt(const std::string& path, const std::string& paragraph)
{
    int err = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(za, nullptr);
    // Static, so the buffers outlive zip_close, which reads the sources only when it writes the
    // archive. libzip is told not to free them (the 0 argument).
    static std::vector<std::string> keep;
    auto add = [&](const char* name, std::string data, bool store) {
        keep.push_back(std::move(data));
        zip_source_t* src = zip_source_buffer(za, keep.back().data(), keep.back().size(), 0);
        zip_int64_t i = zip_file_add(za, name, src, 0);
        zip_set_file_compression(za, i, store ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
    };
    // The reservation keeps the vector from reallocating while this archive's buffers are
    // registered, since moving a short string would move its bytes.
    keep.reserve(16);
    // The mimetype entry comes first and is stored uncompressed, as OpenDocument requires.
    add("mimetype", "application/vnd.oasis.opendocument.text", true);
    add("META-INF/manifest.xml",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<manifest:manifest "
        "xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\" manifest:version=\"1.2\">"
        "<manifest:file-entry manifest:full-path=\"/\" manifest:media-type=\"application/vnd.oasis.opendocument.text\"/>"
        "<manifest:file-entry manifest:full-path=\"content.xml\" manifest:media-type=\"text/xml\"/>"
        "</manifest:manifest>",
        false);
    add("content.xml",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document-content "
        "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
        "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" office:version=\"1.2\">"
        "<office:body><office:text><text:p>" + paragraph + "</text:p></office:text></office:body></office:document-content>",
        false);
    ASSERT_EQ(zip_close(za), 0);
}

TEST(DocToPdf, LibreOfficeConvertsDocxAndOdtWithoutTouchingAnExistingPdf)
{
    test::TempDir dir, tmp;
    Env env;
    env.temp_dir = tmp.path();
    // The comma expression creates an empty report.docx before write_zip fills it, and the test
    // expects an empty error string.
    ASSERT_EQ(write_zip((test::write_bytes(dir / "report.docx", ""), dir / "report.docx"),
                        docx_entries("report", "Quarterly report\n\nAll numbers are fine")), "");
    test::write_bytes(dir / "report.pdf", "mine, keep me");
    make_odt(dir / "notes.odt", "Notes from the open document");
    test::write_bytes(dir / "plain.txt", "plain words\n");
    json r = office("doc2pdf", {dir / "report.docx", dir / "notes.odt", dir / "plain.txt"}, "", "", env);
    // report.pdf already exists, so the docx output lands as report (2).pdf. The .txt file is
    // converted too.
    ASSERT_EQ(r["done"], json::array({dir / "report (2).pdf", dir / "notes.pdf", dir / "plain.pdf"})) << r.dump();
    EXPECT_EQ(test::read_bytes(dir / "report.pdf"), "mine, keep me");
    EXPECT_EQ(test::pdf_pages(dir / "report (2).pdf"), 1);
    EXPECT_NE(test::pdf_text(dir / "report (2).pdf").find("All numbers are fine"), std::string::npos);
    EXPECT_NE(test::pdf_text(dir / "notes.pdf").find("Notes from the open document"), std::string::npos);
    // Private profiles and output folders are gone.
    EXPECT_TRUE(test::list_dir(tmp.path()).empty());
    EXPECT_EQ(test::list_dir(dir.path()), (std::vector<std::string>{"notes.odt", "notes.pdf", "plain.pdf", "plain.txt",
                                                                    "report (2).pdf", "report.docx", "report.pdf"}));
}

// An empty file or a broken package never reaches the suite, which would make a blank page.
TEST(DocToPdf, EmptyOrBrokenDocumentsFailAsDamaged)
{
    test::TempDir dir, tmp;
    Env env;
    env.temp_dir = tmp.path();
    // The suite script only leaves a marker; the test then checks that it never ran.
    env.office_suites = std::vector<std::string>{script(dir, "soffice", "touch \"$0.ran\"; exit 0")};
    test::write_bytes(dir / "empty.docx", "");
    test::write_bytes(dir / "text.docx", "this is not a package");
    test::write_bytes(dir / "empty.doc", "");
    // gone.odt does not exist and gets its own not-found message.
    json r = office("doc2pdf", {dir / "empty.docx", dir / "text.docx", dir / "empty.doc", dir / "gone.odt"}, "", "", env);
    EXPECT_EQ(r["failed"], json::array({json::array({"empty.docx", kDamaged}), json::array({"text.docx", kDamaged}),
                                        json::array({"empty.doc", kDamaged}),
                                        json::array({"gone.odt", "打不开：找不到这个文件或文件夹"})}));
    EXPECT_TRUE(r["done"].empty());
    EXPECT_FALSE(test::file_exists(dir / "soffice.ran"));
}

struct SuiteCase {
    const char* name;
    const char* body;      // "" = the candidate does not exist, "@folder" = a folder of its name
    const char* reason;
};

class Suite : public ::testing::TestWithParam<SuiteCase> {};

// How each kind of office suite ends decides the file's fate; text files never need one.
TEST_P(Suite, FailsTheFileAndStillConvertsText)
{
    const auto& c = GetParam();
    test::TempDir dir, tmp;
    Env env;
    env.temp_dir = tmp.path();
    // A one-second limit, so the hanging case (sleep 30) is stopped quickly; its message names the
    // limit.
    env.suite_timeout_s = 1;
    // The default candidate lies in a folder that is never created, which gives the missing case.
    std::string candidate = dir / "absent/soffice";
    if (std::string(c.body) == "@folder") {
        std::filesystem::create_directories(candidate = dir / "soffice");
    } else if (*c.body) {
        candidate = script(dir, "soffice", c.body);
    }
    env.office_suites = std::vector<std::string>{candidate};
    test::write_bytes(dir / "letter.doc", "whatever");
    test::write_bytes(dir / "report.txt", "report\n");
    json r = office("doc2pdf", {dir / "letter.doc", dir / "report.txt"}, "", "", env);
    EXPECT_EQ(r["failed"], json::array({json::array({"letter.doc", c.reason})}));
    EXPECT_EQ(r["done"], json::array({dir / "report.pdf"}));
    // No leftover work file carrying the tool's marker in its name may remain in the document
    // folder.
    for (const auto& name : test::list_dir(dir.path())) EXPECT_EQ(name.find(".nookvale"), std::string::npos) << name;
    EXPECT_FALSE(test::file_exists(dir / "letter.pdf"));
    EXPECT_TRUE(test::list_dir(tmp.path()).empty());
}

// The fails case expects the script's stderr text verbatim as the reason. A load error counts as
// damage even when the script exits 0.
INSTANTIATE_TEST_SUITE_P(Table, Suite, ::testing::Values(
    SuiteCase{"missing", "", kNoConverter},
    SuiteCase{"a folder", "@folder", kNoConverter},
    SuiteCase{"writes nothing", "exit 0", kNoConverter},
    SuiteCase{"cannot load", "echo 'Error: source file could not be loaded' >&2; exit 1", kDamaged},
    SuiteCase{"cannot load, ends with 0", "echo 'Error: source file could not be loaded' >&2; exit 0", kDamaged},
    SuiteCase{"fails", "echo 'boom' >&2; exit 1", "boom\n"},
    SuiteCase{"hangs", "sleep 30", "LibreOffice 转换超时（超过 1 秒），已经停掉了"}));

struct WordCase {
    const char* name;
    bool writes;  // Word wrote the file it was given
};

class Word : public ::testing::TestWithParam<WordCase> {};

// Word is the last converter: asked only when no suite made the file, with a staged path, so its
// file lands under the free name and a failure leaves nothing behind.
TEST_P(Word, IsAskedWhenNoSuiteMadeTheFile)
{
    test::TempDir dir, tmp;
    Env env;
    env.temp_dir = tmp.path();
    // The suite exits 0 without writing anything, so Word is consulted.
    env.office_suites = std::vector<std::string>{script(dir, "soffice", "exit 0")};
    std::vector<std::string> asked;
    env.word = [&](const std::string& in, const std::string& out) {
        asked.push_back(in);
        EXPECT_NE(out, dir / "letter (2).pdf");  // never the user's name directly
        if (GetParam().writes) test::write_bytes(out, "%PDF-1.4 from Word");
        return GetParam().writes;
    };
    test::write_bytes(dir / "letter.doc", "whatever");
    test::write_bytes(dir / "letter.pdf", "mine");
    json r = office("doc2pdf", {dir / "letter.doc"}, "", "", env);
    // Word is asked exactly once, with the original input path.
    EXPECT_EQ(asked, std::vector<std::string>{dir / "letter.doc"});
    if (GetParam().writes) {
        EXPECT_EQ(r["done"], json::array({dir / "letter (2).pdf"})) << r.dump();
        EXPECT_EQ(test::read_bytes(dir / "letter (2).pdf"), "%PDF-1.4 from Word");
    } else {
        EXPECT_EQ(r["failed"], json::array({json::array({"letter.doc", kNoConverter})}));
        EXPECT_FALSE(test::file_exists(dir / "letter (2).pdf"));
    }
    // The user's own letter.pdf stays untouched either way.
    EXPECT_EQ(test::read_bytes(dir / "letter.pdf"), "mine");
    for (const auto& name : test::list_dir(dir.path())) EXPECT_EQ(name.find(".nookvale"), std::string::npos) << name;
}

INSTANTIATE_TEST_SUITE_P(Table, Word, ::testing::Values(WordCase{"writes", true}, WordCase{"fails", false}),
                         [](const ::testing::TestParamInfo<WordCase>& i) { return std::string(i.param.name); });

} // namespace
} // namespace nv::office
