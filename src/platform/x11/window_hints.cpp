#include "platform.h"

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QGuiApplication>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <xcb/xcb.h>


namespace nv::platform {

namespace {

struct Atoms {
    Atom state, skip_taskbar, skip_pager;
};

// Adds the two states when they are missing: a request to the window manager, and the
// property itself for when there is none. Nothing is sent when they are there already.
void add_missing(Display* dpy, Window window, const Atoms& a) {
    Atom type;
    int format;
    unsigned long n = 0, left = 0;
    unsigned char* data = nullptr;
    bool has_taskbar = false, has_pager = false;
    if (XGetWindowProperty(dpy, window, a.state, 0, 64, False, XA_ATOM, &type, &format, &n, &left, &data) == Success &&
        data) {
        auto* atoms = reinterpret_cast<Atom*>(data);
        for (unsigned long i = 0; i < n; ++i) {
            has_taskbar = has_taskbar || atoms[i] == a.skip_taskbar;
            has_pager = has_pager || atoms[i] == a.skip_pager;
        }
        XFree(data);
    }
    if (has_taskbar && has_pager) return;

    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = window;
    ev.xclient.message_type = a.state;
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = 1;  // _NET_WM_STATE_ADD
    ev.xclient.data.l[1] = long(a.skip_taskbar);
    ev.xclient.data.l[2] = long(a.skip_pager);
    ev.xclient.data.l[3] = 1;  // from a normal application
    XSendEvent(dpy, DefaultRootWindow(dpy), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    for (Atom missing : {has_taskbar ? None : a.skip_taskbar, has_pager ? None : a.skip_pager})
        if (missing != None)
            XChangeProperty(dpy, window, a.state, XA_ATOM, 32, PropModeAppend,
                            reinterpret_cast<unsigned char*>(&missing), 1);
    XFlush(dpy);
}

// Follows the window's current native window: Qt may replace it (a web view's GL surface does).
class StateWatch : public QAbstractNativeEventFilter {
public:
    StateWatch(Display* dpy, std::function<NativeWindow()> current, Atoms atoms)
        : m_dpy(dpy), m_current(std::move(current)), m_atoms(atoms) {}

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t") return false;
        auto* ev = static_cast<xcb_generic_event_t*>(message);
        if ((ev->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return false;
        auto* p = reinterpret_cast<xcb_property_notify_event_t*>(ev);
        if (p->atom != m_atoms.state || p->state != XCB_PROPERTY_NEW_VALUE) return false;
        const NativeWindow now = m_current();
        if (now != 0 && p->window == now) add_missing(m_dpy, p->window, m_atoms);
        return false;
    }

private:
    Display* m_dpy;
    std::function<NativeWindow()> m_current;
    Atoms m_atoms;
};

} // namespace

void keep_off_taskbar(std::function<NativeWindow()> current) {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    Display* dpy = x11 ? x11->display() : nullptr;
    if (!dpy || !current) return;
    Atoms atoms{XInternAtom(dpy, "_NET_WM_STATE", False), XInternAtom(dpy, "_NET_WM_STATE_SKIP_TASKBAR", False),
                XInternAtom(dpy, "_NET_WM_STATE_SKIP_PAGER", False)};
    // Lives as long as the application; one per window.
    qApp->installNativeEventFilter(new StateWatch(dpy, std::move(current), atoms));
}

} // namespace nv::platform
