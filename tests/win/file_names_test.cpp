/*
 * Tests windows_file_name, which turns a received name into one that Windows stores exactly as
 * given. The second argument is used when nothing usable is left. Cases cover forbidden
 * characters, control codes, reserved device names, trailing dots and spaces, and length limits.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include "os/files.h"
#include "os/win/wide.h"
#include "win/file_names.h"

namespace {

namespace w = nv::platform::win;

struct NameCase {
    std::string in;
    std::string out;
};
// Printing only the input keeps a failing parameter readable in the test output.
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.in; }

class WindowsFileName : public testing::TestWithParam<NameCase> {};

TEST_P(WindowsFileName, IsMadeSafe) { EXPECT_EQ(w::windows_file_name(GetParam().in, "收到的文件"), GetParam().out); }

// Forbidden and control characters become "_". Reserved device names get a leading "_" in any
// case, with an extension, with a space before the dot, with a superscript digit, or as CONOUT$.
// Names that only start like one, such as COM10 or console.txt, stay as they are. Trailing dots
// and spaces are cut, but a leading space stays. 300 "a" plus ".txt" is cut to 251 plus ".txt",
// 255 characters with the extension kept. 200 CJK characters, 600 bytes, stay whole, so the limit
// counts characters, not bytes.
INSTANTIATE_TEST_SUITE_P(
    Rules, WindowsFileName,
    testing::Values(NameCase{"report.pdf", "report.pdf"}, NameCase{"a<b>c:d\"e/f\\g|h?i*j", "a_b_c_d_e_f_g_h_i_j"},
                    NameCase{"tab\there\x01\x1f", "tab_here__"}, NameCase{"CON", "_CON"},
                    NameCase{"nul.txt", "_nul.txt"}, NameCase{"Aux.tar.gz", "_Aux.tar.gz"}, NameCase{"com1", "_com1"},
                    NameCase{"LPT9.log", "_LPT9.log"}, NameCase{"con .txt", "_con .txt"},
                    NameCase{"COM\xC2\xB9", "_COM\xC2\xB9"}, NameCase{"CONOUT$", "_CONOUT$"},
                    NameCase{"console.txt", "console.txt"}, NameCase{"COM10", "COM10"}, NameCase{"nul_", "nul_"},
                    NameCase{"name. . .", "name"}, NameCase{"ends ", "ends"}, NameCase{"CON.", "_CON"},
                    NameCase{"...", "收到的文件"}, NameCase{"", "收到的文件"}, NameCase{"   ", "收到的文件"},
                    NameCase{" lead", " lead"},
                    NameCase{std::string(300, 'a') + ".txt", std::string(251, 'a') + ".txt"},
                    NameCase{[] {
                                 std::string s;
                                 for (int i = 0; i < 200; ++i) s += "文";
                                 return s;
                             }(),
                             [] {
                                 std::string s;
                                 for (int i = 0; i < 200; ++i) s += "文";
                                 return s;
                             }()}));

// 130 emoji are 260 UTF-16 units. The cut keeps 127 emoji, 254 units and 508 bytes, because a
// 128th would pass 255 and half an emoji would break its pair.
TEST(WindowsFileName, LongNamesAreCutAtACharacterBoundary) {
    std::string emoji;
    for (int i = 0; i < 130; ++i) emoji += "\xF0\x9F\x98\x80"; // two UTF-16 units each
    std::string out = w::windows_file_name(emoji, "x");
    EXPECT_EQ(out.size(), 127u * 4);
}

// Every made-safe name is stored by Windows under exactly that name.
TEST(WindowsFileName, WindowsStoresTheNameAsGiven) {
    // CREATE_NEW fails on an existing name, so each made-safe name must map to a distinct real
    // file. FindFirstFileW then reports the stored name, which must match exactly.
    auto dir = nv::os::make_private_temp_dir("nv-names-");
    ASSERT_TRUE(dir);
    for (const char* raw : {"CON", "nul.txt", "com1.log", "a:b?.txt", "name. . .", "ends ", "LPT1", "aux .md"}) {
        const std::string name = w::windows_file_name(raw, "收到的文件");
        const std::wstring path = nv::os::win::widen(*dir + "\\" + name);
        HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << raw;
        CloseHandle(h);
        WIN32_FIND_DATAW found;
        HANDLE f = FindFirstFileW(path.c_str(), &found);
        ASSERT_NE(f, INVALID_HANDLE_VALUE) << raw;
        FindClose(f);
        EXPECT_EQ(nv::os::win::narrow(found.cFileName), name) << raw;
    }
    nv::os::remove_all_quiet(*dir);
}

} // namespace
