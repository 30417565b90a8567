#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "desk_fixture.h"

using nlohmann::json;

namespace {

using Fixture = nv::test::DeskFixture;

struct UrlCase {
    const char* url;
    bool ok;
};

class OpenUrl : public testing::TestWithParam<UrlCase> {};

TEST_P(OpenUrl, OnlyWebSchemesPassUnchanged) {
    Fixture f;
    auto out = f.run("open_url_checked", {{"url", GetParam().url}});
    EXPECT_EQ(out.ok, GetParam().ok) << out.value;
    if (GetParam().ok) {
        EXPECT_EQ(f.desk.opened.back(), GetParam().url);
    } else {
        EXPECT_EQ(out.value, std::string("只允许 http/https：") + GetParam().url);
    }
}

INSTANTIATE_TEST_SUITE_P(Schemes, OpenUrl,
                         testing::Values(UrlCase{"HTTPS://Example.org/A", true}, UrlCase{"http://", true},
                                         UrlCase{"http:/", false}, UrlCase{"ftp://x.org/", false},
                                         UrlCase{"mailto:a@b.c", false}, UrlCase{"file:///etc/passwd", false},
                                         UrlCase{" http://x/", false}));

TEST(SystemUtils, OpenFailureIsTheCommandsFailure) {
    Fixture f;
    f.desk.open_error = "没有浏览器";
    EXPECT_EQ(f.run("open_web", json::object()).value, "没有浏览器");
}

TEST(SystemUtils, SetFlagTwiceOffWhenMissingAndPlainNamesOnly) {
    Fixture f;
    json on = {{"name", "noHideFullscreen"}, {"on", true}};
    ASSERT_TRUE(f.run("set_flag", on).ok);
    ASSERT_TRUE(f.run("set_flag", on).ok);
    EXPECT_EQ(nv::test::slurp(f.dir.path / "data" / "noHideFullscreen"), "1");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(f.dir.path / "data"), {}), 1);
    ASSERT_TRUE(f.run("set_flag", {{"name", "noHideFullscreen"}, {"on", false}}).ok);
    ASSERT_TRUE(f.run("set_flag", {{"name", "noHideFullscreen"}, {"on", false}}).ok);
    EXPECT_FALSE(std::filesystem::exists(f.dir.path / "data" / "noHideFullscreen"));
    for (const char* bad : {"../escape", "a/b", "a\\b", ".", "..", ""}) {
        auto out = f.run("set_flag", {{"name", bad}, {"on", true}});
        EXPECT_EQ(out.value, "标志名不对") << bad;
    }
    EXPECT_FALSE(std::filesystem::exists(f.dir.path / "escape"));
}

TEST(SystemUtils, AutostartEntryExistenceAnswers) {
    Fixture f;
    EXPECT_EQ(f.run("autostart_get", json::object()).value, false);
    ASSERT_TRUE(f.run("autostart_set", {{"on", false}}).ok);  // nothing there: still fine
    ASSERT_TRUE(f.run("autostart_set", {{"on", true}}).ok);
    auto entry = nv::test::slurp(f.dir.path / "config/autostart/Nookvale.desktop");
    EXPECT_NE(entry.find("\nExec=\"/opt/My \\\\\"App\\\\\"/nookvale\"\n"), std::string::npos) << entry;
    EXPECT_EQ(f.run("autostart_get", json::object()).value, true);
    // an entry written by another copy elsewhere counts as well
    std::ofstream(f.dir.path / "config/autostart/Nookvale.desktop") << "[Desktop Entry]\nExec=/elsewhere\n";
    EXPECT_EQ(f.run("autostart_get", json::object()).value, true);
    ASSERT_TRUE(f.run("autostart_set", {{"on", false}}).ok);
    EXPECT_EQ(f.run("autostart_get", json::object()).value, false);
    f.ctx.paths.program_path.clear();
    EXPECT_EQ(f.run("autostart_set", {{"on", true}}).value, "拿不到自己的路径");
}

