#include "qt_desktop.h"

#include <QGuiApplication>
#include <QScreen>
#include <cmath>

#include "bridge.h"
#include "failure.h"
#include "host_window.h"

namespace nv::shell {

namespace {
int dev(double v, double s) { return int(std::lround(v * s)); }
Rect to_device(const QRect& r, double s) { return {dev(r.x(), s), dev(r.y(), s), dev(r.width(), s), dev(r.height(), s)}; }
} // namespace

bool QtDesktop::window_exists() { return !m_window.isNull(); }

double QtDesktop::scale_factor() { return m_window ? m_window->devicePixelRatioF() : 1.0; }

Rect QtDesktop::window_rect() {
    if (!m_window) throw Failure("找不到窗口");
    return to_device(m_window->frameGeometry(), scale_factor());
}

std::optional<Rect> QtDesktop::work_area() {
    QScreen* screen = m_window ? m_window->screen() : nullptr;
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return std::nullopt;
    return to_device(screen->availableGeometry(), screen->devicePixelRatio());
}

std::optional<std::vector<Rect>> QtDesktop::monitors() {
    const auto screens = QGuiApplication::screens();
    if (screens.isEmpty()) return std::nullopt;
    std::vector<Rect> out;
    for (QScreen* s : screens) out.push_back(to_device(s->geometry(), s->devicePixelRatio()));
    return out;
}

bool QtDesktop::set_window_geometry(const Rect& r) {
    if (!m_window) return false;
    double s = scale_factor();
    m_window->setGeometry(QRect(dev(r.x, 1 / s), dev(r.y, 1 / s), dev(r.w, 1 / s), dev(r.h, 1 / s)));
    return true;
}

void QtDesktop::move_window(std::int32_t x, std::int32_t y) {
    if (!m_window) throw Failure("找不到窗口");
    double s = scale_factor();
    m_window->move(dev(x, 1 / s), dev(y, 1 / s));
}

void QtDesktop::show_window() {
    if (m_window) m_window->show_on_top();
}

void QtDesktop::hide_window() {
    if (m_window) m_window->hide();
}

bool QtDesktop::focus_window() {
    if (!m_window) return false;
    m_window->activateWindow();
    m_window->raise();
    return true;
}

void QtDesktop::send_event(const std::string& event, const nlohmann::json& payload) {
    if (m_bridge) m_bridge->emit_event(QString::fromStdString(event), QString::fromStdString(payload.dump()));
}

} // namespace nv::shell
