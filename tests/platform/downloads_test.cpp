// platform::downloads_folder on X11: user-dirs.dirs under XDG_CONFIG_HOME (else ~/.config), then
// the environment's XDG_DOWNLOAD_DIR, as xdg-user-dir reads them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "platform.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Sets (or unsets) an environment variable for the test's length.
class EnvVar {
public:
    // The old value is saved before anything changes, so the destructor can put back exactly what
    // was there. A nullopt value unsets the variable.
    EnvVar(const char* name, const std::optional<std::string>& value) : m_name(name) {
        if (const char* old = std::getenv(name)) m_old = old;
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
    }
    // If the variable did not exist before, it is unset again, so a value a test set cannot leak
    // into later tests.
    ~EnvVar() {
        if (m_old) ::setenv(m_name, m_old->c_str(), 1);
        else ::unsetenv(m_name);
    }

private:
    // Only the pointer is kept, so name must outlive the object; every caller here passes a string
    // literal.
    const char* m_name;
    std::optional<std::string> m_old;
};

struct Home {
    nv::test::TempDir dir;
    // dir is declared before home, so it is already constructed when its path is copied here.
    std::string home = dir.str();
    // Creates the config folder if needed and writes a user-dirs.dirs file there with the given
    // text.
    void user_dirs(const fs::path& config, const std::string& text) {
        fs::create_directories(config);
        std::ofstream(config / "user-dirs.dirs") << text;
    }
};

// Both the folder named by XDG_CONFIG_HOME and ~/.config hold a user-dirs.dirs file. Only the
// first may be read, and the folder it names must be created on the way.
TEST(Downloads, UserDirsInTheConfigFolderOfTheEnvironment) {
    Home h;
    h.user_dirs(h.dir.path / "elsewhere", "XDG_DOWNLOAD_DIR=\"$HOME/下载\"\n");
    h.user_dirs(h.dir.path / ".config", "XDG_DOWNLOAD_DIR=\"$HOME/not this one\"\n");
    EnvVar config("XDG_CONFIG_HOME", (h.dir.path / "elsewhere").string());
    EnvVar env("XDG_DOWNLOAD_DIR", std::nullopt);
    EXPECT_EQ(nv::platform::downloads_folder(h.home), h.home + "/下载");
    EXPECT_TRUE(fs::is_directory(h.home + "/下载"));
    EXPECT_FALSE(fs::exists(h.home + "/not this one"));
}

TEST(Downloads, HomeConfigWhenTheEnvironmentNamesNoneOrARelativeOne) {
    // Each pass builds its own Home and EnvVars, and both are undone at the end of the pass. An
    // unset value and a relative path must both fall back to ~/.config.
    for (std::optional<std::string> value : {std::optional<std::string>(), std::optional<std::string>("relative/config")}) {
        Home h;
        h.user_dirs(h.dir.path / ".config", "XDG_DOWNLOAD_DIR=\"$HOME/Загрузки\"\n");
        EnvVar config("XDG_CONFIG_HOME", value);
        EnvVar env("XDG_DOWNLOAD_DIR", std::nullopt);
        EXPECT_EQ(nv::platform::downloads_folder(h.home), h.home + "/Загрузки");
    }
}

// The named config folder has no user-dirs.dirs, so the environment's XDG_DOWNLOAD_DIR is used,
// with $HOME expanded to the home passed in.
TEST(Downloads, TheEnvironmentsFolderWhenNoFileNamesOne) {
    Home h;
    EnvVar config("XDG_CONFIG_HOME", (h.dir.path / "none").string());
    EnvVar env("XDG_DOWNLOAD_DIR", std::string("$HOME/dl"));
    EXPECT_EQ(nv::platform::downloads_folder(h.home), h.home + "/dl");
}

// With no file and no variable, the answer is home itself. Once a Downloads folder exists, it is
// returned instead. Looking must not create the missing config folder.
TEST(Downloads, NothingNamedNothingMade) {
    Home h;
    EnvVar config("XDG_CONFIG_HOME", (h.dir.path / "none").string());
    EnvVar env("XDG_DOWNLOAD_DIR", std::nullopt);
    EXPECT_EQ(nv::platform::downloads_folder(h.home), h.home);
    fs::create_directory(h.dir.path / "Downloads");
    EXPECT_EQ(nv::platform::downloads_folder(h.home), h.home + "/Downloads");
    EXPECT_FALSE(fs::exists(h.dir.path / "none"));
}

} // namespace
