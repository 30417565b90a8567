/*
 * Checks the note that tells the user where a fetched file went, and runs the whole lan_fetch
 * command against a share made in this process. SavedDesktop records every path it is asked to
 * show and answers with file_manager, so one run covers both a desktop that showed the file and
 * one that did not. The command test places the download folder under a name other than Downloads
 * through user-dirs.dirs, then checks the answer's path, shown flag and note.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "commands.h"
#include "fake_desktop.h"
#include "lan/lan.h"
#include "lan_commands.h"
#include "temp_dir.h"

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// A file manager that says it showed the file, or does not.
struct SavedDesktop : nv::test::FakeDesktop {
    bool file_manager = false;
    std::vector<std::string> shown;
    // Records each path and reports it shown only when file_manager is set.
    bool show_saved_file(const std::string& path) override {
        shown.push_back(path);
        return file_manager;
    }
};

struct NoteCase {
    const char* name;
    std::string saved;
    bool shown;
    std::string home;
    std::string note;
};

class SavedNote : public testing::TestWithParam<NoteCase> {};

// When the file was shown, a fixed note is returned; otherwise the note names the saved file's
// folder, written with ~ in place of home, or the full folder when it lies outside home.
TEST_P(SavedNote, SaysWhereOnlyWhenNothingShowedIt) {
    const auto& c = GetParam();
    EXPECT_EQ(nv::lan::saved_note(c.saved, c.shown, c.home), c.note);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SavedNote,
    testing::Values(NoteCase{"shown", "/home/ann/下载/a.psd", true, "/home/ann", "已在文件夹里显示。"},
                    NoteCase{"not_shown", "/home/ann/下载/a.psd", false, "/home/ann", "已存到「~/下载」。"},
                    NoteCase{"in_home", "/home/ann/a.psd", false, "/home/ann", "已存到「~」。"},
                    NoteCase{"elsewhere", "/srv/in/a.psd", false, "/home/ann", "已存到「/srv/in」。"}),
    [](const auto& info) { return std::string(info.param.name); });

// The whole command against a share of this process, into the desktop's download folder.
TEST(LanFetchAnswer, PathShownAndNote) {
    for (bool file_manager : {true, false}) {
        nv::test::TempDir dir;
        const std::string home = dir.str() + "/home";
        fs::create_directories(home + "/.config");
        // Points the download folder at a name other than Downloads, so the command has to read
        // this file to find it.
        std::ofstream(home + "/.config/user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/下载\"\n";
        std::ofstream(dir.path / "周报.txt") << std::string(5000, 'z');

        SavedDesktop desk;
        desk.file_manager = file_manager;
        nv::DeskState state;
        nv::Context ctx{desk, state, nv::Paths{dir.str() + "/data", "/opt/nookvale", "/opt", home, home + "/.config"}};
        json shared = nv::lan::share(state, (dir.path / "周报.txt").string());
        std::string link = shared[1];
        link = "http://127.0.0.1" + link.substr(link.find(':', 7));

        auto out = nv::call("lan_fetch", json{{"link", link}}, ctx);
        ASSERT_TRUE(out.ok) << out.value;
        const std::string saved = home + "/下载/周报.txt";
        EXPECT_EQ(out.value, (json{{"path", saved},
                                   {"shown", file_manager},
                                   {"note", file_manager ? "已在文件夹里显示。" : "已存到「~/下载」。"}}));
        EXPECT_EQ(fs::file_size(saved), 5000u);
        // The desktop is asked to show the saved file exactly once, whether or not it succeeds.
        EXPECT_EQ(desk.shown, std::vector<std::string>{saved});
        // the desktop's Downloads under another name was not made
        EXPECT_FALSE(fs::exists(home + "/Downloads"));
    }
}

} // namespace
