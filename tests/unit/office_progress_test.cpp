#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "desk_fixture.h"

using nlohmann::json;

namespace {

using Fixture = nv::test::DeskFixture;
namespace fs = std::filesystem;

void write(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

std::vector<json> progress_of(const nv::test::FakeDesktop& d) {
    std::vector<json> v;
    for (const auto& [name, payload] : d.events)
        if (name == "office-progress") v.push_back(payload);
    return v;
}

// Markup, quotes, non-ASCII and a long name must reach the page as they are on disk.
std::vector<std::string> input_names(const std::string& ext) {
    return {"<b>\"q\"&'s 报告." + ext, "plain." + ext, std::string(180, 'x') + "." + ext};
}

struct ToolCase {
    const char* tool;
    const char* ext;
    const char* password;
    int files;       // how many of input_names are given
    bool announced;  // false: refused before any file is looked at
};

void PrintTo(const ToolCase& c, std::ostream* os) { *os << c.tool << " with " << c.files << " files"; }

class OfficeProgress : public testing::TestWithParam<ToolCase> {};

// Every input here is broken for its tool (and the imaging helper is missing), so every file
// fails: the run must still announce each one, in order, before the record comes back.
TEST_P(OfficeProgress, AnnouncesEveryInputInOrder) {
    const auto& c = GetParam();
    Fixture f;
    json files = json::array();
    const auto names = input_names(c.ext);
    for (int i = 0; i < c.files; ++i) {
        write(f.dir.path / names[i], "中文 not a document %PDF-");
        files.push_back((f.dir.path / names[i]).string());
    }
    auto out = f.run("office_run", {{"tool", c.tool}, {"files", files}, {"password", c.password}});
    ASSERT_TRUE(out.ok) << out.value;

    std::vector<json> expected;
    if (c.announced)
        for (int i = 0; i < c.files; ++i) expected.push_back(json::array({i + 1, c.files, names[i], 0, 0}));
    EXPECT_EQ(progress_of(f.desk), expected);
    EXPECT_EQ(out.value["done"], json::array());
    EXPECT_EQ(out.value["failed"].size(), c.announced ? size_t(c.files) : 1u) << out.value;
}

INSTANTIATE_TEST_SUITE_P(Tools, OfficeProgress, testing::Values(
    ToolCase{"doc2pdf", "docx", "", 3, true},   ToolCase{"pdf2docx", "pdf", "", 3, true},
    ToolCase{"pdf2txt", "pdf", "", 3, true},   ToolCase{"pdf2pptx", "pdf", "", 2, true},
    ToolCase{"pdf2img", "pdf", "", 2, true},   ToolCase{"ocr", "png", "", 2, true},
    ToolCase{"merge", "pdf", "", 3, true},     ToolCase{"split", "pdf", "", 3, true},
    ToolCase{"compress", "pdf", "", 3, true},  ToolCase{"encrypt", "pdf", "pw", 3, true},
    ToolCase{"decrypt", "pdf", "pw", 3, true}, ToolCase{"img2pdf", "png", "", 3, true},
    ToolCase{"heic", "heic", "", 2, true},     ToolCase{"nope", "pdf", "", 2, false},
    ToolCase{"merge", "pdf", "", 1, false},    ToolCase{"encrypt", "pdf", "", 2, false}),
    [](const auto& info) {
        return std::string(info.param.tool) + (info.param.announced ? "" : "_refused");
    });

// Watches the outputs as each announcement arrives.
class WatchingDesktop : public nv::test::FakeDesktop {
public:
    std::vector<fs::path> outputs;
    std::vector<std::vector<bool>> seen;
    void send_event(const std::string& e, const json& p) override {
        FakeDesktop::send_event(e, p);
        std::vector<bool> now;
        for (const auto& o : outputs) now.push_back(fs::exists(o));
        seen.push_back(now);
    }
};

TEST(OfficeProgressRun, AnnouncedBeforeEachFileAndTheRecordUnchanged) {
    nv::test::TempDir dir;
    WatchingDesktop desk;
    nv::DeskState state;
    nv::Context ctx{desk, state, nv::Paths{dir.str(), "", "/opt", "", ""}};
    const std::string bad = "<i>\"b\" &amp; 乙.docx";
    write(dir.path / "a.txt", "first\n");
    write(dir.path / bad, "not a zip package\n");
    write(dir.path / "c.txt", "third\n");
    desk.outputs = {dir.path / "a.pdf", dir.path / "c.pdf"};
    json files = {(dir.path / "a.txt").string(), (dir.path / bad).string(), (dir.path / "c.txt").string()};

    auto out = nv::call("office_run", {{"tool", "doc2pdf"}, {"files", files}}, ctx);
    ASSERT_TRUE(out.ok) << out.value;

    EXPECT_EQ(progress_of(desk), (std::vector<json>{json::array({1, 3, "a.txt", 0, 0}), json::array({2, 3, bad, 0, 0}),
                                                    json::array({3, 3, "c.txt", 0, 0})}));
    // a.pdf appears only after its announcement, c.pdf only after its own.
    EXPECT_EQ(desk.seen, (std::vector<std::vector<bool>>{{false, false}, {true, false}, {true, false}}));
    const auto size = fs::file_size(dir.path / "a.pdf") + fs::file_size(dir.path / "c.pdf");
    EXPECT_EQ(out.value, (json{{"done", {(dir.path / "a.pdf").string(), (dir.path / "c.pdf").string()}},
                               {"failed", json::array({json::array({bad, "打不开：不是能转的文档，或者文件坏了"})})},
                               {"first", (dir.path / "a.pdf").string()},
                               {"size", size}}));
}

// office_cancel answers at once; with no run in progress it leaves the next run alone.
TEST(OfficeCancel, AnswersNullAndWithNothingRunningStopsNothing) {
    Fixture f;
    write(f.dir.path / "a.txt", "first\n");
    auto cancel = f.run("office_cancel", json::object());
    ASSERT_TRUE(cancel.ok) << cancel.value;
    EXPECT_EQ(cancel.value, nullptr);
    auto out = f.run("office_run", {{"tool", "doc2pdf"}, {"files", {(f.dir.path / "a.txt").string()}}});
    ASSERT_TRUE(out.ok) << out.value;
    EXPECT_EQ(out.value["done"], json::array({(f.dir.path / "a.pdf").string()}));
    EXPECT_FALSE(out.value.contains("cancelled"));
}

// The page's cancel button reaches a run in progress through the command table: a text file
// has no pages to stop between, so it is finished and the run stops before the next file.
TEST(OfficeCancel, StopsARunInProgressBeforeItsNextFile) {
    Fixture f;
    for (const char* n : {"a.txt", "b.txt", "c.txt"}) write(f.dir.path / n, "text\n");
    json files = json::array();
    for (const char* n : {"a.txt", "b.txt", "c.txt"}) files.push_back((f.dir.path / n).string());
    struct CancellingDesktop : nv::test::FakeDesktop {
        nv::Context* ctx = nullptr;
        void send_event(const std::string& e, const json& p) override {
            FakeDesktop::send_event(e, p);
            if (e == "office-progress" && p[0] == 1) nv::call("office_cancel", json::object(), *ctx);
        }
    } desk;
    nv::DeskState state;
    nv::Context ctx{desk, state, nv::Paths{f.dir.str(), "", "/opt", "", ""}};
    desk.ctx = &ctx;
    auto out = nv::call("office_run", {{"tool", "doc2pdf"}, {"files", files}}, ctx);
    ASSERT_TRUE(out.ok) << out.value;
    EXPECT_EQ(out.value["done"], json::array({(f.dir.path / "a.pdf").string()}));
    EXPECT_EQ(out.value["cancelled"], json::array({"b.txt", "c.txt"}));
    EXPECT_FALSE(fs::exists(f.dir.path / "b.pdf"));
}

} // namespace
