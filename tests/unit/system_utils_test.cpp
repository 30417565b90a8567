#include <gtest/gtest.h>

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
    EXPECT_NE(entry.find("\nExec=\"/opt/My \\\"App\\\"/nookvale\"\n"), std::string::npos) << entry;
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

} // namespace