TEST(SystemUtils, RevealTellsFoldersFromFilesAndOpenLogCreatesTheLog) {
    Fixture f;
    ASSERT_TRUE(f.run("reveal", {{"path", f.dir.str()}}).ok);
    ASSERT_TRUE(f.run("reveal", {{"path", f.dir.str() + "/missing.txt"}}).ok);
    ASSERT_TRUE(f.run("open_log", json::object()).ok);
    ASSERT_EQ(f.desk.revealed.size(), 3u);
    EXPECT_TRUE(f.desk.revealed[0].second);
    EXPECT_FALSE(f.desk.revealed[1].second);
    EXPECT_EQ(f.desk.revealed[2].first, f.dir.str() + "/data/ui.log");
    EXPECT_EQ(nv::test::slurp(f.dir.path / "data" / "ui.log"), "");
}

TEST(SystemUtils, ClipAndVersion) {
    Fixture f;
    ASSERT_TRUE(f.run("clip", {{"text", "链接 http://x/"}}).ok);
    EXPECT_EQ(f.desk.clipboard, "链接 http://x/");
    EXPECT_EQ(f.run("app_version", json::object()).value, "2.7.6");
}

// Exec is unescaped twice by desktop environments: as a string value, then as a quoted argument.
struct ExecCase {
    const char* name;
    const char* path;
    const char* exec;  // the Exec value as written in the file
};

class AutostartExec : public testing::TestWithParam<ExecCase> {};

TEST_P(AutostartExec, FollowsTheDesktopEntryRulesAndValidates) {
    Fixture f;
    f.ctx.paths.program_path = GetParam().path;
    ASSERT_TRUE(f.run("autostart_set", {{"on", true}}).ok);
    auto file = f.dir.path / "config/autostart/Nookvale.desktop";
    auto entry = nv::test::slurp(file);
    EXPECT_NE(entry.find("\nExec=" + std::string(GetParam().exec) + "\n"), std::string::npos) << entry;
    ASSERT_EQ(std::system("command -v desktop-file-validate >/dev/null"), 0) << "desktop-file-validate is missing";
    std::string cmd = "desktop-file-validate '" + file.string() + "' > '" + f.dir.str() + "/validate.txt' 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << nv::test::slurp(f.dir.path / "validate.txt");
}

INSTANTIATE_TEST_SUITE_P(
    Paths, AutostartExec,
    testing::Values(ExecCase{"Plain", "/opt/nookvale/nookvale", R"("/opt/nookvale/nookvale")"},
                    ExecCase{"Spaces", "/opt/My Apps/nookvale", R"("/opt/My Apps/nookvale")"},
                    ExecCase{"Quote", "/opt/My \"App\"/nookvale", R"("/opt/My \\"App\\"/nookvale")"},
                    ExecCase{"Backslash", "/opt/a\\b/nookvale", R"("/opt/a\\\\b/nookvale")"},
                    ExecCase{"Dollar", "/opt/$HOME/nookvale", R"("/opt/\\$HOME/nookvale")"},
                    ExecCase{"Backtick", "/opt/`id`/nookvale", R"("/opt/\\`id\\`/nookvale")"},
                    ExecCase{"Percent", "/opt/100%u/nookvale", R"("/opt/100%%u/nookvale")"},
                    ExecCase{"Tab", "/opt/a\tb/nookvale", R"("/opt/a\tb/nookvale")"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SystemUtils, AutostartWriteFailureCarriesItsOwnErrorCode) {
    Fixture f;
    // A folder where the entry goes: the final rename fails with EISDIR.
    std::filesystem::create_directories(f.dir.path / "config/autostart/Nookvale.desktop/inside");
    EXPECT_EQ(f.run("autostart_set", {{"on", true}}).value, "写注册表失败（" + std::to_string(EISDIR) + "）");
}

struct PathCase {
    const char* path;
    bool url;  // handed to the URL opener, else opened as a local path
};

class OpenPath : public testing::TestWithParam<PathCase> {};

TEST_P(OpenPath, WebAddressesGoToTheUrlOpener) {
    Fixture f;
    ASSERT_TRUE(f.run("open_path", {{"path", GetParam().path}}).ok);
    ASSERT_EQ(f.desk.opened, std::vector<std::string>{GetParam().path});
    EXPECT_EQ(f.desk.opened_as_url[0], GetParam().url);
}

INSTANTIATE_TEST_SUITE_P(Targets, OpenPath,
                         testing::Values(PathCase{"https://example.test/a?b=1", true}, PathCase{"HTTP://example.test/", true},
                                         PathCase{"/home/u/报告.pdf", false}, PathCase{"/home/u/http:/x", false},
                                         PathCase{"relative/https://x", false}));

} // namespace
