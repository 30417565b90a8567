#pragma once
#include <optional>
#include <string>

#include "desk_state.h"
#include "desktop.h"

namespace nv {

struct Paths {
    std::optional<std::string> data_dir;  // nullopt when it cannot be resolved
    std::string program_path;             // the running executable
    std::string program_dir;              // its folder (helpers live beside it)
    std::string home;                     // the user's home folder
    std::string config_dir;               // XDG_CONFIG_HOME or ~/.config (autostart entry)
};

// What every command handler gets.
struct Context {
    Desktop& desktop;
    DeskState& state;
    Paths paths;
};

} // namespace nv
