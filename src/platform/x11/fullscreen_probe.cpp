/*
 * Finds the active X window and its geometry for the watcher, and lets the watcher sleep until
 * something about that window may have changed. look reads _NET_ACTIVE_WINDOW, moves event
 * selection to a new front window, and reports the window's kind, visibility, rectangle and
 * nearest monitor. wait blocks on the X connection, an inotify watch on the marker file's folder
 * and an eventfd that wake() writes. It returns true when a fresh look is worth taking. look and
 * wait share the probe's own Display and its watched window.
 */
#include "platform.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>


namespace nv::platform {

namespace {

// Set by quiet_errors and cleared by look just before the calls whose errors it checks.
std::atomic<bool> g_x_error{false};
// Replaces Xlib's default error handler, which would end the program; returning 0 lets Xlib carry
// on.
int quiet_errors(Display*, XErrorEvent*) {
    g_x_error = true;  // a window that vanished between two calls is not worth dying for
    return 0;
}

// Any type: tools that set these by hand do not always say XA_WINDOW or XA_ATOM.
std::vector<unsigned long> property(Display* dpy, Window w, Atom prop) {
    Atom actual;
    int format;
    unsigned long n = 0, left = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> out;
    // Reads at most 64 items from offset 0, and any remainder is dropped. Xlib hands format-32
    // items over as unsigned long, so the buffer copies directly; any other format gives an empty
    // result.
    if (XGetWindowProperty(dpy, w, prop, 0, 64, False, AnyPropertyType, &actual, &format, &n, &left, &data) == Success && data) {
        if (format == 32) out.assign(reinterpret_cast<unsigned long*>(data), reinterpret_cast<unsigned long*>(data) + n);
        XFree(data);
    }
    return out;
}

// The area two rectangles share, computed in 64 bits so large sums do not overflow; it is 0 when
// they only touch or lie apart. Example: {0,0,100,100} and {50,50,100,100} give 50*50 = 2500.
std::int64_t overlap(const Rect& a, const Rect& b) {
    std::int64_t w = std::min<std::int64_t>(std::int64_t(a.x) + a.w, std::int64_t(b.x) + b.w) - std::max(a.x, b.x);
    std::int64_t h = std::min<std::int64_t>(std::int64_t(a.y) + a.h, std::int64_t(b.y) + b.h) - std::max(a.y, b.y);
    return w > 0 && h > 0 ? w * h : 0;
}

// Picks the monitor that shares the most area with the window, or, when none overlaps, the one
// whose centre is closest to the window's. Falls back to the whole default screen when RandR lists
// no monitors.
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
            // Example: centres 2048 px apart score -(2048*2048)/1024 - 2 = -4098. The -2 keeps
            // even a zero-distance score below -1, the starting best_score.
            score = -(dx * dx + dy * dy) / 1024 - 2;  // below every overlapping monitor
            // Once any monitor overlaps, distance candidates are skipped. Among distance
            // candidates, the highest score (the closest centre) wins.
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

// The watcher sleeps on the X connection, the marker's folder and a wake-up descriptor instead of
// asking the X server every few seconds: an idle desktop then costs it nothing.
struct FullscreenProbe::Impl {
    Display* dpy = nullptr;
    // Our own window id, reported as WindowKind::Own when it is in front.
    unsigned long own = 0;
    Window watched = 0;  // the window in front, whose changes we asked to hear
    Atom active_atom = 0, state_atom = 0, type_atom = 0, desktop_atom = 0, dock_atom = 0;
    int rr_event = -1;  // RandR's first event number, -1 without RandR
    // inotify descriptor on the marker's parent folder; -1 when the folder is not watched or the
    // watch was lost.
    int inotify = -1;
    // The file name alone, compared with the names in inotify events; empty when no marker was
    // given.
    std::string marker_name;
    // eventfd that wake() writes; -1 if it could not be made.
    int wake_fd = -1;

    // Whether an event could change what look() reports. That covers RandR screen changes (after
    // updating Xlib's cached screen size), the root's active-window property, and the watched
    // window's state, type, geometry, mapping, destruction or reparenting.
    bool relevant(XEvent& ev) {
        if (rr_event >= 0 && (ev.type == rr_event + RRScreenChangeNotify || ev.type == rr_event + RRNotify)) {
            XRRUpdateConfiguration(&ev);
            return true;
        }
        if (ev.type == PropertyNotify) {
            Atom a = ev.xproperty.atom;
            if (ev.xproperty.window == DefaultRootWindow(dpy)) return a == active_atom;
            return ev.xproperty.window == watched && (a == state_atom || a == type_atom);
        }
        switch (ev.type) {
        case ConfigureNotify:
        case MapNotify:
        case UnmapNotify:
        case DestroyNotify:
        case ReparentNotify:
            return ev.xany.window == watched;
        default:
            return false;
        }
    }

