/*
 * Converts Win32 monitor data into Rect values (x, y, width, height), picking a window's monitor
 * or listing every monitor.
 */
#include "monitor.h"

namespace nv::platform::win {

namespace {

std::optional<MONITORINFO> info_of(HMONITOR m) {
    MONITORINFO mi{};
    // GetMonitorInfoW reads cbSize to know which structure it fills, so it must be set before the
    // call.
    mi.cbSize = sizeof mi;
    if (!m || !GetMonitorInfoW(m, &mi)) return std::nullopt;
    return mi;
}

BOOL CALLBACK collect(HMONITOR, HDC, LPRECT r, LPARAM out) {
    // `out` is the vector whose address monitor_rects passes through LPARAM; returning TRUE keeps
    // the enumeration going.
    reinterpret_cast<std::vector<Rect>*>(out)->push_back(to_rect(*r));
    return TRUE;
}

} // namespace

Rect to_rect(const RECT& r) { return Rect{r.left, r.top, r.right - r.left, r.bottom - r.top}; }

std::optional<Rect> work_area(HWND window) {
    // DEFAULTTONULL gives no monitor for a null or off-screen window, which then falls back to the
    // monitor holding (0,0), the primary one.
    auto mi = info_of(window ? MonitorFromWindow(window, MONITOR_DEFAULTTONULL) : nullptr);
    if (!mi) mi = info_of(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY));
    if (!mi) return std::nullopt;
    return to_rect(mi->rcWork);
}

std::optional<Rect> nearest_monitor_rect(HWND window) {
    auto mi = info_of(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST));
    if (!mi) return std::nullopt;
    return to_rect(mi->rcMonitor);
}

std::optional<std::vector<Rect>> monitor_rects() {
    std::vector<Rect> out;
    if (!EnumDisplayMonitors(nullptr, nullptr, collect, reinterpret_cast<LPARAM>(&out))) return std::nullopt;
    return out;
}

} // namespace nv::platform::win
