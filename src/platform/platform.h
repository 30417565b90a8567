#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "rect.h"
#include "visibility.h"

// What the program needs from the operating system beyond what Qt offers. One implementation per
// system, chosen by CMake: x11/ on Linux, win/ on Windows. Nothing here depends on Qt's types,
// so the Windows side builds and runs in its tests without Qt.
namespace nv::platform {

// An X11 window id or an HWND.
using NativeWindow = std::uintptr_t;

// Looks at the window in front for the full-screen watcher and waits for what can change that
// answer. Make it on any thread; call look() and wait() from one thread (the watcher's), wake()
// from any. `locked` in look()'s answer is left false: SessionLock tells that.
class FullscreenProbe {
public:
    // marker_file: a file whose appearing or going counts as a change (empty: none).
    explicit FullscreenProbe(NativeWindow own_window, std::string marker_file = {});
    ~FullscreenProbe();
    FullscreenProbe(const FullscreenProbe&) = delete;
    FullscreenProbe& operator=(const FullscreenProbe&) = delete;

    visibility::Probe look();

    // Blocks until the answer may have changed (another window in front, its place, size or
    // state, the monitors, the marker file), wake() is called, or `longest` passes; true unless
    // it simply timed out. Where the system cannot tell, it returns after at most 4 s with true,
    // so the caller looks again as a poll would.
    bool wait(std::chrono::milliseconds longest);
    void wake();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// Whether the user's session is locked. Make it on the GUI thread (on X11 it follows D-Bus
// signals there); locked() may be read from any thread.
class SessionLock {
public:
    SessionLock();
    ~SessionLock();
    SessionLock(const SessionLock&) = delete;
    SessionLock& operator=(const SessionLock&) = delete;

    bool locked() const;
    // Called on the GUI thread whenever locked() may have changed. Where the lock is only polled
    // (Windows) it is never called; the probe's 4-s wait covers it there.
    void on_change(std::function<void()> changed);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// Keeps the window off the taskbar (and pager) for as long as it lives. `current` answers the
// window's native handle at the time of asking, 0 once it is gone: toolkits replace it.
void keep_off_taskbar(std::function<NativeWindow()> current);

// Shows the item selected in the file manager (a folder opens itself). Never fails; the
// containing folder opens when the item cannot be selected.
void reveal(const std::string& path, bool is_folder);

#ifndef _WIN32
// The same for a file, waiting up to timeout_ms for the file manager's answer: true only when a
// file manager said it showed it; otherwise the folder is opened as reveal does, and the answer is
// false. Never on the GUI thread (it waits there for nothing).
bool show_file(const std::string& path, int timeout_ms);

// Only these rectangles (device px, relative to the window's top-left corner) take pointer input;
// clicks on the rest of the window reach whatever is below it (X11: the SHAPE extension's input
// region; drawing is not clipped). False when the system cannot shape input. GUI thread.
bool set_input_region(NativeWindow window, const std::vector<Rect>& rects);

// A desktop notification through the freedesktop notification service on the session bus
// (org.freedesktop.Notifications.Notify), waiting up to timeout_ms for its answer. Plain texts:
// the body is escaped where the service reads markup. True when the service took it. Any thread
// but the GUI's.
bool notify(const std::string& title, const std::string& body, int timeout_ms);
// Called on the GUI thread when the user clicks one of this program's notifications (where the
// service reports it). Make it on the GUI thread.
void on_notice_clicked(std::function<void()> clicked);
#else
// Windows, written and not built here: Explorer's answer is not waited for.
inline bool show_file(const std::string& path, int) {
    reveal(path, false);
    return false;
}
// Not done yet (false: not shaped). The Win32 equivalent, on paper: WM_NCHITTEST answering
// HTTRANSPARENT outside the rectangles reaches only windows of the same thread, and SetWindowRgn
// clips the drawing too, so the way is WS_EX_LAYERED | WS_EX_TRANSPARENT set while the pointer is
// outside the rectangles and cleared when it enters them (a low-level mouse hook or a 30-ms
// GetCursorPos poll tells which), in win/ beside window_style.cpp.
inline bool set_input_region(NativeWindow, const std::vector<Rect>&) { return false; }
// The tray's balloon is the notification there.
inline bool notify(const std::string&, const std::string&, int) { return false; }
inline void on_notice_clicked(std::function<void()>) {}
#endif

// Opens a local path, or an http/https address, with the user's program, without a shell
// command line. nullopt on success, else the text for the user.
std::optional<std::string> open_external(const std::string& target, bool is_url);

// Replaces the clipboard's content with the text. nullopt on success, else the text for the user.
// On X11 call it on the GUI thread.
std::optional<std::string> set_clipboard(const std::string& text);

// Start at logon. The entry holds the program's path, quoted; its existence alone means "on".
// X11: the XDG autostart file under config_dir. Windows: the current user's Run value
// (config_dir is not used). Failure texts, in this order: "拿不到自己的路径" (no program path),
// "打不开开机启动项（可能被组策略锁了）", "写注册表失败（" + code + "）".
bool autostart_enabled(const std::string& config_dir);
std::optional<std::string> set_autostart(bool on, const std::string& program, const std::string& config_dir);

// Where received files go. `home` is the user's home folder (not used on Windows, which asks
// the shell for its Downloads known folder).
std::string downloads_folder(const std::string& home);

// Document to PDF through Microsoft Word (tried after the office suite).
struct WordOutcome {
    enum class Kind { Done, NoWord, Failed };
    Kind kind = Kind::NoWord;
    std::string detail;  // why it failed, for the log; the user sees the caller's sentence
};
// Writes `output` (a path the caller staged) from `input`; gives up after timeout_s seconds.
WordOutcome word_to_pdf(const std::string& input, const std::string& output, int timeout_s);

} // namespace nv::platform
