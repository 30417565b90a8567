/*
 * Tests the nv::os file helpers, each against its own private temporary directory: no-replace
 * renames, private and usual permission modes, refusal of links in place of files or folders, file
 * examination and offset reads, removal, and staged files that gain a name only when linked. The
 * TempDir fixture creates the directory in SetUp with make_private_temp_dir and removes it in
 * TearDown, checking that it is gone. Local helpers read modes with lstat and compute the expected
 * umask-adjusted mode, so the checks compare against what the process would grant a freshly
 * created file.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "os/files.h"

namespace {

namespace fs = std::filesystem;

// The temporary stream is flushed and closed at the end of the statement, so the bytes are on disk
// when the next line runs.
void write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// lstat reports the link itself rather than its target. ~0u on failure can never equal a masked
// mode, so a missing path fails any mode comparison; the 07777 mask keeps permission, setuid,
// setgid and sticky bits and drops the file type.
unsigned mode_of(const std::string& path) {
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0) return ~0u;
    return st.st_mode & 07777;
}

// umask can only be read by setting it, so it is set to 0 and then restored at once. For example,
// with umask 022, usual(0666) gives 0644 and usual(0777) gives 0755.
unsigned usual(unsigned full) {
    mode_t m = ::umask(0);
    ::umask(m);
    return full & ~m;
}

// Sorting makes the list independent of directory order. Names starting with a dot are listed too,
// so a leftover staging file would show up.
std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
}

// The ASSERT in SetUp stops the test before its body runs when no directory could be made.
class TempDir : public testing::Test {
protected:
    void SetUp() override {
        nv::os::OsError error;
        auto d = nv::os::make_private_temp_dir("nv-os-", &error);
        ASSERT_TRUE(d) << error.text;
        m_dir = *d;
    }
    void TearDown() override {
        nv::os::remove_all_quiet(m_dir);
        EXPECT_FALSE(nv::os::exists(m_dir));
    }
    std::string m_dir;
};

// Which of the two rename paths is a folder; the name becomes the instance's test name.
struct InTheWay {
    const char* name;
    bool source_is_folder;
    bool target_is_folder;
};

class RenameRefuses : public TempDir, public testing::WithParamInterface<InTheWay> {};

// A folder holds an "inner" file with the text, so content() can compare folders and files alike.
void make(const std::string& path, bool folder, const std::string& text) {
    if (folder) {
        fs::create_directory(path);
        write(path + "/inner", text);
    } else {
        write(path, text);
    }
}

std::string content(const std::string& path, bool folder) { return read(folder ? path + "/inner" : path); }

// Each combination of file and folder must give TargetExists and leave both sides unchanged; a
// free name then takes the source whole, with the source name gone afterwards.
TEST_P(RenameRefuses, AnExistingTargetAndLeavesBothAlone) {
    const auto c = GetParam();
    make(m_dir + "/from", c.source_is_folder, "new");
    make(m_dir + "/to", c.target_is_folder, "old");
    nv::os::OsError error;
    EXPECT_EQ(nv::os::rename_noreplace(m_dir + "/from", m_dir + "/to", &error), nv::os::RenameResult::TargetExists)
        << error.text;
    EXPECT_EQ(content(m_dir + "/from", c.source_is_folder), "new");
    EXPECT_EQ(content(m_dir + "/to", c.target_is_folder), "old");
    // A free name takes it whole.
    EXPECT_EQ(nv::os::rename_noreplace(m_dir + "/from", m_dir + "/报告 (2)"), nv::os::RenameResult::Renamed);
    EXPECT_EQ(content(m_dir + "/报告 (2)", c.source_is_folder), "new");
    EXPECT_FALSE(nv::os::exists(m_dir + "/from"));
}

INSTANTIATE_TEST_SUITE_P(Files, RenameRefuses,
                         testing::Values(InTheWay{"file_onto_file", false, false},
                                         InTheWay{"file_onto_folder", false, true},
                                         InTheWay{"folder_onto_file", true, false},
                                         InTheWay{"folder_onto_folder", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A missing source gives Failed, with the errno code and its system message copied into the
// OsError.
TEST_F(TempDir, RenameOfAMissingSourceFailsWithTheSystemsCode) {
    nv::os::OsError error;
    EXPECT_EQ(nv::os::rename_noreplace(m_dir + "/none", m_dir + "/x", &error), nv::os::RenameResult::Failed);
    EXPECT_EQ(error.code, ENOENT);
    EXPECT_EQ(error.text, "No such file or directory");
}

// The fixture directory and a second one are both owner-only (0700) and distinct, and
// remove_all_quiet removes a non-empty directory.
TEST_F(TempDir, PrivateFoldersAndFilesAreNewOwnerOnlyAndRemovable) {
    EXPECT_EQ(mode_of(m_dir), 0700u);
    auto other = nv::os::make_private_temp_dir("nv-os-");
    ASSERT_TRUE(other);
    EXPECT_NE(*other, m_dir);
    write(*other + "/inner.txt", "x");
    nv::os::remove_all_quiet(*other);
    EXPECT_FALSE(nv::os::exists(*other));

    // Directories and files made inside a given folder carry the prefix, are created owner-only
    // (0700 and 0600), and start empty.
    auto dir = nv::os::make_private_dir_in(m_dir, ".stage-");
    auto file = nv::os::make_private_file_in(m_dir, ".stage-");
    ASSERT_TRUE(dir && file);
    EXPECT_EQ(fs::path(*dir).parent_path(), fs::path(m_dir));
    EXPECT_EQ(fs::path(*file).filename().string().rfind(".stage-", 0), 0u);
    EXPECT_EQ(mode_of(*dir), 0700u);
    EXPECT_EQ(mode_of(*file), 0600u);
    EXPECT_EQ(fs::file_size(*file), 0u);
    // The "usual" modes apply the process umask to 0666 for files and 0777 for folders.
    ASSERT_TRUE(nv::os::set_usual_file_mode(*file));
    ASSERT_TRUE(nv::os::set_usual_dir_mode(*dir));
    EXPECT_EQ(mode_of(*file), usual(0666));
    EXPECT_EQ(mode_of(*dir), usual(0777));

    nv::os::OsError error;
    // A missing parent folder fails with ENOENT.
    EXPECT_FALSE(nv::os::make_private_dir_in(m_dir + "/missing", "x-", &error));
    EXPECT_EQ(error.code, ENOENT);
}

// Setting usual modes through a symlink must fail and leave the target at 0600; a folder passed as
// a file is refused too. is_own_file holds only for the plain file, not for a link, a folder or a
// missing path.
TEST_F(TempDir, UsualModesAreNeverGivenThroughALink) {
    write(m_dir + "/target", "secret");
    fs::permissions(m_dir + "/target", fs::perms::owner_read | fs::perms::owner_write);
    fs::create_symlink(m_dir + "/target", m_dir + "/link");
    fs::create_directory(m_dir + "/dir");
    fs::create_directory_symlink(m_dir + "/dir", m_dir + "/dirlink");
    nv::os::OsError error;
    EXPECT_FALSE(nv::os::set_usual_file_mode(m_dir + "/link", &error));
    EXPECT_FALSE(nv::os::set_usual_dir_mode(m_dir + "/dirlink", &error));
    EXPECT_FALSE(nv::os::set_usual_file_mode(m_dir + "/dir", &error));  // a folder is no file
    EXPECT_EQ(mode_of(m_dir + "/target"), 0600u);
    EXPECT_TRUE(nv::os::is_own_file(m_dir + "/target"));
    EXPECT_FALSE(nv::os::is_own_file(m_dir + "/link"));
    EXPECT_FALSE(nv::os::is_own_file(m_dir + "/dir"));
    EXPECT_FALSE(nv::os::is_own_file(m_dir + "/missing"));
}

// ensure_own_dir creates a 0700 folder and succeeds again when it already exists; a symlink to a
// folder is refused with ENOTDIR, and a plain file in its place is refused as well.
TEST_F(TempDir, OwnFolderIsMadePrivateAndALinkOrFileInItsPlaceIsRefused) {
    ASSERT_TRUE(nv::os::ensure_own_dir(m_dir + "/own"));
    EXPECT_EQ(mode_of(m_dir + "/own"), 0700u);
    EXPECT_TRUE(nv::os::ensure_own_dir(m_dir + "/own"));
    fs::create_directory_symlink(m_dir + "/own", m_dir + "/link");
    nv::os::OsError error;
    EXPECT_FALSE(nv::os::ensure_own_dir(m_dir + "/link", &error));
    EXPECT_EQ(error.code, ENOTDIR);
    write(m_dir + "/plain", "x");
    EXPECT_FALSE(nv::os::ensure_own_dir(m_dir + "/plain"));
}

// The file holds 10 bytes, so after seeking to 6 a read asks for 16 and gets 4 ("6789"), and the
// next read returns 0 for end of file rather than an empty optional.
TEST_F(TempDir, FilesAreExaminedReadFromAnOffsetAndRemoved) {
    write(m_dir + "/data.bin", "0123456789");
    auto info = nv::os::file_info(m_dir + "/data.bin");
    ASSERT_TRUE(info);
    EXPECT_FALSE(info->directory);
    EXPECT_EQ(info->size, 10u);
    EXPECT_TRUE(nv::os::file_info(m_dir)->directory);
    nv::os::OsError error;
    EXPECT_FALSE(nv::os::file_info(m_dir + "/none", &error));
    EXPECT_EQ(error.code, ENOENT);

    nv::os::InputFile in;
    ASSERT_TRUE(in.open(m_dir + "/data.bin"));
    ASSERT_TRUE(in.seek(6));
    char buf[16] = {};
    EXPECT_EQ(in.read_some(buf, sizeof buf), std::optional<std::size_t>(4));
    EXPECT_EQ(std::string(buf, 4), "6789");
    EXPECT_EQ(in.read_some(buf, sizeof buf), std::optional<std::size_t>(0));
    EXPECT_FALSE(nv::os::InputFile().open(m_dir + "/none", &error));
    EXPECT_EQ(error.code, ENOENT);

    // remove_file treats an already removed file as success but refuses a folder, leaving it in
    // place.
    EXPECT_TRUE(nv::os::remove_file(m_dir + "/data.bin"));
    EXPECT_FALSE(nv::os::exists(m_dir + "/data.bin"));
    EXPECT_TRUE(nv::os::remove_file(m_dir + "/data.bin"));  // already gone counts as removed
    fs::create_directory(m_dir + "/folder");
    EXPECT_FALSE(nv::os::remove_file(m_dir + "/folder", &error));
    EXPECT_TRUE(nv::os::is_directory(m_dir + "/folder"));
}

// While open and written, the staged file has no entry in the folder, since only "taken.txt" is
// listed. link_as refuses a taken name with TargetExists and gives the file a free one; the linked
// file gets the usual mode. A staged file destroyed without linking leaves no name behind.
TEST_F(TempDir, StagedFileHasNoNameUntilLinkedToAFreeOne) {
    write(m_dir + "/taken.txt", "old");
    {
        nv::os::StagingFile staged;
        nv::os::OsError error;
        ASSERT_TRUE(staged.open(m_dir, ".nv-", &error)) << error.text;
        ASSERT_TRUE(staged.write_all("fresh", 5, &error)) << error.text;
        EXPECT_EQ(names_in(m_dir), std::vector<std::string>{"taken.txt"});
        EXPECT_EQ(staged.link_as(m_dir + "/taken.txt"), nv::os::RenameResult::TargetExists);
        EXPECT_EQ(staged.link_as(m_dir + "/free.txt"), nv::os::RenameResult::Renamed);
    }
    EXPECT_EQ(read(m_dir + "/taken.txt"), "old");
    EXPECT_EQ(read(m_dir + "/free.txt"), "fresh");
    EXPECT_EQ(mode_of(m_dir + "/free.txt"), usual(0666));
    {
        nv::os::StagingFile dropped;
        ASSERT_TRUE(dropped.open(m_dir, ".nv-"));
        ASSERT_TRUE(dropped.write_all("half", 4));
    }
    EXPECT_EQ(names_in(m_dir), (std::vector<std::string>{"free.txt", "taken.txt"}));
    nv::os::OsError error;
    nv::os::StagingFile nowhere;
    // Opening a staging file in a missing folder fails with ENOENT.
    EXPECT_FALSE(nowhere.open(m_dir + "/missing", ".nv-", &error));
    EXPECT_EQ(error.code, ENOENT);
}

} // namespace
