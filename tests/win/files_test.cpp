/*
 * Tests the nv::os file helpers on Windows: renaming without replacing, private temp folders,
 * staging files, file information, offset reads, removal, owned folders and random bytes. Each
 * TempDir test gets its own new private folder, and TearDown checks that the folder and everything
 * in it is gone. Paths are UTF-8 strings, widened for the standard streams so non-ASCII names
 * work.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "os/files.h"
#include "os/random.h"
#include "os/win/wide.h"

namespace {

void write(const std::string& path, const std::string& text) {
    // Binary mode writes the bytes as given, with no line-end translation.
    std::ofstream(std::filesystem::path(nv::os::win::widen(path)), std::ios::binary) << text;
}

std::string read(const std::string& path) {
    // Reads the whole file; a missing file gives an empty string.
    std::ifstream in(std::filesystem::path(nv::os::win::widen(path)), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class TempDir : public testing::Test {
protected:
    void SetUp() override {
        nv::os::OsError error;
        // error.text explains a failure in the assertion message.
        auto d = nv::os::make_private_temp_dir("nv-files-", &error);
        ASSERT_TRUE(d) << error.text;
        m_dir = *d;
    }
    void TearDown() override {
        nv::os::remove_all_quiet(m_dir);
        EXPECT_FALSE(nv::os::exists(m_dir));
    }
    std::string m_dir;
};

// TargetExists leaves both the source and the target with their old content.
TEST_F(TempDir, RenameRefusesAnExistingTargetAndLeavesBothAlone) {
    write(m_dir + "\\a.txt", "new");
    write(m_dir + "\\b.txt", "old");
    EXPECT_EQ(nv::os::rename_noreplace(m_dir + "\\a.txt", m_dir + "\\b.txt"), nv::os::RenameResult::TargetExists);
    EXPECT_EQ(read(m_dir + "\\a.txt"), "new");
    EXPECT_EQ(read(m_dir + "\\b.txt"), "old");
    // A folder in the way counts as well.
    ASSERT_TRUE(CreateDirectoryW(nv::os::win::widen(m_dir + "\\c").c_str(), nullptr));
    EXPECT_EQ(nv::os::rename_noreplace(m_dir + "\\a.txt", m_dir + "\\c"), nv::os::RenameResult::TargetExists);
}

TEST_F(TempDir, RenameMovesToAFreeNameWithWideCharacters) {
    write(m_dir + "\\a.txt", "data");
    // The target name has non-ASCII characters, a space and parentheses.
    const std::string to = m_dir + "\\报告 (2).txt";
    EXPECT_EQ(nv::os::rename_noreplace(m_dir + "\\a.txt", to), nv::os::RenameResult::Renamed);
    EXPECT_EQ(read(to), "data");
    EXPECT_FALSE(nv::os::exists(m_dir + "\\a.txt"));
}

TEST_F(TempDir, RenameOfAMissingSourceFailsWithAReason) {
    nv::os::OsError error;
    // A failure carries the Windows error code and a readable text.
    EXPECT_EQ(nv::os::rename_noreplace(m_dir + "\\none", m_dir + "\\x", &error), nv::os::RenameResult::Failed);
    EXPECT_EQ(error.code, ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(error.text.empty());
}

TEST_F(TempDir, EachPrivateFolderIsNewAndRemovedWithItsContent) {
    auto other = nv::os::make_private_temp_dir("nv-files-");
    ASSERT_TRUE(other);
    EXPECT_NE(*other, m_dir);
    EXPECT_TRUE(nv::os::is_directory(*other));
    write(*other + "\\inner.txt", "x");
    nv::os::remove_all_quiet(*other);
    EXPECT_FALSE(nv::os::exists(*other));
}

// Content written to a staged file becomes visible only under a name that was free. A taken name
// is refused and keeps its old content.
TEST_F(TempDir, StagedFileAppearsOnlyUnderAFreeNameWithItsContent) {
    write(m_dir + "\\taken.txt", "old");
    {
        nv::os::StagingFile staged;
        nv::os::OsError error;
        ASSERT_TRUE(staged.open(m_dir, ".nv-", &error)) << error.text;
        ASSERT_TRUE(staged.write_all("fresh", 5, &error)) << error.text;
        EXPECT_EQ(staged.link_as(m_dir + "\\taken.txt"), nv::os::RenameResult::TargetExists);
        EXPECT_EQ(staged.link_as(m_dir + "\\free.txt"), nv::os::RenameResult::Renamed);
    }
    EXPECT_EQ(read(m_dir + "\\taken.txt"), "old");
    EXPECT_EQ(read(m_dir + "\\free.txt"), "fresh");
    // The staged file is not hidden once it gets its final name.
    DWORD a = GetFileAttributesW(nv::os::win::widen(m_dir + "\\free.txt").c_str());
    EXPECT_FALSE(a & FILE_ATTRIBUTE_HIDDEN);
    {
        // Destroyed without link_as, this staged file must leave nothing behind.
        nv::os::StagingFile dropped;
        ASSERT_TRUE(dropped.open(m_dir, ".nv-"));
        ASSERT_TRUE(dropped.write_all("half", 4));
    }
    // Only the two named files are left: the unlinked one went with its object.
    int entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(nv::os::win::widen(m_dir)))) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 2);
}

// The file is 10 bytes; after seeking to 6, a 16-byte read returns the 4 remaining bytes "6789".
// Another read returns 0 at the end of the file instead of failing.
TEST_F(TempDir, FilesAreReadFromAnOffsetAndRemoved) {
    write(m_dir + "\\data.bin", "0123456789");
    auto info = nv::os::file_info(m_dir + "\\data.bin");
    ASSERT_TRUE(info);
    EXPECT_FALSE(info->directory);
    EXPECT_EQ(info->size, 10u);
    EXPECT_TRUE(nv::os::file_info(m_dir)->directory);
    nv::os::InputFile in;
    ASSERT_TRUE(in.open(m_dir + "\\data.bin"));
    ASSERT_TRUE(in.seek(6));
    char buf[16] = {};
    EXPECT_EQ(in.read_some(buf, sizeof buf), std::optional<std::size_t>(4));
    EXPECT_EQ(std::string(buf, 4), "6789");
    EXPECT_EQ(in.read_some(buf, sizeof buf), std::optional<std::size_t>(0));
    in.close();
    nv::os::OsError error;
    EXPECT_FALSE(nv::os::file_info(m_dir + "\\none", &error));
    EXPECT_EQ(error.code, ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(nv::os::remove_file(m_dir + "\\data.bin"));
    EXPECT_FALSE(nv::os::exists(m_dir + "\\data.bin"));
    EXPECT_TRUE(nv::os::remove_file(m_dir + "\\data.bin")); // already gone counts as removed
    auto made = nv::os::make_private_file_in(m_dir, ".nv-");
    ASSERT_TRUE(made);
    EXPECT_TRUE(nv::os::exists(*made));
    EXPECT_TRUE(nv::os::remove_file(*made)); // hidden files too
    EXPECT_FALSE(nv::os::exists(*made));
    // ensure_own_dir succeeds twice on the same folder but fails where a plain file takes the
    // name.
    EXPECT_TRUE(nv::os::ensure_own_dir(m_dir + "\\own"));
    EXPECT_TRUE(nv::os::ensure_own_dir(m_dir + "\\own"));
    write(m_dir + "\\plain", "x");
    EXPECT_FALSE(nv::os::ensure_own_dir(m_dir + "\\plain"));
}

// Two 64-byte fills must differ. Comparing the last 16 bytes with zeros checks that the end of the
// buffer was written too.
TEST(RandomBytes, FillsTheWholeBufferDifferentlyEachTime) {
    unsigned char a[64] = {}, b[64] = {};
    ASSERT_TRUE(nv::os::random_bytes(a, sizeof a));
    ASSERT_TRUE(nv::os::random_bytes(b, sizeof b));
    EXPECT_NE(std::string(a, a + 64), std::string(b, b + 64));
    EXPECT_NE(std::string(a + 48, a + 64), std::string(16, '\0'));
}

} // namespace
