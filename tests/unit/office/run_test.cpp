/*
 * Checks the office run's result JSON from several sides, through the test helper `office` and
 * through `run` directly. Early cases are answered from the tool name, file count and password
 * alone, before any file is opened. The other cases cover an empty range and password, per-output
 * notes, how `first` and `size` follow the `done` list, and the tool ids listed in the page's
 * catalogue matching `tool_ids()` in order.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "office.h"
#include "support.h"

namespace nv::office {
namespace {

using nlohmann::json;
using test::office;

// One table row: the tool, how many nonexistent files to pass, the password, and the exact
// `failed` list expected.
struct EarlyCase {
    const char* tool;
    int files;
    const char* password;
    json failed;
};

class Early : public ::testing::TestWithParam<EarlyCase> {};

TEST_P(Early, AnswersBeforeLookingAtFiles)
{
    const auto& c = GetParam();
    test::TempDir dir;
    std::vector<std::string> files;
    // The files are named but never created, so a run that opened them would not give the exact
    // early answer expected; the empty listing afterwards shows that nothing was written either.
    for (int i = 0; i < c.files; ++i) files.push_back(dir / ("missing" + std::to_string(i) + ".pdf"));
    json r = office(c.tool, files, "", c.password);
    EXPECT_EQ(r, (json{{"done", json::array()}, {"failed", c.failed}, {"first", nullptr}, {"size", 0}}));
    EXPECT_TRUE(test::list_dir(dir.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(Table, Early, ::testing::Values(
    EarlyCase{"doc2pdf", 0, "", json::array()},
    EarlyCase{"Merge", 2, "", json::array({json::array({"这个工具", "还不支持：Merge"})})},
    EarlyCase{"merge", 1, "", json::array({json::array({"合并", "至少要选两份 PDF"})})},
    EarlyCase{"encrypt", 2, "", json::array({json::array({"加密", "先设一个打开密码"})})}));

TEST(Run, NullRangeAndPasswordCountAsEmpty)
{
    test::TempDir dir;
    test::make_text_pdf(dir / "a.pdf", "a", 4);
    // Both optional fields are left unset; a 4-page file still splits, and the output name shows
    // pages 1-2.
    json r = run(Request{"split", {dir / "a.pdf"}, std::nullopt, std::nullopt}, Env{});
    EXPECT_EQ(r["done"], json::array({dir / "a-1-2页.pdf"}));
}

// A note on an output that was written reaches the page's answer beside it, as [name, text].
TEST(Run, NotesOnWrittenOutputsAreAnswered)
{
    test::TempDir dir;
    std::string text;
    for (int i = 0; i < 30; ++i) text += "Wie häufig wird das geprüft? " + std::to_string(i) + "\n";
    // Thirty UTF-8 lines end with a lone 0xDF byte, which is not valid UTF-8; the expected note
    // mentions UTF-8.
    test::write_bytes(dir / "faq.txt", text + "Stra\xDF" "e\n");
    json r = office("doc2pdf", {dir / "faq.txt"});
    ASSERT_EQ(r["done"].size(), 1u) << r.dump();
    ASSERT_TRUE(r.contains("notes")) << r.dump();
    ASSERT_EQ(r["notes"].size(), 1u);
    EXPECT_EQ(r["notes"][0][0], "faq.txt");
    EXPECT_NE(r["notes"][0][1].get<std::string>().find("UTF-8"), std::string::npos);
    // nothing to say: no notes key at all
    test::make_text_pdf(dir / "a.pdf", "a", 1);
    EXPECT_FALSE(office("pdf2txt", {dir / "a.pdf"}).contains("notes"));
}

TEST(Run, FirstAndSizeFollowTheOutputs)
{
    test::TempDir dir;
    test::write_bytes(dir / "bad.pdf", "not a pdf at all, just words");
    test::make_text_pdf(dir / "good.pdf", "g", 1);
    json r = office("pdf2txt", {dir / "bad.pdf", dir / "good.pdf"});
    ASSERT_EQ(r["done"].size(), 1u);
    EXPECT_EQ(r["first"], r["done"][0]);
    EXPECT_EQ(r["first"], dir / "good.txt");
    // `size` is the byte count of the one written output, because the bad input adds nothing.
    EXPECT_EQ(r["size"], test::read_bytes(dir / "good.txt").size());
    ASSERT_EQ(r["failed"].size(), 1u);
    EXPECT_EQ(r["failed"][0][0], "bad.pdf");
}

TEST(Run, CatalogueOnThePageListsTheNativeToolsInOrder)
{
    std::ifstream f(std::string(NV_SOURCE_DIR) + "/ui/office-tools.js");
    std::string js((std::istreambuf_iterator<char>(f)), {});
    std::vector<std::string> ids;
    // Every `id: '...'` in the script is collected in file order, so the test also fails when the
    // order differs from `tool_ids()`.
    std::regex id_re("id: '([a-z0-9]+)'");
    for (std::sregex_iterator it(js.begin(), js.end(), id_re), end; it != end; ++it) ids.push_back((*it)[1]);
    EXPECT_EQ(ids, tool_ids());
}

} // namespace
} // namespace nv::office
