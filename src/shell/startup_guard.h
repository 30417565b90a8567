#pragma once
#include <string>

namespace nv::shell {

// Until end_startup_guard(), a fatal Qt message (no display, no platform plugin) ends the
// process as a start-up failure instead of Qt's abort.
void begin_startup_guard();
void end_startup_guard();
// Writes "Nookvale启动失败：" + why to the standard error stream; the exit code to use.
int startup_failed(const std::string& why);

} // namespace nv::shell
