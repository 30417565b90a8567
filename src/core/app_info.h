#pragma once

#include "nv_version.h"  // generated from the project() version in CMakeLists.txt

namespace nv::app {

inline constexpr const char* kName = "Nookvale";
inline constexpr const char* kVersion = NV_VERSION;
inline constexpr const char* kDescription = "Nookvale · Windows 桌面小屋";
// What a Linux desktop shows for the program (its autostart entry): the same without "Windows".
inline constexpr const char* kDesktopDescription = "Nookvale · 桌面小屋";
inline constexpr const char* kIdentifier = "app.nookvale.desk";
inline constexpr const char* kWindowLabel = "bar";
inline constexpr const char* kOrigin = "nookvale://app";
// The service's web site (the development park server until a public one exists).
inline constexpr const char* kWebSiteUrl = "http://127.0.0.1:8787/";

} // namespace nv::app
