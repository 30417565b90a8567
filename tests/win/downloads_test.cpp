/*
 * Tests where the Downloads folder is found: the shell's known folder first, and otherwise
 * downloads_fallback under a profile path.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include "os/files.h"
#include "os/win/wide.h"
#include "win/downloads.h"

namespace {

namespace w = nv::platform::win;

TEST(Downloads, TheShellsKnownFolderExistsAndIsUsed) {
    auto known = w::known_downloads_folder();
    ASSERT_TRUE(known);
    EXPECT_TRUE(nv::os::is_directory(*known));
    EXPECT_EQ(w::downloads_folder(), *known);
}

TEST(Downloads, FallbackTakesProfileDownloadsThenTheProfileThenDot) {
    auto profile = nv::os::make_private_temp_dir("nv-profile-");
    ASSERT_TRUE(profile);
    // A profile without a Downloads subfolder gives the profile itself. Once the subfolder exists
    // it is chosen, and a trailing backslash does not double the separator. No profile or an empty
    // one gives ".".
    EXPECT_EQ(w::downloads_fallback(*profile), *profile);
    ASSERT_TRUE(CreateDirectoryW(nv::os::win::widen(*profile + "\\Downloads").c_str(), nullptr));
    EXPECT_EQ(w::downloads_fallback(*profile), *profile + "\\Downloads");
    EXPECT_EQ(w::downloads_fallback(*profile + "\\"), *profile + "\\Downloads");
    EXPECT_EQ(w::downloads_fallback(std::nullopt), ".");
    EXPECT_EQ(w::downloads_fallback(std::string()), ".");
    nv::os::remove_all_quiet(*profile);
}

} // namespace
