#include <windows.h>

#include <shellapi.h>

#include <gtest/gtest.h>

#include <fstream>

#include "os/files.h"
#include "platform.h"
#include "win/shell_open.h"

namespace {

namespace w = nv::platform::win;

struct RefusedCase {
    const char* target;
    bool is_url;
    const char* answer;
};
class ShellOpenRefuses : public testing::TestWithParam<RefusedCase> {};

// Refused before the shell is asked: nothing is started for these.
TEST_P(ShellOpenRefuses, WhatIsNoWebAddressOrLocalPath) {
    EXPECT_EQ(w::shell_open(GetParam().target, GetParam().is_url), GetParam().answer);
}

// The leading-space case shows the prefix is not trimmed. A web address passed as a path is
// refused as not local.
INSTANTIATE_TEST_SUITE_P(
    Targets, ShellOpenRefuses,
    testing::Values(RefusedCase{"ftp://example.test/", true, "只允许 http/https：ftp://example.test/"},
                    RefusedCase{"file:///C:/Windows/notepad.exe", true, "只允许 http/https：file:///C:/Windows/notepad.exe"},
                    RefusedCase{" http://x/", true, "只允许 http/https： http://x/"},
                    RefusedCase{"ms-settings:privacy", false, "打不开：ms-settings:privacy（不是本机的路径）"},
                    RefusedCase{"notepad.exe", false, "打不开：notepad.exe（不是本机的路径）"},
                    RefusedCase{"https://example.test/", false, "打不开：https://example.test/（不是本机的路径）"},
                    RefusedCase{"\\\\\\x", false, "打不开：\\\\\\x（不是本机的路径）"}));

TEST(ShellOpen, AMissingFileGivesTheShellsReason) {
    EXPECT_EQ(w::shell_open("C:\\nookvale-no-such-folder\\缺的.txt", false),
              "打不开：C:\\nookvale-no-such-folder\\缺的.txt（找不到文件）");
    // The same through platform.h.
    EXPECT_EQ(nv::platform::open_external("C:\\nookvale-no-such-folder\\x.txt", false),
              "打不开：C:\\nookvale-no-such-folder\\x.txt（找不到文件）");
}

// The made-up extension has no registered program, so the shell's no-association code becomes the
// reason.
TEST(ShellOpen, AFileNoProgramOpensGivesNoAssociation) {
    auto dir = nv::os::make_private_temp_dir("nv-open-");
    ASSERT_TRUE(dir);
    const std::string file = *dir + "\\data.nvzq";
    std::ofstream(file) << "x";
    EXPECT_EQ(w::shell_open(file, false), "打不开：" + file + "（没有能打开它的程序）");
    nv::os::remove_all_quiet(*dir);
}

struct CodeCase {
    std::intptr_t code;
    const char* reason;
};
class ShellExecuteCodes : public testing::TestWithParam<CodeCase> {};

TEST_P(ShellExecuteCodes, HaveAReason) { EXPECT_EQ(w::shell_execute_error(GetParam().code), GetParam().reason); }

// Each named code gets its own reason; any other code, such as 17, gets a general text holding the
// number.
INSTANTIATE_TEST_SUITE_P(Codes, ShellExecuteCodes,
                         testing::Values(CodeCase{0, "内存不够"}, CodeCase{SE_ERR_FNF, "找不到文件"},
                                         CodeCase{SE_ERR_PNF, "找不到路径"}, CodeCase{SE_ERR_ACCESSDENIED, "没有权限"},
                                         CodeCase{SE_ERR_NOASSOC, "没有能打开它的程序"},
                                         CodeCase{SE_ERR_DDETIMEOUT, "打开它的程序没有回应"},
                                         CodeCase{SE_ERR_SHARE, "文件被占用"}, CodeCase{17, "错误 17"}));

TEST(ShellOpen, PathAndAddressForms) {
    // A drive letter and colon must be followed by a slash or backslash, and two leading
    // backslashes must be followed by a name rather than a third backslash.
    for (const char* yes : {"C:\\a", "c:/a b/x.txt", "\\\\server\\share\\x"}) EXPECT_TRUE(w::is_local_path(yes)) << yes;
    for (const char* no : {"C:", "C:a", "a\\b", "\\\\", "\\\\\\x", "ms-settings:x", ""}) EXPECT_FALSE(w::is_local_path(no)) << no;
    for (const char* yes : {"http://", "HTTPS://X/"}) EXPECT_TRUE(w::is_web_address(yes)) << yes;
    for (const char* no : {"http:/", "ftp://x", " http://x"}) EXPECT_FALSE(w::is_web_address(no)) << no;
}

} // namespace
