/*
 * Tests the desktop utility commands, each run by name with JSON arguments through
 * DeskFixture::run, which returns ok and a value (the error text on failure). The fixture's fake
 * desktop records what was opened, revealed, copied and set for autostart, and can be told to
 * fail, so each test checks both what reached the desktop and what the command answered. Files the
 * commands write land under the fixture's data folder, which the tests inspect directly.
 */
#include <gtest/gtest.h>

#include <filesystem>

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
        // An accepted URL reaches the opener exactly as given, scheme case included.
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
    // The desktop's error text becomes the command's value unchanged.
    EXPECT_EQ(f.run("open_web", json::object()).value, "没有浏览器");
}

TEST(SystemUtils, SetFlagTwiceOffWhenMissingAndPlainNamesOnly) {
    Fixture f;
    json on = {{"name", "noHideFullscreen"}, {"on", true}};
    ASSERT_TRUE(f.run("set_flag", on).ok);
    // Setting an existing flag again succeeds and leaves one file holding "1"; the count shows
    // nothing else was left in the data folder.
    ASSERT_TRUE(f.run("set_flag", on).ok);
    EXPECT_EQ(nv::test::slurp(f.dir.path / "data" / "noHideFullscreen"), "1");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(f.dir.path / "data"), {}), 1);
    ASSERT_TRUE(f.run("set_flag", {{"name", "noHideFullscreen"}, {"on", false}}).ok);
    // Clearing a flag whose file is already gone still succeeds.
    ASSERT_TRUE(f.run("set_flag", {{"name", "noHideFullscreen"}, {"on", false}}).ok);
    EXPECT_FALSE(std::filesystem::exists(f.dir.path / "data" / "noHideFullscreen"));
    // Names with either slash, the dot names and the empty name are all refused with the same
    // text.
    for (const char* bad : {"../escape", "a/b", "a\\b", ".", "..", ""}) {
        auto out = f.run("set_flag", {{"name", bad}, {"on", true}});
        EXPECT_EQ(out.value, "标志名不对") << bad;
    }
    // The refused "../escape" wrote nothing beside the data folder.
    EXPECT_FALSE(std::filesystem::exists(f.dir.path / "escape"));
}

// The entry itself is the platform's; the commands answer what it says and pass on its texts.
TEST(SystemUtils, AutostartCommandsAskTheDesktop) {
    Fixture f;
    EXPECT_EQ(f.run("autostart_get", json::object()).value, false);
    ASSERT_TRUE(f.run("autostart_set", {{"on", true}}).ok);
    EXPECT_EQ(f.run("autostart_get", json::object()).value, true);
    ASSERT_TRUE(f.run("autostart_set", {{"on", false}}).ok);
    EXPECT_EQ(f.run("autostart_get", json::object()).value, false);
    // Only the two set calls reach the desktop's autostart entry; the gets do not add to this
    // list.
    EXPECT_EQ(f.desk.autostart_calls, (std::vector<bool>{true, false}));
}

class AutostartFailure : public testing::TestWithParam<const char*> {};

TEST_P(AutostartFailure, IsTheCommandsFailureWordForWord) {
    Fixture f;
    f.desk.autostart_error = GetParam();
    auto out = f.run("autostart_set", {{"on", true}});
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.value, GetParam());
    // After a failed set the entry still reads as off.
    EXPECT_EQ(f.run("autostart_get", json::object()).value, false);
}

INSTANTIATE_TEST_SUITE_P(Texts, AutostartFailure,
                         testing::Values("拿不到自己的路径", "打不开开机启动项（可能被组策略锁了）", "写注册表失败（21）"),
                         [](const auto& info) { return "Text" + std::to_string(info.index); });

TEST(SystemUtils, RevealTellsFoldersFromFilesAndOpenLogCreatesTheLog) {
    Fixture f;
    ASSERT_TRUE(f.run("reveal", {{"path", f.dir.str()}}).ok);
    // A path that does not exist can still be revealed; it is passed on as a file, not a folder.
    ASSERT_TRUE(f.run("reveal", {{"path", f.dir.str() + "/missing.txt"}}).ok);
    ASSERT_TRUE(f.run("open_log", json::object()).ok);
    ASSERT_EQ(f.desk.revealed.size(), 3u);
    EXPECT_TRUE(f.desk.revealed[0].second);
    EXPECT_FALSE(f.desk.revealed[1].second);
    EXPECT_EQ(f.desk.revealed[2].first, f.dir.str() + "/data/ui.log");
    // open_log creates ui.log empty when it is missing, then reveals it.
    EXPECT_EQ(nv::test::slurp(f.dir.path / "data" / "ui.log"), "");
}

TEST(SystemUtils, ClipAndVersion) {
    Fixture f;
    ASSERT_TRUE(f.run("clip", {{"text", "链接 http://x/"}}).ok);
    EXPECT_EQ(f.desk.clipboard, "链接 http://x/");
    EXPECT_EQ(f.run("app_version", json::object()).value, "2.7.6");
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
    // opened_as_url tells which opener received the path.
    EXPECT_EQ(f.desk.opened_as_url[0], GetParam().url);
}

INSTANTIATE_TEST_SUITE_P(Targets, OpenPath,
                         testing::Values(PathCase{"https://example.test/a?b=1", true}, PathCase{"HTTP://example.test/", true},
                                         PathCase{"/home/u/报告.pdf", false}, PathCase{"/home/u/http:/x", false},
                                         PathCase{"relative/https://x", false}));

} // namespace
