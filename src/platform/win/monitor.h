#pragma once
#include <windows.h>

#include <optional>
#include <vector>

#include "rect.h"

namespace nv::platform::win {

Rect to_rect(const RECT& r);

// The work area (monitor without the taskbar) of the window's monitor, else the primary one's.
std::optional<Rect> work_area(HWND window);
// The whole rectangle of the monitor nearest to the window.
std::optional<Rect> nearest_monitor_rect(HWND window);
// Every monitor's rectangle; nullopt when they cannot be listed.
std::optional<std::vector<Rect>> monitor_rects();

} // namespace nv::platform::win
