#pragma once
#include <string>
#include <string_view>

namespace nv::platform::win {

// CON, PRN, AUX, NUL, COM0-9, LPT0-9 (and the superscript-digit forms), CONIN$, CONOUT$, in any
// case, alone or before an extension ("nul.txt", "Con .tar.gz"): names Windows takes for a device.
bool is_reserved_device_name(std::string_view name);

// A file name (UTF-8) Windows stores exactly as given: <>:"/\|?* and control characters become
// "_", trailing dots and spaces (which Windows drops silently) are removed, a device name gets a
// leading "_", and a name longer than 255 UTF-16 units is cut at a character boundary with its
// extension kept. An empty or blank result gives `fallback`.
std::string windows_file_name(std::string_view name, std::string_view fallback);

} // namespace nv::platform::win
