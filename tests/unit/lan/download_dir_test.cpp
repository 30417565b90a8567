/*
 * Tests how the downloads folder is found. It covers parsing user-dirs text, expanding a single
 * value, choosing among candidates through an injected FolderProbe, the on-disk downloads_folder
 * that ties these together, and shortening a path for display. The chooser runs against an
 * in-memory set of folders that records every make, so each case proves which folders were created
 * as well as which was chosen.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "lan/download_dir.h"
#include "lan/saved_name.h"
#include "support.h"

namespace nv::lan {
namespace {

namespace fs = std::filesystem;
const std::string kHome = "/home/ann";

struct UserDirsCase {
    const char* name;
    std::string text;
    std::optional<std::string> folder;
};

class UserDirs : public testing::TestWithParam<UserDirsCase> {};

// The text and the home folder give an absolute folder or nullopt.
TEST_P(UserDirs, NameTheDownloadFolder) { EXPECT_EQ(xdg_download_dir(GetParam().text, kHome), GetParam().folder); }

// As xdg-user-dirs-update writes the file, and what people write by hand.
const std::string kWritten =
    "# This file is written by xdg-user-dirs-update\n"
    "# If you want to change or add directories, just edit the line you're\n"
    "XDG_DESKTOP_DIR=\"$HOME/桌面\"\n"
    "XDG_DOWNLOAD_DIR=\"$HOME/下载\"\n"
    "XDG_TEMPLATES_DIR=\"$HOME/模板\"\n";

// Only the last XDG_DOWNLOAD_DIR line counts, even when it is unusable: the earlier line is not
// used instead. The value must be double-quoted. $HOME is replaced only when followed by "/" or
// the end. A trailing slash, spaces around the key and "=" and a CR are dropped. Backslash escapes
// of a quote and "$" are read. A value that comes to the home folder or "/", or that is relative,
// gives none.
INSTANTIATE_TEST_SUITE_P(
    Texts, UserDirs,
    testing::Values(
        UserDirsCase{"written_by_the_tool", kWritten, "/home/ann/下载"},
        UserDirsCase{"absolute", "XDG_DOWNLOAD_DIR=\"/data/ann/dl\"\n", "/data/ann/dl"},
        UserDirsCase{"trailing_slash", "XDG_DOWNLOAD_DIR=\"$HOME/Downloads/\"", "/home/ann/Downloads"},
        UserDirsCase{"spaces_around", "  XDG_DOWNLOAD_DIR = \"$HOME/My Downloads\"  \r\n", "/home/ann/My Downloads"},
        UserDirsCase{"escapes_read", "XDG_DOWNLOAD_DIR=\"$HOME/a \\\"b\\\" \\$c\"", "/home/ann/a \"b\" $c"},
        UserDirsCase{"last_line_counts", "XDG_DOWNLOAD_DIR=\"$HOME/one\"\nXDG_DOWNLOAD_DIR=\"$HOME/two\"", "/home/ann/two"},
        UserDirsCase{"last_line_unusable", "XDG_DOWNLOAD_DIR=\"$HOME/one\"\nXDG_DOWNLOAD_DIR=\"rel\"", std::nullopt},
        // the home folder itself is the desktop's way of saying there is none
        UserDirsCase{"home_means_none", "XDG_DOWNLOAD_DIR=\"$HOME\"", std::nullopt},
        UserDirsCase{"home_slash_means_none", "XDG_DOWNLOAD_DIR=\"$HOME/\"", std::nullopt},
        UserDirsCase{"root_refused", "XDG_DOWNLOAD_DIR=\"/\"", std::nullopt},
        UserDirsCase{"relative_refused", "XDG_DOWNLOAD_DIR=\"Downloads\"", std::nullopt},
        UserDirsCase{"home_prefix_only_whole", "XDG_DOWNLOAD_DIR=\"$HOMEWORK/x\"", std::nullopt},
        UserDirsCase{"unquoted_ignored", "XDG_DOWNLOAD_DIR=$HOME/x", std::nullopt},
        UserDirsCase{"commented_out", "# XDG_DOWNLOAD_DIR=\"$HOME/x\"", std::nullopt},
        UserDirsCase{"another_key", "XDG_DOWNLOADS_DIR=\"$HOME/x\"\nXDG_DOCUMENTS_DIR=\"$HOME/d\"", std::nullopt},
        UserDirsCase{"empty", "", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// The same value rules without quotes, as in the environment. An empty value gives nullopt, and so
// does an empty home when the value uses $HOME.
TEST(UserDirsValue, AsTheEnvironmentHoldsIt) {
    EXPECT_EQ(xdg_dir_value("$HOME/Загрузки", kHome), "/home/ann/Загрузки");
    EXPECT_EQ(xdg_dir_value("/srv/in", kHome), "/srv/in");
    EXPECT_EQ(xdg_dir_value("$HOME", kHome), std::nullopt);
    EXPECT_EQ(xdg_dir_value("", kHome), std::nullopt);
    EXPECT_EQ(xdg_dir_value("$HOME/x", ""), std::nullopt);
}

// configured is the folder the desktop names, folders is what exists, can_make is whether a make
// succeeds, and made is every folder the chooser must create.
struct ChooseCase {
    const char* name;
    std::optional<std::string> configured;
    std::string home;
    std::set<std::string> folders;  // what exists
    bool can_make;
    std::string chosen;
    std::set<std::string> made;
};

class Choose : public testing::TestWithParam<ChooseCase> {};

TEST_P(Choose, TheDesktopsFolderThenDownloadsThenHome) {
    const auto& c = GetParam();
    // The first probe function answers whether a folder exists. The second records a make and then
    // counts the folder as existing, which is why the folders set is copied first.
    std::set<std::string> folders = c.folders, made;
    FolderProbe probe{[&](const std::string& p) { return folders.count(p) > 0; },
                      [&](const std::string& p) {
                          if (!c.can_make) return false;
                          made.insert(p);
                          folders.insert(p);
                          return true;
                      }};
    EXPECT_EQ(choose_downloads(c.configured, c.home, probe), c.chosen);
    EXPECT_EQ(made, c.made);
}

// Order: the named folder if it exists; else it is made, but only when its parent exists, since
// made stays empty when the parent is missing. Then home/Downloads if it exists, then home, and
// "." without a home. A trailing slash on home is dropped before "Downloads" is joined on.
INSTANTIATE_TEST_SUITE_P(
    Cases, Choose,
    testing::Values(
        ChooseCase{"configured_exists", "/home/ann/下载", kHome, {"/home/ann", "/home/ann/下载", "/home/ann/Downloads"}, true,
                   "/home/ann/下载", {}},
        // the one folder the desktop names is made; nothing else ever is
        ChooseCase{"configured_missing_made", "/home/ann/下载", kHome, {"/home/ann"}, true, "/home/ann/下载",
                   {"/home/ann/下载"}},
        ChooseCase{"configured_parent_missing", "/home/ann/a/下载", kHome, {"/home/ann", "/home/ann/Downloads"}, true,
                   "/home/ann/Downloads", {}},
        ChooseCase{"configured_cannot_be_made", "/mnt/gone/dl", kHome, {"/mnt/gone", "/home/ann"}, false, "/home/ann",
                   {}},
        ChooseCase{"nothing_configured_downloads", std::nullopt, kHome, {"/home/ann", "/home/ann/Downloads"}, true,
                   "/home/ann/Downloads", {}},
        ChooseCase{"nothing_configured_no_downloads", std::nullopt, kHome, {"/home/ann"}, true, "/home/ann", {}},
        ChooseCase{"home_with_slash", std::nullopt, "/home/ann/", {"/home/ann/Downloads"}, true, "/home/ann/Downloads",
                   {}},
        ChooseCase{"no_home", std::nullopt, "", {}, true, ".", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The three-argument form takes home, a config folder and an environment value. A user-dirs file
// naming a folder beats an existing Downloads and beats the environment, and the named folder is
// created on disk.
TEST(Downloads, OnDiskTheUserDirsFileDecides) {
    test::TempHome h;
    fs::create_directories(h.home() + "/.config");
    std::ofstream(h.home() + "/.config/user-dirs.dirs") << kWritten;
    // Downloads exists (TempHome makes it) but the desktop names 下载: that one is made and used
    EXPECT_EQ(downloads_folder(h.home(), h.home() + "/.config", std::nullopt), h.home() + "/下载");
    EXPECT_TRUE(fs::is_directory(h.home() + "/下载"));
    // the one-argument form reads the same file
    EXPECT_EQ(downloads_folder(h.home()), h.home() + "/下载");
    // a file naming the folder wins over the environment
    EXPECT_EQ(downloads_folder(h.home(), h.home() + "/.config", std::string("$HOME/env")), h.home() + "/下载");
}

TEST(Downloads, OnDiskTheEnvironmentWhenNoFileNamesIt) {
    test::TempHome h;
    fs::create_directories(h.home() + "/.config");
    std::ofstream(h.home() + "/.config/user-dirs.dirs") << "XDG_MUSIC_DIR=\"$HOME/m\"\n";
    EXPECT_EQ(downloads_folder(h.home(), h.home() + "/.config", std::string("$HOME/收到")), h.home() + "/收到");
    EXPECT_TRUE(fs::is_directory(h.home() + "/收到"));
    // without anything: Downloads as before, and nothing new
    test::TempHome plain;
    EXPECT_EQ(downloads_folder(plain.home(), plain.home() + "/.config", std::nullopt), plain.downloads());
    fs::remove(plain.downloads());
    EXPECT_EQ(downloads_folder(plain.home(), plain.home() + "/.config", std::nullopt), plain.home());
    EXPECT_FALSE(fs::exists(plain.downloads()));
    EXPECT_FALSE(fs::exists(plain.home() + "/.config"));
}

struct PeopleCase {
    std::string folder, home, shown;
};

class ForPeople : public testing::TestWithParam<PeopleCase> {};

// The home prefix becomes "~" only as a whole path component, and a trailing slash on home is
// ignored. A home of "/" or an empty home leaves the path as it is.
TEST_P(ForPeople, HomeIsATilde) {
    EXPECT_EQ(folder_for_people(GetParam().folder, GetParam().home), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(Paths, ForPeople,
                         testing::Values(PeopleCase{"/home/ann/下载", "/home/ann", "~/下载"},
                                         PeopleCase{"/home/ann/下载", "/home/ann/", "~/下载"},
                                         PeopleCase{"/home/ann", "/home/ann", "~"},
                                         PeopleCase{"/home/anna/下载", "/home/ann", "/home/anna/下载"},
                                         PeopleCase{"/srv/dl", "/home/ann", "/srv/dl"},
                                         PeopleCase{"/srv/dl", "/", "/srv/dl"},
                                         PeopleCase{"/srv/dl", "", "/srv/dl"}));

} // namespace
} // namespace nv::lan
