#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>

#include "os/files.h"
#include "win/office_suite.h"

namespace {

namespace w = nv::platform::win;
const std::string k64 = "C:\\Program Files\\LibreOffice";
const std::string k86 = "C:\\Program Files (x86)\\LibreOffice";

// Places a stand-in soffice.exe under an install folder of the test's private Wine prefix.
void install_at(const std::string& root) {
    CreateDirectoryA(root.c_str(), nullptr);
    CreateDirectoryA((root + "\\program").c_str(), nullptr);
    std::ofstream(root + "\\program\\soffice.exe") << "MZ";
}

class OfficeSuite : public testing::Test {
protected:
    void SetUp() override { TearDown(); }
    void TearDown() override {
        nv::os::remove_all_quiet(k64);
        nv::os::remove_all_quiet(k86);
    }
};

TEST_F(OfficeSuite, FirstInstallPlaceWinsThenTheX86OneThenNone) {
    EXPECT_EQ(w::find_soffice(), std::nullopt);
    install_at(k86);
    EXPECT_EQ(w::find_soffice(), k86 + "\\program\\soffice.exe");
    install_at(k64);
    EXPECT_EQ(w::find_soffice(), k64 + "\\program\\soffice.exe");
}

TEST_F(OfficeSuite, AFolderNamedLikeTheProgramIsNoProgram) {
    CreateDirectoryA(k64.c_str(), nullptr);
    CreateDirectoryA((k64 + "\\program").c_str(), nullptr);
    CreateDirectoryA((k64 + "\\program\\soffice.exe").c_str(), nullptr);
    EXPECT_EQ(w::find_soffice(), std::nullopt);
}

} // namespace
