#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "os/files.h"
#include "os/random.h"
#include "os/win/wide.h"

namespace {

void write(const std::string& path, const std::string& text) {
    std::ofstream(std::filesystem::path(nv::os::win::widen(path)), std::ios::binary) << text;
}

std::string read(const std::string& path) {
    std::ifstream in(std::filesystem::path(nv::os::win::widen(path)), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class TempDir : public testing::Test {
protected:
    void SetUp() override {
        std::string error;
        auto d = nv::os::make_private_temp_dir("nv-files-", &error);
        ASSERT_TRUE(d) << error;
        m_dir = *d;
    }
    void TearDown() override {
        nv::os::remove_all_quiet(m_dir);
        EXPECT_FALSE(nv::os::exists(m_dir));
    }
    std::string m_dir;
};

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
    const std::string to = m_dir + "\\报告 (2).txt";
    EXPECT_EQ(nv::os::rename_noreplace(m_dir + "\\a.txt", to), nv::os::RenameResult::Renamed);
    EXPECT_EQ(read(to), "data");
    EXPECT_FALSE(nv::os::exists(m_dir + "\\a.txt"));
}

TEST_F(TempDir, RenameOfAMissingSourceFailsWithAReason) {
    std::string error;
    EXPECT_EQ(nv::os::rename_noreplace(m_dir + "\\none", m_dir + "\\x", &error), nv::os::RenameResult::Failed);
    EXPECT_FALSE(error.empty());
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

TEST(RandomBytes, FillsTheWholeBufferDifferentlyEachTime) {
    unsigned char a[64] = {}, b[64] = {};
    ASSERT_TRUE(nv::os::random_bytes(a, sizeof a));
    ASSERT_TRUE(nv::os::random_bytes(b, sizeof b));
    EXPECT_NE(std::string(a, a + 64), std::string(b, b + 64));
    EXPECT_NE(std::string(a + 48, a + 64), std::string(16, '\0'));
}

} // namespace
