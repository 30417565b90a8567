#pragma once
#include <optional>
#include <string>

namespace nv::platform::win {

// Start at logon: a string value under the current user's Run key holding the program's path
// in double quotes. Its existence alone means "on".
inline constexpr const char* kAutostartName = "Nookvale";

bool run_value_exists(const std::string& name);
// The value's text, when it exists as a string.
std::optional<std::string> run_value(const std::string& name);

// Writes "\"" + program + "\"". nullopt on success, else the text for the user:
// "拿不到自己的路径" (empty, or a path a quote could break out of),
// "打不开开机启动项（可能被组策略锁了）", "写注册表失败（" + code + "）".
std::optional<std::string> set_run_value(const std::string& name, const std::string& program);
// Removes the value when the key and the value exist; failures are ignored.
void remove_run_value(const std::string& name);

// The running executable's full path; nullopt when it cannot be read.
std::optional<std::string> own_program_path();

// The two commands: on writes this program's own path, off removes the value.
std::optional<std::string> autostart_set(bool on, const std::string& name = kAutostartName);
bool autostart_get(const std::string& name = kAutostartName);

} // namespace nv::platform::win
