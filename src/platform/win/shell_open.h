#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace nv::platform::win {

// Opens a local file or folder, or an http/https address, with its program through
// ShellExecuteW "open" — never a command line, so nothing in the text is run as a command.
// nullopt on success, else "打不开：" + target + "（" + reason + "）"; an address of another scheme,
// or a "path" that is really an address or a protocol (ms-settings:, file:), is refused unasked.
std::optional<std::string> shell_open(const std::string& target, bool is_url);

// The reason for one of ShellExecute's return codes (32 or below).
std::string shell_execute_error(std::intptr_t code);

// http:// or https:// in any case.
bool is_web_address(const std::string& text);
// A drive path ("C:\…", "C:/…") or a network path ("\\server\share…").
bool is_local_path(const std::string& text);

} // namespace nv::platform::win
