#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform.h"
#include "temp_dir.h"
#include "x11/autostart.h"

namespace {

namespace p = nv::platform;
using nv::test::slurp;

struct Place {
    nv::test::TempDir dir;
    std::string config() const { return dir.str() + "/config"; }
    std::filesystem::path file() const { return p::x11::autostart_file(config()); }
};

TEST(Autostart, EntryExistenceAnswersAndOffAlwaysSucceeds) {
    Place at;
    EXPECT_FALSE(p::autostart_enabled(at.config()));
    EXPECT_EQ(p::set_autostart(false, "/opt/nookvale", at.config()), std::nullopt);  // nothing there: still fine
    EXPECT_EQ(p::set_autostart(true, "/opt/My \"App\"/nookvale", at.config()), std::nullopt);
    EXPECT_NE(slurp(at.file()).find("\nExec=\"/opt/My \\\\\"App\\\\\"/nookvale\"\n"), std::string::npos)
        << slurp(at.file());
    // a Linux desktop lists it in the desktop's own words
    EXPECT_NE(slurp(at.file()).find("\nComment=Nookvale · 桌面小屋\n"), std::string::npos);
    EXPECT_TRUE(p::autostart_enabled(at.config()));
    // an entry written by another copy elsewhere counts as well
    std::ofstream(at.file()) << "[Desktop Entry]\nExec=/elsewhere\n";
    EXPECT_TRUE(p::autostart_enabled(at.config()));
    EXPECT_EQ(p::set_autostart(false, "/opt/nookvale", at.config()), std::nullopt);
    EXPECT_FALSE(p::autostart_enabled(at.config()));
    EXPECT_FALSE(p::autostart_enabled(""));
}

// The failure texts, and which comes first: a missing own path before the folder is touched.
TEST(Autostart, FailuresInTheirOrder) {
    Place at;
    EXPECT_EQ(p::set_autostart(true, "", at.config()), "拿不到自己的路径");
    EXPECT_EQ(p::set_autostart(true, "", ""), "拿不到自己的路径");
    EXPECT_FALSE(std::filesystem::exists(at.config()));
    EXPECT_EQ(p::set_autostart(true, "/opt/nookvale", ""), "打不开开机启动项（可能被组策略锁了）");
    // A file where the autostart folder goes.
    std::filesystem::create_directories(at.config());
    std::ofstream(at.config() + "/autostart") << "x";
    EXPECT_EQ(p::set_autostart(true, "/opt/nookvale", at.config()), "打不开开机启动项（可能被组策略锁了）");
}

TEST(Autostart, WriteFailureCarriesItsOwnErrorCode) {
    Place at;
    // A folder where the entry goes: the final rename fails with EISDIR.
    std::filesystem::create_directories(at.file() / "inside");
    EXPECT_EQ(p::set_autostart(true, "/opt/nookvale", at.config()), "写注册表失败（" + std::to_string(EISDIR) + "）");
}

// Exec is unescaped twice by desktop environments: as a string value, then as a quoted argument.
struct ExecCase {
    const char* name;
    const char* path;
    const char* exec;  // the Exec value as written in the file
};

class AutostartExec : public testing::TestWithParam<ExecCase> {};

TEST_P(AutostartExec, FollowsTheDesktopEntryRulesAndValidates) {
    Place at;
    ASSERT_EQ(p::set_autostart(true, GetParam().path, at.config()), std::nullopt);
    auto entry = slurp(at.file());
    EXPECT_NE(entry.find("\nExec=" + std::string(GetParam().exec) + "\n"), std::string::npos) << entry;
    EXPECT_EQ(p::x11::exec_value(GetParam().path), GetParam().exec);
    ASSERT_EQ(std::system("command -v desktop-file-validate >/dev/null"), 0) << "desktop-file-validate is missing";
    std::string cmd = "desktop-file-validate '" + at.file().string() + "' > '" + at.dir.str() + "/validate.txt' 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << slurp(at.dir.path / "validate.txt");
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

} // namespace
