#pragma once
#include <QPoint>
#include <QRect>

class QScreen;
class QWidget;

namespace nv::shell::device {

// Window and screen rectangles in device pixels, read from and set through the platform window.
// Qt keeps each screen's logical origin at its device origin and scales only inside the screen,
// so one global ratio is wrong on every monitor but the first, and whole logical pixels cannot
// reach every device pixel at a fractional scale.

// The window's outer rectangle.
QRect frame(const QWidget* w);
// Moves and sizes the window to r exactly; the widget and its layout follow at once.
void set_frame(QWidget* w, const QRect& r);
// Puts the window back on the rectangle last given to set_frame, if any.
void restore_frame(QWidget* w);
QRect screen_rect(const QScreen* s);
QRect work_area(const QScreen* s);
// The pointer.
QPoint cursor();

} // namespace nv::shell::device
