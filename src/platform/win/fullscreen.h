#pragma once
#include <windows.h>

#include <string_view>

#include "rect.h"

namespace nv::platform::win {

// The desktop, the lock screen and the taskbar cover the monitor but are no full-screen program.
bool never_fullscreen_class(std::wstring_view class_name);

// The window reaches the monitor's left and top edges and is at least as wide and high,
// each within 2 device pixels.
bool covers_monitor(const Rect& window, const Rect& monitor);

// Whether the foreground window is a full-screen program; a locked session counts as one.
bool fullscreen_in_front();
// The same test for one given window, without the lock.
bool window_is_fullscreen(HWND window);

} // namespace nv::platform::win
