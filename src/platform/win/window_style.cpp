/*
 * Adjusts a window's extended style and position: making it a top-most tool window, pushing it
 * back on top, or moving and resizing it without activation or z-order change.
 */
#include "window_style.h"

namespace nv::platform::win {

void make_tool_window(HWND window) {
    LONG_PTR ex = GetWindowLongPtrW(window, GWL_EXSTYLE);
    // WS_EX_APPWINDOW would force a taskbar button even on a tool window, so it is cleared.
    ex = (ex | WS_EX_TOOLWINDOW) & ~LONG_PTR(WS_EX_APPWINDOW);
    SetWindowLongPtrW(window, GWL_EXSTYLE, ex);
    // The frame is cached: style changes show only after SWP_FRAMECHANGED.
    SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_FRAMECHANGED | SWP_NOOWNERZORDER);
}

bool keep_topmost(HWND window) {
    return SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE) != 0;
}

bool set_window_geometry(HWND window, const Rect& r) {
    // SWP_NOZORDER makes the insert-after handle unused, so nullptr is passed.
    return SetWindowPos(window, nullptr, r.x, r.y, r.w, r.h, SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOOWNERZORDER) != 0;
}

} // namespace nv::platform::win
