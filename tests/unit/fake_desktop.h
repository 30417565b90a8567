/*
 * FakeDesktop answers the Desktop calls it overrides from plain public fields and records what the
 * core asks for. Tests set the fields that answer queries, such as window rect, scale, pointer,
 * work area, monitors, clocks and autostart state. They then read back the fields that log
 * requests, such as applied geometries, events, opened items, clipboard and autostart calls.
 * Geometry calls add wm_shift to the asked position, so a test can mimic a window manager that
 * places the window away from the requested spot.
 */
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "desktop.h"
#include "failure.h"

namespace nv::test {

// Records what the core asks of the platform; the test sets the screen up.
class FakeDesktop : public Desktop {
public:
    bool exists = true;
    // The default window is a 68 × 68 square at the origin.
    Rect rect{0, 0, 68, 68};
    double scale = 1.0;
    std::optional<nv::Point> pointer;
    // The work area is 40 pixels shorter than the single 1920 × 1080 monitor, leaving room at the
    // bottom.
    std::optional<Rect> area = Rect{0, 0, 1920, 1040};
    std::optional<std::vector<Rect>> screens = std::vector<Rect>{{0, 0, 1920, 1080}};
    // When set, set_window_geometry fails and leaves both rect and applied untouched.
    bool refuse = false;
    // With wm_shift {0, 24}, a window asked for at y 100 ends up at y 124.
    Point wm_shift{};  // where a window manager puts the window relative to the asked place
    bool visible = false;
    int focus_calls = 0;
    std::vector<Rect> applied;
    std::vector<std::pair<std::string, nlohmann::json>> events;
    int region_resets = 0;
    std::chrono::steady_clock::time_point now{};
    // Both clocks are fixed values that only change when a test changes them.
    std::uint64_t wall_ms = 1'700'000'000'000;
    std::optional<bool> visible_answer;  // overrides `visible` when set
    bool quit_called = false;
    std::string clipboard;
    std::optional<std::string> open_error;
    std::vector<std::string> opened;
    std::vector<bool> opened_as_url;
    std::vector<std::pair<std::string, bool>> revealed;
    std::vector<std::string> picked;
    bool autostart = false;
    std::optional<std::string> autostart_error;  // set_autostart's answer when set
    std::vector<bool> autostart_calls;

    bool window_exists() override { return exists; }
    Rect window_rect() override { return rect; }
    double scale_factor() override { return scale; }
    std::optional<nv::Point> pointer_position() override { return pointer; }
    std::optional<Rect> work_area() override { return area; }
    std::optional<std::vector<Rect>> monitors() override { return screens; }
    bool set_window_geometry(const Rect& r) override {
        if (refuse) return false;
        // rect holds the shifted result while applied keeps the rect as asked, so a test can
        // compare the two.
        rect = {r.x + wm_shift.x, r.y + wm_shift.y, r.w, r.h};
        applied.push_back(r);
        return true;
    }
    void move_window(std::int32_t x, std::int32_t y) override {
        // Moves change only rect and are not added to applied.
        rect.x = x + wm_shift.x;
        rect.y = y + wm_shift.y;
    }
    void show_window() override { visible = true; }
    void hide_window() override { visible = false; }
    bool focus_window() override { return ++focus_calls, true; }
    std::optional<bool> window_visible() override { return visible_answer ? visible_answer : std::optional(visible); }
    void quit() override { quit_called = true; }
    void set_clipboard(const std::string& t) override { clipboard = t; }
    std::optional<std::string> open_external(const std::string& t, bool is_url) override {
        // When open_error is set, it is returned and nothing is recorded as opened.
        if (open_error) return open_error;
        opened.push_back(t);
        opened_as_url.push_back(is_url);
        return std::nullopt;
    }
    void reveal_in_file_manager(const std::string& p, bool folder) override { revealed.emplace_back(p, folder); }
    std::vector<std::string> pick_files(const std::string&, const std::vector<std::string>&, bool) override {
        // The title, extensions and multi flag are ignored; the test decides the answer through
        // picked.
        return picked;
    }
    std::optional<std::string> pick_dir(const std::string&) override { return std::nullopt; }
    bool autostart_enabled() override { return autostart; }
    std::optional<std::string> set_autostart(bool on) override {
        // Every call is recorded, failed ones too. On failure the autostart state stays as it was.
        autostart_calls.push_back(on);
        if (autostart_error) return autostart_error;
        autostart = on;
        return std::nullopt;
    }
    // the page's cue to report its drawn region again is counted apart from the other events
    void send_event(const std::string& e, const nlohmann::json& p) override {
        if (e == "region-reset") ++region_resets;
        else events.emplace_back(e, p);
    }
    std::chrono::steady_clock::time_point steady_now() override { return now; }
    std::uint64_t unix_ms() override { return wall_ms; }
};

} // namespace nv::test
