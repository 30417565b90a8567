#pragma once
#include <string>

// The XDG autostart entry behind platform::autostart_enabled / set_autostart.
namespace nv::platform::x11 {

// config_dir + "/autostart/Nookvale.desktop".
std::string autostart_file(const std::string& config_dir);

// The Exec value of a desktop entry that runs `program` with no arguments.
std::string exec_value(const std::string& program);

} // namespace nv::platform::x11
