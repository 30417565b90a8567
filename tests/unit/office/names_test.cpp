#include <gtest/gtest.h>

#include "failure.h"
#include "names.h"
#include "support.h"

namespace nv::office {
namespace {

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
    EXPECT_EQ(free_name(dir / "a.txt"), dir / "a.txt");
    test::write_bytes(dir / "a.txt", "");
    test::write_bytes(dir / "a (2).txt", "");
    EXPECT_EQ(free_name(dir / "a.txt"), dir / "a (3).txt");
    // A folder name without extension gets no dot.
    test::write_bytes(dir / "r_图片", "");
    EXPECT_EQ(free_name(dir / "r_图片"), dir / "r_图片 (2)");
    EXPECT_EQ(output_path(dir / "a.pdf", "-合并", "pdf"), dir / "a-合并.pdf");
}

TEST(FreeName, RefusesInsteadOfOverwritingWhenEveryCandidateIsTaken)
{
    test::TempDir dir;
    test::write_bytes(dir / "x.pdf", "keep");
    for (int n = 2; n <= 9998; ++n) test::write_bytes(dir / ("x (" + std::to_string(n) + ").pdf"), "");
    try {
        free_name(dir / "x.pdf");
        FAIL() << "no failure";
    } catch (const Failure& e) {
        EXPECT_STREQ(e.what(), "写不出来：同名文件太多了");
    }
    EXPECT_EQ(test::read_bytes(dir / "x.pdf"), "keep");
}

} // namespace
} // namespace nv::office
