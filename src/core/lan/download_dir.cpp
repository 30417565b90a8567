/*
 * Finds the folder where received files are saved and how to show it to people. `downloads_folder`
 * reads XDG_DOWNLOAD_DIR from user-dirs.dirs, or else from the environment. Both sources go
 * through `xdg_dir_value`. `choose_downloads` then checks the result against the disk through a
 * `FolderProbe`, so tests can supply their own. `folder_for_people` shortens a path under home to
 * "~".
 */
#include "lan/download_dir.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "text/utf8.h"

namespace nv::lan {

namespace {

std::string without_trailing_slashes(std::string p) {
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

// The value between the first '"' and the last one, escapes read; nullopt without quotes.
std::optional<std::string> quoted(std::string_view v) {
    // One quote alone gives nullopt; text after the last quote is ignored. The value "$HOME/a\"b"
    // reads as $HOME/a"b.
    auto open = v.find('"');
    auto close = v.rfind('"');
    if (open == std::string_view::npos || close == open) return std::nullopt;
    v = v.substr(open + 1, close - open - 1);
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i) {
        // A backslash at the very end is kept as it is.
        if (v[i] == '\\' && i + 1 < v.size()) ++i;
        out += v[i];
    }
    return out;
}

} // namespace

std::optional<std::string> xdg_dir_value(std::string_view value, const std::string& home) {
    std::string path;
    // "$HOMEX" is not taken as home; "$HOME" alone gives home itself, which is refused below.
    if (value.substr(0, 5) == "$HOME" && (value.size() == 5 || value[5] == '/')) {
        if (home.empty() || home[0] != '/') return std::nullopt;
        path = home + std::string(value.substr(5));
    } else if (!value.empty() && value[0] == '/') {
        path = std::string(value);
    } else {
        return std::nullopt;
    }
    path = without_trailing_slashes(path);
    // Compared after trailing slashes are removed, so "$HOME/" and "$HOME//" both count as home.
    if (path == without_trailing_slashes(home) || path == "/") return std::nullopt;
    return path;
}

std::optional<std::string> xdg_download_dir(std::string_view text, const std::string& home) {
    std::optional<std::string> found;
    bool named = false;
    std::istringstream in{std::string(text)};
    for (std::string line; std::getline(in, line);) {
        std::string_view l = text::trim(line);
        if (l.empty() || l[0] == '#') continue;
        constexpr std::string_view kKey = "XDG_DOWNLOAD_DIR";
        if (l.substr(0, kKey.size()) != kKey) continue;
        std::string_view rest = text::trim(l.substr(kKey.size()));
        if (rest.empty() || rest[0] != '=') continue;
        auto v = quoted(rest.substr(1));
        // A line without quotes is skipped and does not count as naming a folder.
        if (!v) continue;
        // a later line replaces an earlier one, also when it names nothing usable
        named = true;
        found = xdg_dir_value(*v, home);
    }
    if (!named) return std::nullopt;
    return found;
}

std::string choose_downloads(const std::optional<std::string>& configured, const std::string& home,
                             const FolderProbe& probe) {
    if (configured) {
        if (probe.is_dir(*configured)) return *configured;
        auto parent = std::filesystem::path(*configured).parent_path().string();
        // Only the last level is made, and only when its parent already exists.
        if (!parent.empty() && probe.is_dir(parent) && probe.make_dir(*configured)) return *configured;
    }
    std::string base = home.empty() ? "." : without_trailing_slashes(home);
    // A home of "/" gives "/Downloads", not "//Downloads".
    std::string downloads = (base == "/" ? "" : base) + "/Downloads";
    if (probe.is_dir(downloads)) return downloads;
    return base;
}

std::string downloads_folder(const std::string& home, const std::string& config_dir,
                             const std::optional<std::string>& env_value) {
    std::optional<std::string> configured;
    bool from_file = false;
    if (!config_dir.empty()) {
        std::ifstream in(config_dir + "/user-dirs.dirs", std::ios::binary);
        if (in) {
            std::stringstream text;
            text << in.rdbuf();
            // a file that names the folder decides, whatever the environment says
            if (text.str().find("XDG_DOWNLOAD_DIR") != std::string::npos) {
                configured = xdg_download_dir(text.str(), home);
                from_file = true;
            }
        }
    }
    if (!from_file && env_value) configured = xdg_dir_value(*env_value, home);
    FolderProbe probe{
        [](const std::string& p) {
            std::error_code ec;
            return std::filesystem::is_directory(p, ec);
        },
        [](const std::string& p) {
            std::error_code ec;
            std::filesystem::create_directory(p, ec);
            // true only when no error occurred and a folder is there afterwards.
            return !ec && std::filesystem::is_directory(p, ec);
        },
    };
    return choose_downloads(configured, home, probe);
}

std::string folder_for_people(const std::string& folder, const std::string& home) {
    std::string h = without_trailing_slashes(home);
    // The prefix must be followed by '/', so /home/ann2 is not shortened for home /home/ann; a
    // home of "/" is never shortened.
    if (h.size() > 1 && folder.size() > h.size() && folder.compare(0, h.size(), h) == 0 && folder[h.size()] == '/')
        return "~" + folder.substr(h.size());
    if (h.size() > 1 && folder == h) return "~";
    return folder;
}

} // namespace nv::lan
