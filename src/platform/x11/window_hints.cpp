#include "window_hints.h"

#include <QGuiApplication>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace nv::platform {

void skip_taskbar(unsigned long window) {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    Display* dpy = x11 ? x11->display() : nullptr;
    if (!dpy || !window) return;
    Atom state = XInternAtom(dpy, "_NET_WM_STATE", False);
    Atom skip[2] = {XInternAtom(dpy, "_NET_WM_STATE_SKIP_TASKBAR", False),
                    XInternAtom(dpy, "_NET_WM_STATE_SKIP_PAGER", False)};

    // Qt rewrites the state when it maps the window, so this runs after every show:
    // a request to the window manager, and the property itself for when there is none.
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = window;
    ev.xclient.message_type = state;
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = 1;  // _NET_WM_STATE_ADD
    ev.xclient.data.l[1] = long(skip[0]);
    ev.xclient.data.l[2] = long(skip[1]);
    ev.xclient.data.l[3] = 1;  // from a normal application
    XSendEvent(dpy, DefaultRootWindow(dpy), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);

    Atom type;
    int format;
    unsigned long n = 0, left = 0;
    unsigned char* data = nullptr;
    bool present[2] = {false, false};
    if (XGetWindowProperty(dpy, window, state, 0, 64, False, XA_ATOM, &type, &format, &n, &left, &data) == Success &&
        data) {
        auto* atoms = reinterpret_cast<Atom*>(data);
        for (unsigned long i = 0; i < n; ++i)
            for (int k = 0; k < 2; ++k) present[k] = present[k] || atoms[i] == skip[k];
        XFree(data);
    }
    for (int k = 0; k < 2; ++k)
        if (!present[k])
            XChangeProperty(dpy, window, state, XA_ATOM, 32, PropModeAppend, reinterpret_cast<unsigned char*>(&skip[k]), 1);
    XFlush(dpy);
}

} // namespace nv::platform
