/*
 * Implements the Desktop interface with Qt. Window size, position and screen queries go through
 * the device:: helpers on m_window. Actions that touch widgets run on the GUI thread: gui::run
 * when nothing comes back, gui::call when the caller needs the lambda's result. Work Qt has no
 * call for is passed to platform::. m_window and m_bridge turn null once their objects are
 * destroyed, so nearly every method first checks for a missing window.
 */
#include "qt_desktop.h"

#include <QApplication>
#include <QFileDialog>
#include <QGuiApplication>
#include <QThread>
#include <QScreen>
#include <thread>

#include "bridge.h"
#include "device_geometry.h"
#include "gui_thread.h"
#include "failure.h"
#include "geometry.h"
#include "host_window.h"
#include "platform.h"
#include "tray.h"

namespace nv::shell {

namespace {
Rect to_rect(const QRect& r) { return {r.x(), r.y(), r.width(), r.height()}; }
} // namespace

bool QtDesktop::window_exists() { return !m_window.isNull(); }

// With no window the factor is 1.0, so callers can still scale their numbers before the window
// exists.
double QtDesktop::scale_factor() { return m_window ? m_window->devicePixelRatioF() : 1.0; }

Rect QtDesktop::window_rect() {
    // Throws a Failure here, unlike window_exists and set_window_geometry, which report a missing
    // window by returning a value.
    if (!m_window) throw Failure("找不到窗口");
    return to_rect(device::frame(m_window));
}

std::optional<Rect> QtDesktop::work_area() {
    QScreen* screen = m_window ? m_window->screen() : nullptr;
    // Uses the primary screen when there is no window or the window has no screen. It returns
    // nullopt only when Qt reports no screen at all.
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return std::nullopt;
    return to_rect(device::work_area(screen));
}

std::optional<std::vector<Rect>> QtDesktop::monitors() {
    const auto screens = QGuiApplication::screens();
    // Returns nullopt, not an empty vector, when Qt lists no screens.
    if (screens.isEmpty()) return std::nullopt;
    std::vector<Rect> out;
    for (QScreen* s : screens) out.push_back(to_rect(device::screen_rect(s)));
    return out;
}

bool QtDesktop::set_window_geometry(const Rect& asked) {
    if (!m_window) return false;
    // The requested rect goes through geom::native_bounds before it is applied, so the frame that
    // is set can differ from the one asked for.
    const Rect r = geom::native_bounds(asked);
    device::set_frame(m_window, QRect(r.x, r.y, r.w, r.h));
    return true;
}

std::optional<Point> QtDesktop::pointer_position() {
    const QPoint p = device::cursor();
    return Point{p.x(), p.y()};
}

void QtDesktop::move_window(std::int32_t x, std::int32_t y) {
    if (!m_window) throw Failure("找不到窗口");
    const QRect now = device::frame(m_window);
    // Keeps the current frame's width and height and changes only the position. The same
    // native_bounds step as set_window_geometry applies.
    const Rect r = geom::native_bounds({x, y, now.width(), now.height()});
    device::set_frame(m_window, QRect(r.x, r.y, r.w, r.h));
}

bool QtDesktop::set_input_region(const std::vector<Rect>& rects) {
    // Returns false when the window is gone. Otherwise it returns whatever the window's own
    // set_input_region reports.
    return gui::call([&] { return m_window ? m_window->set_input_region(rects) : false; });
}

void QtDesktop::show_window() {
    gui::run([this] {
        if (!m_window) return;
        m_window->show_on_top();
        // Clears only the minimized bit, so maximized or full-screen state survives the show.
        m_window->setWindowState(m_window->windowState() & ~Qt::WindowMinimized);
    });
}

void QtDesktop::hide_window() {
    gui::run([this] {
        if (m_window) m_window->hide();
    });
}

bool QtDesktop::focus_window() {
    return gui::call([this] {
        if (!m_window) return false;
        m_window->activateWindow();
        m_window->raise();
        return true;
    });
}

std::optional<bool> QtDesktop::window_visible() {
    return gui::call([this]() -> std::optional<bool> {
        if (!m_window) return std::nullopt;
        return m_window->isVisible();
    });
}

void QtDesktop::quit() {
    // The exit is queued to the application object's thread. It takes effect once that event loop
    // handles it, not within this call.
    QMetaObject::invokeMethod(qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}

void QtDesktop::set_clipboard(const std::string& text) {
    using Answer = std::optional<std::string>;
    // gui::call yields an optional error text. When it holds one, it is thrown as a Failure, so a
    // normal return means the clipboard was set.
    if (auto err = gui::call([&] { return platform::set_clipboard(text); }, Answer("剪贴板不可用"))) throw Failure(*err);
}

std::optional<std::string> QtDesktop::open_external(const std::string& target, bool is_url) {
    using Answer = std::optional<std::string>;
    return gui::call([&] { return platform::open_external(target, is_url); }, Answer("打不开：" + target));
}

void QtDesktop::reveal_in_file_manager(const std::string& path, bool is_folder) {
    gui::run([&] { platform::reveal(path, is_folder); });
}

// The file manager's answer is waited for on the worker that saved the file.
bool QtDesktop::show_saved_file(const std::string& path) { return platform::show_file(path, 3000); }

NoticeRoute QtDesktop::show_notice(const std::string& title, const std::string& body) {
    // The notification service is tried first, bounded by 3000. The tray balloon is the fallback,
    // and None means neither route showed the notice, for example when no tray was set.
    if (platform::notify(title, body, 3000)) return NoticeRoute::Service;
    const bool balloon = gui::call([&] {
        return m_tray && m_tray->show_message(QString::fromStdString(title), QString::fromStdString(body));
    });
    return balloon ? NoticeRoute::Tray : NoticeRoute::None;
}

bool QtDesktop::autostart_enabled() { return platform::autostart_enabled(m_config_dir); }

// The same time bound as the office suite's conversion.
std::string QtDesktop::downloads_folder(const std::string& home) { return platform::downloads_folder(home); }

bool QtDesktop::word_to_pdf(const std::string& input, const std::string& output) {
    // Conversion is bounded by 180. Only the Done outcome counts as success; every other kind
    // gives false.
    return platform::word_to_pdf(input, output, 180).kind == platform::WordOutcome::Kind::Done;
}

std::optional<std::string> QtDesktop::set_autostart(bool on) {
    return platform::set_autostart(on, m_program, m_config_dir);
}

std::vector<std::string> QtDesktop::pick_files(const std::string& title, const std::vector<std::string>& exts,
                                               bool multi) {
    QString filter;
    // The filter is built before entering the GUI thread. For exts {"pdf","docx"} it reads "支持的文件
    // (*.pdf *.docx)". With empty exts the filter stays empty and the dialog shows every file.
    if (!exts.empty()) {
        QStringList globs;
        for (const auto& e : exts) globs << "*." + QString::fromStdString(e);
        filter = "支持的文件 (" + globs.join(' ') + ")";
    }
    QStringList chosen = gui::call([&] {
        QString t = QString::fromStdString(title);
        if (multi) return QFileDialog::getOpenFileNames(m_window, t, QString(), filter);
        QString one = QFileDialog::getOpenFileName(m_window, t, QString(), filter);
        // A cancelled single-file dialog returns an empty string, which becomes an empty list, as
        // a cancelled multi-file dialog does.
        return one.isEmpty() ? QStringList{} : QStringList{one};
    });
    std::vector<std::string> out;
    for (const auto& c : chosen) out.push_back(c.toStdString());
    return out;
}

std::optional<std::string> QtDesktop::pick_dir(const std::string& title) {
    QString dir = gui::call([&] { return QFileDialog::getExistingDirectory(m_window, QString::fromStdString(title)); });
    // A cancelled dialog gives an empty path, reported as nullopt.
    if (dir.isEmpty()) return std::nullopt;
    return dir.toStdString();
}

void QtDesktop::sleep_ms(unsigned ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // Sleeps in steps of at most 20 ms and checks gui::closing between steps. For ms = 50 it
    // sleeps 20, 20 and 10, then returns.
    while (!gui::closing()) {
        auto left = end - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) return;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(20)));
    }
}

void QtDesktop::send_event(const std::string& event, const nlohmann::json& payload) {
    // The payload is sent as serialized JSON text. It is dropped without error when no bridge is
    // set.
    if (m_bridge) m_bridge->emit_event(QString::fromStdString(event), QString::fromStdString(payload.dump()));
}

} // namespace nv::shell
