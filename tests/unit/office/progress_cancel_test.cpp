#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>

#include "support.h"

namespace nv::office {
namespace {

using nlohmann::json;

struct Event {
    std::size_t index, total;
    std::string name;
    std::size_t page, pages;
    bool operator==(const Event&) const = default;
};

void PrintTo(const Event& e, std::ostream* os)
{
    *os << "[" << e.index << "/" << e.total << " " << e.name << " " << e.page << "/" << e.pages << "]";
}

// office_run with every progress report recorded; `on` sees each report as it comes.
json run_watched(const std::string& tool, const std::vector<std::string>& files, const Env& env,
                 std::vector<Event>& seen, const std::function<void(const Event&)>& on = {})
{
    return run(Request{tool, files, std::nullopt, std::nullopt}, env,
               [&](std::size_t i, std::size_t n, const std::string& name, std::size_t p, std::size_t ps) {
                   seen.push_back(Event{i, n, name, p, ps});
                   if (on) on(seen.back());
               });
}

// Whatever a run leaves beside its inputs, hidden staging included.
std::vector<std::string> left_in(const test::TempDir& dir) { return test::list_dir(dir.path()); }

std::string script(const test::TempDir& dir, const std::string& body)
{
    const std::string path = dir / "helper.sh";
    test::write_bytes(path, "#!/bin/sh\n" + body + "\n");
    ::chmod(path.c_str(), 0755);
    return path;
}

Env every_page()
{
    Env env{NV_BIN_DIR};
    env.page_report_gap = std::chrono::milliseconds(0);
    return env;
}

class PageProgress : public ::testing::TestWithParam<const char*> {};

// Each input is announced, then its pages in order with the input's page count.
TEST_P(PageProgress, ReportsEveryPageInOrder)
{
    test::TempDir dir;
    test::make_text_pdf(dir / "a.pdf", "alpha", 3);
    test::make_text_pdf(dir / "b.pdf", "beta", 2);
    std::vector<Event> seen;
    json r = run_watched(GetParam(), {dir / "a.pdf", dir / "b.pdf"}, every_page(), seen);
    EXPECT_EQ(seen, (std::vector<Event>{{1, 2, "a.pdf", 0, 0}, {1, 2, "a.pdf", 1, 3}, {1, 2, "a.pdf", 2, 3},
                                         {1, 2, "a.pdf", 3, 3}, {2, 2, "b.pdf", 0, 0}, {2, 2, "b.pdf", 1, 2},
                                         {2, 2, "b.pdf", 2, 2}}))
        << r;
    EXPECT_FALSE(r.contains("cancelled"));
}

INSTANTIATE_TEST_SUITE_P(Tools, PageProgress, ::testing::Values("pdf2img", "ocr", "ocrpdf", "pdf2pptx", "merge"));

TEST(PageProgress, AFloodOfPagesIsSpacedOut)
{
    test::TempDir dir, tools;
    test::write_bytes(dir / "a.png", "x");
    Env env;
    env.helper = script(tools, "i=1; while [ $i -le 3000 ]; do echo \"PAGE $i 3000\"; i=$((i+1)); done\n"
                               ": > \"$6\"; echo words > \"$6\"; echo OK 3000");
    std::vector<Event> seen;
    const auto start = std::chrono::steady_clock::now();
    json r = run_watched("ocr", {dir / "a.png"}, env, seen);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_EQ(r["done"], json::array({dir / "a.txt"}));
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[1], (Event{1, 1, "a.png", 1, 3000}));
    for (size_t k = 2; k < seen.size(); ++k) EXPECT_GT(seen[k].page, seen[k - 1].page);
    // One report when the file starts, the first page, then one per 250 ms at most.
    EXPECT_LE(seen.size(), 2u + static_cast<size_t>(ms.count() / 250) + 1) << ms.count() << " ms";
}

// The helper finishes a.png, is cancelled inside b.png after writing part of its text, and
// would sleep for 20 s if the cancel were ignored; c.png is never started.
TEST(Cancel, StopsInsideAFileRemovesItsPartialOutputAndKeepsTheFinishedOnes)
{
    test::TempDir dir, tools;
    for (const char* n : {"a.png", "b.png", "c.png"}) test::write_bytes(dir / n, "x");
    Env env;
    env.helper = script(tools, "echo 'half a page' > \"$6\"\n"
                               "echo 'PAGE 1 2'\n"
                               "case \"$4\" in *b.png) sleep 20 ;; esac\n"
                               "echo 'PAGE 2 2'; echo 'all of it' >> \"$6\"; echo OK 2");
    env.page_report_gap = std::chrono::milliseconds(0);
    std::vector<Event> seen;
    json r = run_watched("ocr", {dir / "a.png", dir / "b.png", dir / "c.png"}, env, seen, [](const Event& e) {
        if (e.index == 2 && e.page == 1) cancel_runs();
    });
    EXPECT_EQ(r, (json{{"done", {dir / "a.txt"}},
                       {"failed", json::array()},
                       {"first", dir / "a.txt"},
                       {"size", 22},
                       {"cancelled", {"b.png", "c.png"}}}));
    EXPECT_EQ(test::read_bytes(dir / "a.txt"), "half a page\nall of it\n");
    EXPECT_EQ(left_in(dir), (std::vector<std::string>{"a.png", "a.txt", "b.png", "c.png"}));
    EXPECT_EQ(seen.back(), (Event{2, 3, "b.png", 1, 2}));
}

// The real helper renders a long PDF into a hidden folder: cancelled at its second page, the
// pages already drawn go with the folder.
TEST(Cancel, APageFolderInTheMakingIsRemoved)
{
    test::TempDir dir;
    test::make_text_pdf(dir / "a.pdf", "alpha", 2);
    test::make_text_pdf(dir / "b.pdf", "beta", 40);
    test::make_text_pdf(dir / "c.pdf", "gamma", 2);
    std::vector<Event> seen;
    json r = run_watched("pdf2img", {dir / "a.pdf", dir / "b.pdf", dir / "c.pdf"}, every_page(), seen,
                         [](const Event& e) {
                             if (e.index == 2 && e.page == 2) cancel_runs();
                         });
    EXPECT_EQ(r["done"], json::array({dir / "a_图片"}));
    EXPECT_EQ(r["cancelled"], json::array({"b.pdf", "c.pdf"}));
    EXPECT_EQ(test::list_dir(dir / "a_图片"), (std::vector<std::string>{"page-001.png", "page-002.png"}));
    EXPECT_EQ(left_in(dir), (std::vector<std::string>{"a.pdf", "a_图片", "b.pdf", "c.pdf"}));
}

// A combined output is all or nothing: a cancelled merge writes nothing, and every input that
// did not fail is left unhandled.
TEST(Cancel, AMergeWritesNothing)
{
    test::TempDir dir;
    test::make_text_pdf(dir / "a.pdf", "alpha", 3);
    test::write_bytes(dir / "bad.pdf", "not a pdf");
    test::make_text_pdf(dir / "c.pdf", "gamma", 3);
    test::make_text_pdf(dir / "d.pdf", "delta", 2);
    std::vector<Event> seen;
    json r = run_watched("merge", {dir / "a.pdf", dir / "bad.pdf", dir / "c.pdf", dir / "d.pdf"}, every_page(), seen,
                         [](const Event& e) {
                             if (e.index == 3 && e.page == 2) cancel_runs();
                         });
    EXPECT_EQ(r["done"], json::array());
    EXPECT_EQ(r["failed"].size(), 1u);
    EXPECT_EQ(r["cancelled"], json::array({"a.pdf", "c.pdf", "d.pdf"}));
    EXPECT_EQ(left_in(dir), (std::vector<std::string>{"a.pdf", "bad.pdf", "c.pdf", "d.pdf"}));
    EXPECT_EQ(seen.back(), (Event{3, 4, "c.pdf", 2, 3}));
}

// A cancel reaches only the runs in progress: one made while nothing runs is forgotten.
TEST(Cancel, WithNothingRunningChangesNothing)
{
    test::TempDir dir;
    test::make_text_pdf(dir / "a.pdf", "alpha", 1);
    cancel_runs();
    std::vector<Event> seen;
    json r = run_watched("pdf2txt", {dir / "a.pdf"}, Env{}, seen);
    EXPECT_EQ(r["done"], json::array({dir / "a.txt"}));
    EXPECT_FALSE(r.contains("cancelled"));
}

} // namespace
} // namespace nv::office
