#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "rect.h"

namespace nv {

// The hidden "auth" web window that carries the login token to and from the web park.
// Calls come from worker threads; implementations marshal to the window's thread.
class AuthWindow {
public:
    virtual ~AuthWindow() = default;
    // Closes an open one first (the caller waits afterwards). False when it cannot be created.
    virtual bool open(const std::string& url, const std::string& init_script) = 0;
    virtual bool is_open() = 0;
    // nullopt when the title cannot be read.
    virtual std::optional<std::string> title() = 0;
    virtual void close() = 0;
};

// Where a desktop notification went.
enum class NoticeRoute { Service, Tray, None };

// Everything platform-specific the core needs. The Qt shell implements it; tests use a fake.
// Window calls are made on the window's thread; send_event may be called from any thread.
class Desktop {
public:
    virtual ~Desktop() = default;

    // --- the window `bar` ---
    virtual bool window_exists() = 0;
    // Outer rectangle in device pixels; throws Failure with the shell's text when unreadable.
    virtual Rect window_rect() = 0;
    // Scale factor of the window's monitor; not finite or <= 0 when unknown.
    virtual double scale_factor() = 0;
    // Work area of the window's monitor, else of the primary one.
    virtual std::optional<Rect> work_area() = 0;
    // Monitor rectangles; nullopt when they cannot be read.
    virtual std::optional<std::vector<Rect>> monitors() = 0;
    // Position and size in one step, without activating; false when refused.
    virtual bool set_window_geometry(const Rect& r) = 0;
    // The pointer in device pixels of the virtual screen, when the platform can tell.
    virtual std::optional<Point> pointer_position() { return std::nullopt; }
    // Size unchanged; throws Failure with the shell's text.
    virtual void move_window(std::int32_t x, std::int32_t y) = 0;
    // Only these rectangles (device px, relative to the window's top-left corner, never empty)
    // take the pointer; clicks anywhere else in the window reach what is below it. Kept across
    // the window's moves until the next call. False where the platform cannot shape input.
    virtual bool set_input_region(const std::vector<Rect>& rects) {
        (void)rects;
        return false;
    }
    virtual void show_window() = 0;
    virtual void hide_window() = 0;
    virtual bool focus_window() = 0;
    // nullopt when it cannot be told.
    virtual std::optional<bool> window_visible() = 0;
    virtual void quit() = 0;

    // --- system services ---
    // Throws Failure with the clipboard's own text.
    virtual void set_clipboard(const std::string& text) = 0;
    // Opens a file, folder or web address with the user's program; an error text on failure.
    virtual std::optional<std::string> open_external(const std::string& target, bool is_url) = 0;
    // Shows the item in the file manager (a folder opens itself).
    virtual void reveal_in_file_manager(const std::string& path, bool is_folder) = 0;
    // Shows a saved file selected in the file manager and waits for the answer (called from a
    // worker thread): true only when a file manager said it showed it. Otherwise its folder is
    // opened where the system can, and the answer is false.
    virtual bool show_saved_file(const std::string& path) {
        reveal_in_file_manager(path, false);
        return false;
    }
    // A desktop notification: the system's notification service, else the tray's balloon.
    // Plain texts (the implementation keeps them from being read as markup). Called from a
    // worker thread; waits for the service's answer a bounded time.
    virtual NoticeRoute show_notice(const std::string& title, const std::string& body) {
        (void)title;
        (void)body;
        return NoticeRoute::None;
    }
    virtual std::vector<std::string> pick_files(const std::string& title, const std::vector<std::string>& exts,
                                                bool multi) = 0;
    virtual std::optional<std::string> pick_dir(const std::string& title) = 0;
    // Start at logon: whether this program's entry exists (whoever wrote it), and writing it
    // with this program's path (on) or removing it (off); the latter gives nullopt on success,
    // else the text for the user.
    virtual bool autostart_enabled() = 0;
    virtual std::optional<std::string> set_autostart(bool on) = 0;

    // --- clocks (replaceable in tests) ---
    virtual std::chrono::steady_clock::time_point steady_now() { return std::chrono::steady_clock::now(); }
    virtual std::uint64_t unix_ms() {
        using namespace std::chrono;
        return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    }

    virtual void sleep_ms(unsigned ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

    // --- the hidden token window; nullptr when the shell has none ---
    virtual AuthWindow* auth_window() { return nullptr; }

    // --- events to the pages ---
    virtual void send_event(const std::string& event, const nlohmann::json& payload) = 0;

    // Document to PDF through Microsoft Word where the system has it; true when `output` was
    // written. Called from a worker thread.
    virtual bool word_to_pdf(const std::string& input, const std::string& output) {
        (void)input;
        (void)output;
        return false;
    }
    // Where received files go: the system's Downloads folder for this user.
    virtual std::string downloads_folder(const std::string& home);
};

} // namespace nv
