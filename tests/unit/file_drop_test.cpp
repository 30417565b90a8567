/*
 * Checks nv::drop::deliver, which takes dropped paths and a drop point and sends one drop-files
 * event. The event lists, in the order given, only absolute paths that lead to existing regular
 * files, including through a symlink. The test builds a folder holding two files, a subfolder, a
 * working symlink, a dangling symlink and a FIFO. It then compares the single event FakeDesktop
 * recorded, or checks that none was sent when nothing qualifies.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "fake_desktop.h"
#include "file_drop.h"
#include "temp_dir.h"

using nlohmann::json;

namespace {

namespace fs = std::filesystem;

struct DropCase {
    const char* name;
    std::vector<std::string> given;  // names in the folder below
    // The names expected in the event, each turned into a path inside the folder.
    std::vector<std::string> sent;   // empty: no event
};

// Lets gtest print a case by its name alone.
void PrintTo(const DropCase& c, std::ostream* os) { *os << c.name; }

class FileDrop : public testing::TestWithParam<DropCase> {};

TEST_P(FileDrop, OnlyExistingRegularFilesInTheOrderGiven) {
    nv::test::TempDir dir;
    const auto at = [&](const std::string& n) { return (dir.path / n).string(); };
    std::ofstream(at("a.txt")) << "a";
    std::ofstream(at("<b> \"q\" 文件.pdf")) << "b";
    fs::create_directory(at("folder"));
    // link points at a.txt and so counts as a regular file. dangling points at a name that is
    // never created.
    fs::create_symlink(at("a.txt"), at("link"));
    fs::create_symlink(at("gone"), at("dangling"));
    ::mkfifo(at("fifo").c_str(), 0600);

    // A relative name would resolve against the folder, and must still be left out.
    const fs::path cwd = fs::current_path();
    // With the working folder set to the test folder, "a.txt" would resolve to a real file.
    // Refusing it therefore shows that relative names are refused, not merely missing.
    fs::current_path(dir.path);
    std::vector<std::string> given;
    // "~a.txt" is passed as the bare relative name "a.txt", and "~" alone as an empty string.
    for (const auto& n : GetParam().given) given.push_back(n.front() == '~' ? n.substr(1) : at(n));
    nv::test::FakeDesktop desk;
    nv::drop::deliver(desk, given, 12.5, 40);
    fs::current_path(cwd);

    if (GetParam().sent.empty()) {
        EXPECT_TRUE(desk.events.empty());
        return;
    }
    json paths = json::array();
    for (const auto& n : GetParam().sent) paths.push_back(at(n));
    ASSERT_EQ(desk.events.size(), 1u);
    EXPECT_EQ(desk.events[0].first, "drop-files");
    // The drop point is passed through unchanged as x and y.
    EXPECT_EQ(desk.events[0].second, (json{{"paths", paths}, {"x", 12.5}, {"y", 40}}));
}

// "~" marks a name given as it is, not inside the folder.
INSTANTIATE_TEST_SUITE_P(Table, FileDrop, testing::Values(
    DropCase{"order_and_names_kept", {"<b> \"q\" 文件.pdf", "a.txt"}, {"<b> \"q\" 文件.pdf", "a.txt"}},
    DropCase{"others_left_out", {"folder", "missing", "a.txt", "dangling", "fifo", "link"}, {"a.txt", "link"}},
    DropCase{"relative_left_out", {"~a.txt", "~", "a.txt"}, {"a.txt"}},
    DropCase{"none_left_sends_nothing", {"folder", "missing", "fifo"}, {}},
    DropCase{"nothing_given", {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
