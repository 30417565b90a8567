#pragma once
#include <string>
#include <string_view>

namespace nv::os::win {

// Paths and texts are UTF-8 inside the program and UTF-16 only at the Win32 boundary.
std::wstring widen(std::string_view utf8);
// Unpaired surrogates become U+FFFD.
std::string narrow(std::wstring_view utf16);

// The system's text for an error code (GetLastError, WSAGetLastError), without the line break.
std::string error_text(unsigned long code);

} // namespace nv::os::win
