#include "platform.h"

#include <QGuiApplication>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <algorithm>
#include <string>

namespace nv::platform {

namespace {

// XRectangle holds 16-bit numbers; windows are clamped far below that (geom::native_bounds).
short to_short(std::int32_t v) { return short(std::clamp<std::int32_t>(v, -32768, 32767)); }
unsigned short to_ushort(std::int32_t v) { return (unsigned short)std::clamp<std::int32_t>(v, 0, 65535); }

// A compositing manager owns _NET_WM_CM_S<screen>; without one the transparent pixels of our
// ARGB window are drawn black.
bool composited(Display* dpy) {
    const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(dpy));
    Atom cm = XInternAtom(dpy, name.c_str(), False);
    return cm != None && XGetSelectionOwner(dpy, cm) != None;
}

} // namespace

bool set_input_region(NativeWindow window, const std::vector<Rect>& rects) {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    Display* dpy = x11 ? x11->display() : nullptr;
    if (!dpy || window == 0) return false;
    int event_base = 0, error_base = 0;
    if (!XShapeQueryExtension(dpy, &event_base, &error_base)) return false;
    std::vector<XRectangle> xr;
    xr.reserve(rects.size());
    for (const Rect& r : rects) {
        if (r.w <= 0 || r.h <= 0) continue;
        xr.push_back(XRectangle{to_short(r.x), to_short(r.y), to_ushort(r.w), to_ushort(r.h)});
    }
    // The input region alone: what is drawn stays whole (shadows and soft edges included).
    XShapeCombineRectangles(dpy, Window(window), ShapeInput, 0, 0, xr.data(), int(xr.size()), ShapeSet, Unsorted);
    // With nobody to blend the transparent pixels, the window is cut to the same boxes so the
    // sky and the corners show the desktop instead of black; with a compositor it stays whole.
    if (composited(dpy))
        XShapeCombineMask(dpy, Window(window), ShapeBounding, 0, 0, None, ShapeSet);
    else
        XShapeCombineRectangles(dpy, Window(window), ShapeBounding, 0, 0, xr.data(), int(xr.size()), ShapeSet,
                                Unsorted);
    XFlush(dpy);
    return true;
}

} // namespace nv::platform
