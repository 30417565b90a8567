#include <gtest/gtest.h>

#include "lan/saved_name.h"

namespace nv::lan {
namespace {

TEST(SavedName, UnsafeCharactersAndEmptyNames) {
    const std::pair<std::string, std::string> cases[] = {
        {"0123456789abcdef0123456789abcdef", "0123456789abcdef0123456789abcdef"},
        {"a/b/report.pdf", "report.pdf"},
        {"t?x=1", "t_x=1"},
        {"a\"b*c:d<e>f\\g|h", "a_b_c_d_e_f_g_h"},
        {std::string("x\x01y\x1fz", 5), "x_y_z"},
        {"dir/", "收到的文件"},
        {"", "收到的文件"},
        {"   ", "收到的文件"},
        {"a/..", "收到的文件"},
        {".", "收到的文件"},
        {" padded ", " padded"},
        {"相片.jpg", "相片.jpg"},
        {"invoice\u202Efdp.exe", "invoicefdp.exe"},
        {"a\u202Ab\u202Bc\u202Cd\u202De", "abcde"},
        {"\u2066x\u2067y\u2068z\u2069.txt", "xyz.txt"},
        {"l\u200Er\u200Fa\u061Cb", "lrab"},
        {"del\x7f.txt", "del.txt"},
        {"\u202E\x7f", "收到的文件"},
        {"\u2065\u202F\u205F\u200A\u00A0", "\u2065\u202F\u205F\u200A\u00A0"},  // neighbours of the ranges stay
        // C1 controls, line and paragraph separators, zero-width characters
        {"a\u0085b\u009Bc\u0080d\u009Fe.txt", "abcde.txt"},
        {"line\u2028two\u2029.txt", "linetwo.txt"},
        {"z\u200Bw\u200Cj\u200Dn\u2060b\uFEFF.pdf", "zwjnb.pdf"},
        {"\u200B\u0085\u2028", "收到的文件"},
        // leading dot, trailing dots and spaces
        {".bashrc", "_bashrc"},
        {"..hidden", "_.hidden"},
        {"\u200B.profile", "_profile"},
        {"report.pdf. . ", "report.pdf"},
        {"a.txt...", "a.txt"},
        {"..", "收到的文件"},
        {". . .", "收到的文件"},
        // Windows device names, in any case and with any extension
        {"CON", "_CON"},
        {"nul", "_nul"},
        {"con.txt", "_con.txt"},
        {"Aux.tar.gz", "_Aux.tar.gz"},
        {"PRN.", "_PRN"},
        {"nul .txt", "_nul .txt"},
        {"COM1", "_COM1"},
        {"lpt9.log", "_lpt9.log"},
        {"COM\u00B9.txt", "_COM\u00B9.txt"},
        {"CONIN$", "_CONIN$"},
        {"conout$.x", "_conout$.x"},
        // near misses stay as they are
        {"COM0", "COM0"},
        {"COM10", "COM10"},
        {"LPT", "LPT"},
        {"console.txt", "console.txt"},
        {"icon.png", "icon.png"},
        {"my.con", "my.con"},
        {"\xC2", "\xC2"},  // a cut sequence is kept as it came
    };
    for (const auto& [path, name] : cases) EXPECT_EQ(file_name_for(path), name) << path;
}

TEST(SavedName, CounterKeepsTheExtension) {
    EXPECT_EQ(counted_name("photo.jpg", 2), "photo (2).jpg");
    EXPECT_EQ(counted_name("a.tar.gz", 3), "a.tar (3).gz");
    EXPECT_EQ(counted_name("token", 999), "token (999)");
    EXPECT_EQ(counted_name(".profile", 2), ".profile (2)");
}

// Every name tried fits 255 bytes, counter included, and keeps its extension while a stem is left.
TEST(SavedName, NamesToTryFitTheLongestName) {
    std::string han;
    for (int i = 0; i < 90; ++i) han += "文";  // 270 bytes
    struct Case {
        std::string name;
        int n;
        std::string tried;
    };
    const Case cases[] = {
        {"photo.jpg", 1, "photo.jpg"},
        {"photo.jpg", 2, "photo (2).jpg"},
        {std::string(255, 'a'), 1, std::string(255, 'a')},
        {std::string(256, 'a'), 1, std::string(255, 'a')},
        {std::string(300, 'a') + ".pdf", 999, std::string(245, 'a') + " (999).pdf"},
        {han + ".txt", 1, han.substr(0, 83 * 3) + ".txt"},
        {han, 2, han.substr(0, 83 * 3) + " (2)"},
        // an "extension" that leaves no room for a stem is cut like the rest
        {"a." + std::string(300, 'x'), 1, "a." + std::string(253, 'x')},
    };
    for (const auto& c : cases) {
        auto tried = name_to_try(c.name, c.n);
        EXPECT_EQ(tried, c.tried) << c.name.size() << " " << c.n;
        EXPECT_LE(tried.size(), kMaxNameBytes);
    }
}

} // namespace
} // namespace nv::lan
