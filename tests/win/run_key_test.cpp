/*
 * Tests writing, reading and removing a value in the Windows Run key, both through the win helpers
 * and through platform.h's autostart calls. The fixture removes the test value before and after
 * each test, so a test that fails midway leaves nothing behind for the next. A value is stored as
 * the program path in double quotes. A path that is empty or holds a quote is refused with a
 * message, and nothing is written.
 */
#include <gtest/gtest.h>

#include "platform.h"
#include "win/run_key.h"

namespace {

namespace w = nv::platform::win;
// This name differs from kAutostartName, which only the platform test uses.
const std::string kName = "NookvaleTest";

class RunKey : public testing::Test {
protected:
    void SetUp() override { w::remove_run_value(kName); }
    void TearDown() override { w::remove_run_value(kName); }
};

TEST_F(RunKey, SetGetRemoveWithAPathHoldingSpaces) {
    const std::string program = "C:\\Program Files\\Nook vale\\诺克 nookvale.exe";
    EXPECT_FALSE(w::autostart_get(kName));
    EXPECT_EQ(w::set_run_value(kName, program), std::nullopt);
    EXPECT_TRUE(w::autostart_get(kName));
    // The quotes keep a path with spaces and non-ASCII text together as one program.
    EXPECT_EQ(w::run_value(kName), "\"" + program + "\"");
    w::remove_run_value(kName);
    EXPECT_FALSE(w::autostart_get(kName));
    EXPECT_EQ(w::run_value(kName), std::nullopt);
}

TEST_F(RunKey, AutostartWritesOurOwnQuotedPathAndOffRemovesIt) {
    auto own = w::own_program_path();
    ASSERT_TRUE(own);
    EXPECT_EQ(w::autostart_set(true, kName), std::nullopt);
    EXPECT_EQ(w::run_value(kName), "\"" + *own + "\"");
    EXPECT_EQ(w::autostart_set(false, kName), std::nullopt);
    EXPECT_FALSE(w::autostart_get(kName));
    // Off with nothing there succeeds too.
    EXPECT_EQ(w::autostart_set(false, kName), std::nullopt);
}

TEST_F(RunKey, APathAQuoteCouldBreakOutOfIsRefusedAndNothingWritten) {
    // A quote inside the path would close the quoting early and turn the rest into extra
    // arguments. The empty path is refused with the same message.
    EXPECT_EQ(w::set_run_value(kName, "C:\\x\" --evil \"C:\\y.exe"), "拿不到自己的路径");
    EXPECT_EQ(w::set_run_value(kName, ""), "拿不到自己的路径");
    EXPECT_FALSE(w::autostart_get(kName));
}

// Through platform.h, as the shell calls it: the value "Nookvale" with the program's Windows path.
TEST(PlatformAutostart, OnWritesTheQuotedWindowsPathOffRemovesIt) {
    // Clears the real value first. An empty program path is refused, and the forward slashes of
    // the second path are stored as backslashes inside quotes.
    w::remove_run_value(w::kAutostartName);
    EXPECT_FALSE(nv::platform::autostart_enabled(""));
    EXPECT_EQ(nv::platform::set_autostart(true, "", ""), "拿不到自己的路径");
    EXPECT_FALSE(nv::platform::autostart_enabled(""));
    EXPECT_EQ(nv::platform::set_autostart(true, "C:/Program Files/Nook vale/nookvale.exe", ""), std::nullopt);
    EXPECT_TRUE(nv::platform::autostart_enabled(""));
    EXPECT_EQ(w::run_value(w::kAutostartName), "\"C:\\Program Files\\Nook vale\\nookvale.exe\"");
    EXPECT_EQ(nv::platform::set_autostart(false, "", ""), std::nullopt);
    EXPECT_FALSE(nv::platform::autostart_enabled(""));
    EXPECT_EQ(nv::platform::set_autostart(false, "", ""), std::nullopt);
}

} // namespace
