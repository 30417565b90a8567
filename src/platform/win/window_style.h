#pragma once
#include <windows.h>

#include "rect.h"

namespace nv::platform::win {

// A top-most tool window: no taskbar button and no Alt+Tab entry. It still takes the focus when
// clicked, so the chat input can be typed into.
void make_tool_window(HWND window);

// Puts the window back on top of other top-most windows without activating it; Windows
// drops the place after a hide and show, and other top-most programs take it.
bool keep_topmost(HWND window);

// Position and size in one call, z-order kept, window not activated.
bool set_window_geometry(HWND window, const Rect& r);

} // namespace nv::platform::win
