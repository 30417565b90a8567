/*
 * Decides whether a full-screen program is in front: a locked input desktop answers yes at once;
 * otherwise the foreground window must be visible, not one of the desktop, lock or taskbar
 * classes, and cover its nearest monitor.
 */
#include "fullscreen.h"

#include <cstdint>

#include "monitor.h"
#include "session_lock.h"

namespace nv::platform::win {

bool never_fullscreen_class(std::wstring_view name) {
    return name == L"Progman" || name == L"WorkerW" || name == L"LockApp" || name == L"Shell_TrayWnd";
}

bool covers_monitor(const Rect& w, const Rect& m) {
    using I = std::int64_t;
    // Widening to 64 bits keeps the ±2 slack from overflowing near INT_MIN or INT_MAX; e.g. window
    // {-8,-8,1936,1096} on monitor {0,0,1920,1080} passes, since -8 ≤ 2 and 1936 ≥ 1918.
    return I(w.x) <= I(m.x) + 2 && I(w.y) <= I(m.y) + 2 && I(w.w) >= I(m.w) - 2 && I(w.h) >= I(m.h) - 2;
}

bool window_is_fullscreen(HWND window) {
    if (!window || !IsWindowVisible(window)) return false;
    wchar_t name[256];
    int n = GetClassNameW(window, name, 256);
    if (n <= 0 || never_fullscreen_class(std::wstring_view(name, std::size_t(n)))) return false;
    RECT r;
    if (!GetWindowRect(window, &r)) return false;
    auto monitor = nearest_monitor_rect(window);
    if (!monitor) return false;
    return covers_monitor(to_rect(r), *monitor);
}

bool fullscreen_in_front() {
    if (input_desktop_locked()) return true;
    return window_is_fullscreen(GetForegroundWindow());
}

} // namespace nv::platform::win
