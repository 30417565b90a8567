#include "platform.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <atomic>
#include <vector>


namespace nv::platform {

namespace {

std::atomic<bool> g_x_error{false};
int quiet_errors(Display*, XErrorEvent*) {
    g_x_error = true;  // a window that vanished between two calls is not worth dying for
    return 0;
}

// Any type: tools that set these by hand do not always say XA_WINDOW or XA_ATOM.
std::vector<unsigned long> property(Display* dpy, Window w, const char* name) {
    Atom prop = XInternAtom(dpy, name, False);
    Atom actual;
    int format;
    unsigned long n = 0, left = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> out;
    if (XGetWindowProperty(dpy, w, prop, 0, 64, False, AnyPropertyType, &actual, &format, &n, &left, &data) == Success && data) {
        if (format == 32) out.assign(reinterpret_cast<unsigned long*>(data), reinterpret_cast<unsigned long*>(data) + n);
        XFree(data);
    }
    return out;
}

std::int64_t overlap(const Rect& a, const Rect& b) {
    std::int64_t w = std::min<std::int64_t>(std::int64_t(a.x) + a.w, std::int64_t(b.x) + b.w) - std::max(a.x, b.x);
    std::int64_t h = std::min<std::int64_t>(std::int64_t(a.y) + a.h, std::int64_t(b.y) + b.h) - std::max(a.y, b.y);
    return w > 0 && h > 0 ? w * h : 0;
}

std::optional<Rect> nearest_monitor(Display* dpy, const Rect& win) {
    int n = 0;
    XRRMonitorInfo* mons = XRRGetMonitors(dpy, DefaultRootWindow(dpy), True, &n);
    std::optional<Rect> best;
    std::int64_t best_score = -1;
    for (int i = 0; i < n; ++i) {
        Rect m{mons[i].x, mons[i].y, mons[i].width, mons[i].height};
        std::int64_t score = overlap(win, m);
        if (score == 0) {
            std::int64_t dx = (std::int64_t(m.x) + m.w / 2) - (std::int64_t(win.x) + win.w / 2);
            std::int64_t dy = (std::int64_t(m.y) + m.h / 2) - (std::int64_t(win.y) + win.h / 2);
            score = -(dx * dx + dy * dy) / 1024 - 2;  // below every overlapping monitor
            if (best_score >= 0) continue;
            if (best && score <= best_score) continue;
        } else if (score <= best_score) {
            continue;
        }
        best = m;
        best_score = score;
    }
    if (mons) XRRFreeMonitors(mons);
    if (!best) {
        Screen* s = DefaultScreenOfDisplay(dpy);
        best = Rect{0, 0, WidthOfScreen(s), HeightOfScreen(s)};
    }
    return best;
}

} // namespace

struct FullscreenProbe::Impl {
    Display* dpy = nullptr;
    unsigned long own = 0;
};

FullscreenProbe::FullscreenProbe(NativeWindow own_window) : m_impl(std::make_unique<Impl>()) {
    XSetErrorHandler(quiet_errors);
    m_impl->dpy = XOpenDisplay(nullptr);
    m_impl->own = own_window;
}

FullscreenProbe::~FullscreenProbe() {
    if (m_impl->dpy) XCloseDisplay(m_impl->dpy);
}

visibility::Probe FullscreenProbe::look() {
    Display* const dpy = m_impl->dpy;
    const unsigned long own = m_impl->own;
    visibility::Probe p;
    if (!dpy) return p;
    Window root = DefaultRootWindow(dpy);
    auto active = property(dpy, root, "_NET_ACTIVE_WINDOW");
    if (active.empty() || active[0] == 0) return p;
    Window w = active[0];
    visibility::ActiveWindow a;
    if (w == own) a.kind = visibility::WindowKind::Own;

    g_x_error = false;
    XWindowAttributes attr{};
    if (!XGetWindowAttributes(dpy, w, &attr) || g_x_error) {
        return p;  // gone: nothing in front
    }
    a.visible = attr.map_state == IsViewable;
    Atom desktop = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE_DESKTOP", False);
    Atom dock = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE_DOCK", False);
    for (unsigned long t : property(dpy, w, "_NET_WM_WINDOW_TYPE")) {
        if (t == desktop && a.kind == visibility::WindowKind::Normal) a.kind = visibility::WindowKind::Desktop;
        if (t == dock && a.kind == visibility::WindowKind::Normal) a.kind = visibility::WindowKind::Dock;
    }
    int x = 0, y = 0;
    Window child;
    if (XTranslateCoordinates(dpy, w, root, 0, 0, &x, &y, &child) && !g_x_error) {
        a.rect = Rect{x, y, attr.width, attr.height};
        a.monitor = nearest_monitor(dpy, *a.rect);
    }
    p.active = a;
    return p;
}

} // namespace nv::platform
