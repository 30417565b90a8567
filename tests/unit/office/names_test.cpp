/*
 * Checks the path helpers that name the tools' outputs. A table of paths is split into bare name,
 * display name, folder, stem and lowercase extension. free_name, output_path and output_folder run
 * against a temporary folder to show how a taken name gets a " (n)" number and how an over-long
 * stem is cut to fit 255 bytes. They also show that free_name throws Failure rather than hand back
 * a name that is already taken. Two tests run the office tool end to end to see the same naming on
 * real outputs.
 */
#include <gtest/gtest.h>

#include "failure.h"
#include "text/utf8.h"
#include "names.h"
#include "support.h"

namespace nv::office {
namespace {

// One row of the table: the input path and the five strings the helpers must return for it, where
// an empty string means that part is absent.
struct NameCase {
    const char* path;
    const char* bare;
    const char* display;
    const char* folder;
    const char* stem;
    const char* ext;
};

class Names : public ::testing::TestWithParam<NameCase> {};

TEST_P(Names, SplitsPathsAsTheToolsName)
{
    const auto& c = GetParam();
    EXPECT_EQ(bare_name(c.path), c.bare);
    EXPECT_EQ(display_name(c.path), c.display);
    EXPECT_EQ(folder_of(c.path), c.folder);
    EXPECT_EQ(stem_of(c.path), c.stem);
    EXPECT_EQ(ext_lower(c.path), c.ext);
}

// The rows cover several cases. A mixed-case extension is lowered only in ext. In a double
// extension only the last dot splits. A leading-dot name stays whole as its stem with no
// extension. A file at the root has "/" as its folder. An empty or root path gives an empty bare
// name while display and stem fall back to a fixed word. An invalid byte comes back replaced in
// every part.
INSTANTIATE_TEST_SUITE_P(Table, Names, ::testing::Values(
    NameCase{"/home/u/report.PDF", "report.PDF", "report.PDF", "/home/u", "report", "pdf"},
    NameCase{"a.tar.gz", "a.tar.gz", "a.tar.gz", "", "a.tar", "gz"},
    NameCase{"/x/.bashrc", ".bashrc", ".bashrc", "/x", ".bashrc", ""},
    NameCase{"/x/noext", "noext", "noext", "/x", "noext", ""},
    NameCase{"/r.txt", "r.txt", "r.txt", "/", "r", "txt"},
    NameCase{"/", "", "文件", "/", "文件", ""},
    NameCase{"", "", "文件", "", "文件", ""},
    NameCase{"/d/bad\xff.pdf", "bad\xEF\xBF\xBD.pdf", "bad\xEF\xBF\xBD.pdf", "/d", "bad\xEF\xBF\xBD", "pdf"}));

TEST(FreeName, TakesTheFirstFreeNumber)
{
    test::TempDir dir;
    // A name not yet on disk comes back unchanged.
    EXPECT_EQ(free_name(dir / "a.txt"), dir / "a.txt");
    test::write_bytes(dir / "a.txt", "");
    test::write_bytes(dir / "a (2).txt", "");
    // With a.txt and a (2).txt taken the search goes on to 3, so numbering starts at 2 and passes
    // over taken numbers.
    EXPECT_EQ(free_name(dir / "a.txt"), dir / "a (3).txt");
    // A folder name without extension gets no dot.
    test::write_bytes(dir / "r_图片", "");
    EXPECT_EQ(free_name(dir / "r_图片"), dir / "r_图片 (2)");
    // The stem of the input, the suffix and the given extension are joined in the input's folder:
    // a.pdf with "-合并" and "pdf" gives a-合并.pdf.
    EXPECT_EQ(output_path(dir / "a.pdf", "-合并", "pdf"), dir / "a-合并.pdf");
}

TEST(FreeName, AFolderGetsItsNumberAfterTheWholeName)
{
    test::TempDir dir;
    // Only the last extension is dropped, so the dot in "v1.2" stays in the folder name.
    const std::string first = output_folder(dir / "v1.2 report.pdf", "_图片");
    EXPECT_EQ(first, dir / "v1.2 report_图片");
    test::write_bytes(first, "");
    // The number goes after the whole folder name, not before ".2 report_图片" as if that were an
    // extension.
    EXPECT_EQ(output_folder(dir / "v1.2 report.pdf", "_图片"), dir / "v1.2 report_图片 (2)");
}

TEST(FreeName, PagesToImagesTwiceNumberTheWholeFolderName)
{
    test::TempDir dir;
    test::make_text_pdf(dir / "v1.2 report.pdf", "v", 1);
    // Each expected name depends on the run before it: the second run finds the first run's folder
    // and must get " (2)".
    for (const char* want : {"v1.2 report_图片", "v1.2 report_图片 (2)"}) {
        nlohmann::json r = test::office("pdf2img", {dir / "v1.2 report.pdf"}, "", "", Env{NV_BIN_DIR});
        EXPECT_EQ(r["done"], nlohmann::json::array({dir / want})) << r.dump();
    }
}

// stem_chars counts characters, not bytes: 83 three-byte characters make 249 bytes, and 120
// four-byte characters make 480.
struct LongCase {
    size_t stem_chars;
    const char* ch;  // one character, repeated
};

class LongName : public ::testing::TestWithParam<LongCase> {};

// A name too long for the file system: the stem is shortened, the file is still written.
TEST_P(LongName, ShortensTheStemSoTheOutputFits)
{
    test::TempDir dir;
    std::string stem;
    for (size_t i = 0; i < GetParam().stem_chars; ++i) stem += GetParam().ch;
    const std::string in = dir / (stem + ".pdf");
    // The input is only created when its own name fits in 255 bytes with ".pdf" (251 "a" plus 4 is
    // exactly 255). The longer cases ask output_path for a path that cannot exist.
    if (stem.size() + 4 <= 255) test::make_text_pdf(in, "long", 4);
    for (int round = 0; round < 2; ++round) {
        // Each round writes its output, so the second round must find a free numbered name with
        // the shortened stem that still fits.
        const std::string out = output_path(in, "-1-2页", "pdf");
        // The file name alone, after the folder and its separator.
        const std::string name = out.substr(dir.path().size() + 1);
        EXPECT_LE(name.size(), 255u);
        // utf8_lossy leaving the name unchanged shows the cut did not split a multi-byte
        // character.
        EXPECT_EQ(nv::text::utf8_lossy(name), name);
        EXPECT_NE(name.find("-1-2页"), std::string::npos) << name;
        EXPECT_EQ(name.substr(name.size() - 4), ".pdf");
        // The name still starts with the repeated character, so the stem was trimmed rather than
        // dropped.
        EXPECT_EQ(name.rfind(GetParam().ch, 0), 0u);
        test::write_bytes(out, "x");
        EXPECT_TRUE(test::file_exists(out));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, LongName, ::testing::Values(
    LongCase{10, "a"}, LongCase{251, "a"}, LongCase{83, "报"}, LongCase{300, "报"}, LongCase{120, "\xF0\x9F\x93\x84"}));

TEST(LongName, SplitWritesBesideALongNamedInput)
{
    test::TempDir dir;
    std::string stem;
    for (int i = 0; i < 80; ++i) stem += "报";  // 240 bytes: the suffix pushes it past 255
    test::make_text_pdf(dir / (stem + ".pdf"), "long", 4);
    // split must write beside this input under a shortened name instead of failing on the file
    // system limit.
    nlohmann::json r = test::office("split", {dir / (stem + ".pdf")}, "1-2");
    ASSERT_EQ(r["done"].size(), 1u) << r.dump();
    EXPECT_EQ(test::pdf_pages(r["done"][0]), 2);
}

TEST(FreeName, RefusesInsteadOfOverwritingWhenEveryCandidateIsTaken)
{
    test::TempDir dir;
    test::write_bytes(dir / "x.pdf", "keep");
    // Every number from 2 to 9998 is taken beside x.pdf, so free_name has no candidate to give.
    for (int n = 2; n <= 9998; ++n) test::write_bytes(dir / ("x (" + std::to_string(n) + ").pdf"), "");
    try {
        free_name(dir / "x.pdf");
        FAIL() << "no failure";
    } catch (const Failure& e) {
        EXPECT_STREQ(e.what(), "写不出来：同名文件太多了");
    }
    // The existing file's bytes are unchanged after the failure.
    EXPECT_EQ(test::read_bytes(dir / "x.pdf"), "keep");
}

} // namespace
} // namespace nv::office
