#include "device_geometry.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <cmath>
#include <qpa/qplatformcursor.h>
#include <qpa/qplatformscreen.h>
#include <qpa/qplatformwindow.h>
#include <private/qwindow_p.h>

namespace nv::shell::device {

namespace {

// Creates the native window when it does not exist yet: a hidden window has a device geometry
// too, and it is the one the first show uses.
QPlatformWindow* platform(const QWidget* w) {
    if (!w) return nullptr;
    if (!w->windowHandle() || !w->windowHandle()->handle()) const_cast<QWidget*>(w)->winId();
    QWindow* win = w->windowHandle();
    if (!win) return nullptr;
    // Otherwise the platform window treats every position as the window manager's to choose and
    // applies only the size.
    qt_window_private(win)->positionAutomatic = false;
    return win->handle();
}

int logical(int v, double s) { return int(std::lround(v / s)); }

constexpr const char* kAsked = "nv_device_frame";

// The screen whose device rectangle holds p; else the nearest one.
QScreen* screen_at(const QPoint& p) {
    QScreen* best = QGuiApplication::primaryScreen();
    qint64 best_d = -1;
    for (QScreen* s : QGuiApplication::screens()) {
        QRect r = screen_rect(s);
        if (r.contains(p)) return s;
        qint64 dx = std::max<qint64>({qint64(r.left()) - p.x(), 0, qint64(p.x()) - r.right()});
        qint64 dy = std::max<qint64>({qint64(r.top()) - p.y(), 0, qint64(p.y()) - r.bottom()});
        qint64 d = dx * dx + dy * dy;
        if (best_d < 0 || d < best_d) best = s, best_d = d;
    }
    return best;
}

} // namespace

QRect screen_rect(const QScreen* s) {
    if (!s) return {};
    if (const QPlatformScreen* p = s->handle()) return p->geometry();
    return s->geometry();
}

QRect work_area(const QScreen* s) {
    if (!s) return {};
    if (const QPlatformScreen* p = s->handle()) return p->availableGeometry();
    return s->availableGeometry();
}

QRect frame(const QWidget* w) {
    if (QPlatformWindow* p = platform(w)) return p->geometry().marginsAdded(p->frameMargins());
    return w->frameGeometry();
}

void set_frame(QWidget* w, const QRect& r) {
    QPlatformWindow* p = platform(w);
    const QRect client = p ? r.marginsRemoved(p->frameMargins()) : r;
    // A new size, or any change while hidden, goes through the widget first, at the nearest
    // logical rectangle on the target screen: its layout follows in this call and showing starts
    // from there. A plain move of a shown window does not, since every extra step would reach the
    // window manager as a move of its own.
    if (!p || !w->isVisible() || p->geometry().size() != client.size()) {
        if (QScreen* s = screen_at(client.topLeft())) {
            const double k = s->devicePixelRatio();
            const QRect dev = screen_rect(s);
            const QPoint origin = s->geometry().topLeft();
            w->setGeometry(origin.x() + logical(client.x() - dev.x(), k), origin.y() + logical(client.y() - dev.y(), k),
                           logical(client.width(), k), logical(client.height(), k));
        }
    }
    if (p) p->setGeometry(client);
    w->setProperty(kAsked, r);
}

void restore_frame(QWidget* w) {
    const QRect asked = w->property(kAsked).toRect();
    if (asked.isValid() && frame(w) != asked) set_frame(w, asked);
}

QPoint cursor() {
    if (QScreen* s = QGuiApplication::primaryScreen())
        if (QPlatformScreen* p = s->handle())
            if (QPlatformCursor* c = p->cursor()) return c->pos();
    return QCursor::pos();
}

} // namespace nv::shell::device