    // Reads every queued event and reports whether any was relevant. relevant is called first on
    // each event, so a RandR update is never skipped once changed is already true.
    bool drain_x() {
        bool changed = false;
        while (XPending(dpy) > 0) {
            XEvent ev;
            XNextEvent(dpy, &ev);
            changed = relevant(ev) || changed;
        }
        return changed;
    }

    // True when the marker came or went, or the folder itself did (then we can no longer tell).
    bool drain_inotify() {
        // Aligned for inotify_event so the casts below are valid. The descriptor is non-blocking,
        // so reading stops when nothing is left.
        alignas(inotify_event) char buf[4096];
        bool changed = false;
        for (;;) {
            ssize_t n = read(inotify, buf, sizeof buf);
            if (n <= 0) break;
            for (char* p = buf; p < buf + n;) {
                auto* e = reinterpret_cast<inotify_event*>(p);
                // These mean the watch is gone or events were lost, so the descriptor is closed.
                // can_tell then turns false and wait falls back to bounded polling.
                if (e->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_Q_OVERFLOW)) {
                    close(inotify);
                    inotify = -1;
                    return true;
                }
                // Events without a name are about the folder itself.
                if (e->len && marker_name == e->name) changed = true;
                p += sizeof(inotify_event) + e->len;
            }
        }
        return changed;
    }

    bool drain_wake() {
        std::uint64_t v;
        // An eventfd read returns the summed count and resets it, so several wake() calls give one
        // true.
        return read(wake_fd, &v, sizeof v) == ssize_t(sizeof v);
    }

