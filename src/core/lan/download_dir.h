#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace nv::lan {

// The folder XDG_DOWNLOAD_DIR names in the text of user-dirs.dirs (lines such as
// XDG_DOWNLOAD_DIR="$HOME/下载", the last one counting, as the shell reads it): "$HOME" alone or
// followed by '/' starts it at `home`, else it must be absolute; backslash escapes are read.
// nullopt when no line names one, or it names the home folder itself (the desktop's way of
// saying the user has none) or a relative path.
std::optional<std::string> xdg_download_dir(std::string_view user_dirs, const std::string& home);
// The same rule for one value as the environment's XDG_DOWNLOAD_DIR holds it (no quotes).
std::optional<std::string> xdg_dir_value(std::string_view value, const std::string& home);

// What is found on disk, asked by the rule below.
struct FolderProbe {
    std::function<bool(const std::string&)> is_dir;
    // Makes one folder (its parent must exist) with the usual rights; true when it then exists.
    std::function<bool(const std::string&)> make_dir;
};

// Where received files go: the desktop's download folder when it exists; when it is missing but
// its parent folder exists, that one folder is made (it is the one the user's desktop names);
// else home/Downloads when it exists; else home ("." when home is empty). Nothing else is made.
std::string choose_downloads(const std::optional<std::string>& configured, const std::string& home,
                             const FolderProbe& probe);

// The rule on this machine: user-dirs.dirs in config_dir first, then env_value (the
// environment's XDG_DOWNLOAD_DIR), as xdg-user-dir reads them.
std::string downloads_folder(const std::string& home, const std::string& config_dir,
                             const std::optional<std::string>& env_value);

// "~/下载" for a folder inside home, else the folder as it is.
std::string folder_for_people(const std::string& folder, const std::string& home);

} // namespace nv::lan
