/*
 * Declares QtDesktop, whose collaborators come in two ways: the window through the constructor,
 * and the bridge, auth window, tray and autostart place through setters called afterwards. None of
 * them is owned. Until a setter runs, its member stays null or empty: show_notice then has no tray
 * fallback, and the autostart calls receive empty program and folder strings.
 */
#pragma once
#include <QPointer>
#include <string>

#include "desktop.h"

namespace nv::shell {

class HostWindow;
class Bridge;
class Tray;

// Desktop served by Qt (and the platform files where Qt has no call).
class QtDesktop : public Desktop {
public:
    explicit QtDesktop(HostWindow* window) : m_window(window) {}
    void set_bridge(Bridge* bridge) { m_bridge = bridge; }
    void set_auth_window(AuthWindow* auth) { m_auth = auth; }
    void set_tray(Tray* tray) { m_tray = tray; }
    // The program the autostart entry starts, and the X11 config folder it goes under.
    void set_autostart_place(std::string program, std::string config_dir) {
        m_program = std::move(program);
        m_config_dir = std::move(config_dir);
    }
    AuthWindow* auth_window() override { return m_auth; }

    bool window_exists() override;
    Rect window_rect() override;
    double scale_factor() override;
    std::optional<Rect> work_area() override;
    std::optional<std::vector<Rect>> monitors() override;
    bool set_window_geometry(const Rect& r) override;
    std::optional<Point> pointer_position() override;
    void move_window(std::int32_t x, std::int32_t y) override;
    bool set_input_region(const std::vector<Rect>& rects) override;
    void show_window() override;
    void hide_window() override;
    bool focus_window() override;
    std::optional<bool> window_visible() override;
    void quit() override;
    void set_clipboard(const std::string& text) override;
    std::optional<std::string> open_external(const std::string& target, bool is_url) override;
    void reveal_in_file_manager(const std::string& path, bool is_folder) override;
    bool show_saved_file(const std::string& path) override;
    NoticeRoute show_notice(const std::string& title, const std::string& body) override;
    std::vector<std::string> pick_files(const std::string& title, const std::vector<std::string>& exts,
                                        bool multi) override;
    std::optional<std::string> pick_dir(const std::string& title) override;
    bool autostart_enabled() override;
    std::optional<std::string> set_autostart(bool on) override;
    bool word_to_pdf(const std::string& input, const std::string& output) override;
    std::string downloads_folder(const std::string& home) override;
    void send_event(const std::string& event, const nlohmann::json& payload) override;
    // Cut short once the program is closing, so waiting workers end quickly.
    void sleep_ms(unsigned ms) override;

private:
    // QPointer becomes null when the HostWindow is destroyed, which is what the null checks in the
    // implementation rely on.
    QPointer<HostWindow> m_window;
    QPointer<Bridge> m_bridge;
    // Plain pointers, not tracked like the QPointer members: the auth window and tray must outlive
    // any call that uses them.
    AuthWindow* m_auth = nullptr;
    Tray* m_tray = nullptr;
    std::string m_program;
    std::string m_config_dir;
};

} // namespace nv::shell