    // Without the X connection or the folder watch nothing tells us of changes: poll.
    bool can_tell() const { return dpy && (marker_name.empty() || inotify >= 0); }
};

// Opens a separate X connection, subscribes to root property changes and RandR changes, and
// watches the marker's folder for entries made, removed or moved. Any part that fails stays null
// or -1. XSetErrorHandler applies to every Xlib connection in the process.
FullscreenProbe::FullscreenProbe(NativeWindow own_window, std::string marker_file) : m_impl(std::make_unique<Impl>()) {
    Impl& m = *m_impl;
    XSetErrorHandler(quiet_errors);
    m.dpy = XOpenDisplay(nullptr);
    m.own = own_window;
    m.wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m.dpy) {
        Window root = DefaultRootWindow(m.dpy);
        m.active_atom = XInternAtom(m.dpy, "_NET_ACTIVE_WINDOW", False);
        m.state_atom = XInternAtom(m.dpy, "_NET_WM_STATE", False);
        m.type_atom = XInternAtom(m.dpy, "_NET_WM_WINDOW_TYPE", False);
        m.desktop_atom = XInternAtom(m.dpy, "_NET_WM_WINDOW_TYPE_DESKTOP", False);
        m.dock_atom = XInternAtom(m.dpy, "_NET_WM_WINDOW_TYPE_DOCK", False);
        XSelectInput(m.dpy, root, PropertyChangeMask);
        int error_base = 0;
        // rr_event receives RandR's first event number, which relevant uses to recognise RandR
        // events.
        if (XRRQueryExtension(m.dpy, &m.rr_event, &error_base)) {
            XRRSelectInput(m.dpy, root, RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
        } else {
            m.rr_event = -1;
        }
        // Sends the selections now rather than with some later request.
        XFlush(m.dpy);
    }
    if (!marker_file.empty()) {
        std::filesystem::path path(marker_file);
        m.marker_name = path.filename().string();
        m.inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        // If the folder cannot be watched, inotify stays -1 while marker_name is set, so can_tell
        // reports false.
        if (m.inotify >= 0 &&
            inotify_add_watch(m.inotify, path.parent_path().c_str(),
                              IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF) < 0) {
            close(m.inotify);
            m.inotify = -1;
        }
    }
}

// Each resource is checked first, since any of them may have failed to open.
FullscreenProbe::~FullscreenProbe() {
    if (m_impl->dpy) XCloseDisplay(m_impl->dpy);
    if (m_impl->inotify >= 0) close(m_impl->inotify);
    if (m_impl->wake_fd >= 0) close(m_impl->wake_fd);
}

void FullscreenProbe::wake() {
    std::uint64_t one = 1;
    // Adds 1 to the eventfd counter, so the next or current wait returns true. The write's result
    // is ignored.
    if (m_impl->wake_fd >= 0) (void)!write(m_impl->wake_fd, &one, sizeof one);
}

// Returns true when the caller should look again: after wake(), after relevant changes have
// settled for kSettle, or at the deadline when changes cannot be heard. Returns false when longest
// passes quietly.
bool FullscreenProbe::wait(std::chrono::milliseconds longest) {
    using Clock = std::chrono::steady_clock;
    Impl& m = *m_impl;
    const bool can_tell = m.can_tell();
    // Without a way to hear changes, waits at most 4 s so that the caller polls.
    if (!can_tell) longest = std::min<std::chrono::milliseconds>(longest, std::chrono::seconds(4));
    const auto deadline = Clock::now() + longest;
    // A window being dragged or resized sends a stream of changes: gather them for a moment and
    // answer once.
    constexpr auto kSettle = std::chrono::milliseconds(150);
    std::optional<Clock::time_point> settle;
    for (;;) {
        bool changed = m.dpy && m.drain_x();
        if (m.inotify >= 0 && m.drain_inotify()) changed = true;
        // A wake returns at once, without waiting for settling.
        if (m.wake_fd >= 0 && m.drain_wake()) return true;
        // The settle window starts at the first change and later changes do not extend it, so at
        // most 150 ms pass before the answer.
        if (changed && !settle) settle = Clock::now() + kSettle;
        const auto until = settle ? std::min(deadline, *settle) : deadline;
        const auto now = Clock::now();
        // Example: a change at t=0 with longest 10 s answers true at 150 ms. With no change it
        // answers false at 10 s, or true at 4 s when can_tell is false.
        if (now >= until) return settle.has_value() || !can_tell;
        pollfd fds[3];
        nfds_t n = 0;
        if (m.dpy) fds[n++] = {ConnectionNumber(m.dpy), POLLIN, 0};
        if (m.inotify >= 0) fds[n++] = {m.inotify, POLLIN, 0};
        if (m.wake_fd >= 0) fds[n++] = {m.wake_fd, POLLIN, 0};
        // Rounded up so poll does not return just before until and loop needlessly; capped at 60 s
        // so it fits the int poll takes.
        auto ms = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
        // An EINTR simply loops; the draining at the top of the loop decides the result.
        if (poll(fds, n, int(std::min<long long>(ms, 60'000))) < 0 && errno != EINTR) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));  // should not happen; never spin
        }
    }
}

// Reports nothing in front when there is no display, no active window, or the window has vanished.
visibility::Probe FullscreenProbe::look() {
    Display* const dpy = m_impl->dpy;
    const unsigned long own = m_impl->own;
    visibility::Probe p;
    if (!dpy) return p;
    Window root = DefaultRootWindow(dpy);
    auto active = property(dpy, root, m_impl->active_atom);
    // A zero id is None: no window is active.
    if (active.empty() || active[0] == 0) return p;
    Window w = active[0];
    visibility::ActiveWindow a;
    if (w == own) a.kind = visibility::WindowKind::Own;

    if (w != m_impl->watched) {
        // Hear when the window in front moves, resizes, maps, goes or changes its state.
        if (m_impl->watched) XSelectInput(dpy, m_impl->watched, NoEventMask);
        XSelectInput(dpy, w, StructureNotifyMask | PropertyChangeMask);
        m_impl->watched = w;
        XSync(dpy, False);  // the old window may be gone: its error comes now, not in the checks below
    }
    // Cleared here so that only errors from the calls below count.
    g_x_error = false;
    XWindowAttributes attr{};
    if (!XGetWindowAttributes(dpy, w, &attr) || g_x_error) {
        return p;  // gone: nothing in front
    }
    a.visible = attr.map_state == IsViewable;
    const Atom desktop = m_impl->desktop_atom, dock = m_impl->dock_atom;
    for (unsigned long t : property(dpy, w, m_impl->type_atom)) {
        // Own stays Own whatever the type. Between desktop and dock, whichever is listed first
        // wins.
        if (t == desktop && a.kind == visibility::WindowKind::Normal) a.kind = visibility::WindowKind::Desktop;
        if (t == dock && a.kind == visibility::WindowKind::Normal) a.kind = visibility::WindowKind::Dock;
    }
    int x = 0, y = 0;
    Window child;
    // The origin in root coordinates, since attr.x and attr.y are relative to the parent window.
    if (XTranslateCoordinates(dpy, w, root, 0, 0, &x, &y, &child) && !g_x_error) {
        a.rect = Rect{x, y, attr.width, attr.height};
        // rect and monitor stay empty if the translation fails; kind and visibility are still
        // reported.
        a.monitor = nearest_monitor(dpy, *a.rect);
    }
    p.active = a;
    return p;
}

} // namespace nv::platform
