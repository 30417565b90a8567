#include "platform.h"

#include <cstdlib>

#include "lan/download_dir.h"

namespace nv::platform {

// user-dirs.dirs in XDG_CONFIG_HOME (an absolute one; else ~/.config), then the environment's
// XDG_DOWNLOAD_DIR, as xdg-user-dir reads them.
std::string downloads_folder(const std::string& home) {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::string config_dir = config && config[0] == '/' ? std::string(config)
                             : home.empty()             ? std::string()
                                                        : home + "/.config";
    const char* env = std::getenv("XDG_DOWNLOAD_DIR");
    return lan::downloads_folder(home, config_dir, env ? std::optional<std::string>(env) : std::nullopt);
}

} // namespace nv::platform
