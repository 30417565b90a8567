// platform.h on Windows, over the Win32 layer in this folder.
#include "platform.h"

#include <windows.h>

#include <algorithm>

#include "clipboard.h"
#include "downloads.h"
#include "monitor.h"
#include "fullscreen.h"
#include "reveal.h"
#include "run_key.h"
#include "session_lock.h"
#include "shell_open.h"
#include "window_style.h"
#include "word.h"

namespace nv::platform {

namespace {

// NativeWindow holds the HWND value as an opaque handle; the cast only restores its type.
HWND to_hwnd(NativeWindow w) { return reinterpret_cast<HWND>(w); }

// The taskbar maps to Dock, the desktop and lock-screen classes to Desktop, every other class to
// Normal.
visibility::WindowKind kind_of_class(std::wstring_view name) {
    if (name == L"Shell_TrayWnd") return visibility::WindowKind::Dock;
    return win::never_fullscreen_class(name) ? visibility::WindowKind::Desktop : visibility::WindowKind::Normal;
}

} // namespace

// Windows is polled every 4 s, as the lock is: the input desktop has no change notification.
struct FullscreenProbe::Impl {
    HWND own = nullptr;
    HANDLE wake = nullptr;  // auto-reset
};

FullscreenProbe::FullscreenProbe(NativeWindow own_window, std::string) : m_impl(std::make_unique<Impl>()) {
    m_impl->own = to_hwnd(own_window);
    // FALSE, FALSE makes an auto-reset event that starts unsignaled; if creation fails `wake`
    // stays null, so wait falls back to Sleep and wake does nothing.
    m_impl->wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
}

FullscreenProbe::~FullscreenProbe() {
    if (m_impl->wake) CloseHandle(m_impl->wake);
}

bool FullscreenProbe::wait(std::chrono::milliseconds longest) {
    // A wait is capped at 4000 ms so polling never stalls, and a negative duration becomes 0; e.g.
    // 10 s gives 4000 ms. It always reports true.
    auto ms = std::min<long long>(longest.count(), 4000);
    if (m_impl->wake) WaitForSingleObject(m_impl->wake, DWORD(ms < 0 ? 0 : ms));
    else Sleep(DWORD(ms < 0 ? 0 : ms));
    return true;
}

void FullscreenProbe::wake() {
    // A wake before the wait leaves the event signaled, so the next wait returns at once; the
    // auto-reset then clears it.
    if (m_impl->wake) SetEvent(m_impl->wake);
}

visibility::Probe FullscreenProbe::look() {
    visibility::Probe p;
    // With no foreground window the Probe keeps no active window.
    HWND w = GetForegroundWindow();
    if (!w) return p;
    visibility::ActiveWindow a;
    wchar_t name[256];
    int n = GetClassNameW(w, name, 256);
    a.kind = n > 0 ? kind_of_class(std::wstring_view(name, std::size_t(n))) : visibility::WindowKind::Normal;
    // The own-window test comes after the class lookup so it overrides whatever kind the class
    // gave.
    if (w == m_impl->own) a.kind = visibility::WindowKind::Own;
    a.visible = IsWindowVisible(w) != FALSE;
    RECT r;
    // Rectangle and monitor are filled only when GetWindowRect succeeds; otherwise both stay at
    // their defaults.
    if (GetWindowRect(w, &r)) {
        a.rect = win::to_rect(r);
        a.monitor = win::nearest_monitor_rect(w);
    }
    p.active = a;
    return p;
}

struct SessionLock::Impl {};

SessionLock::SessionLock() : m_impl(std::make_unique<Impl>()) {}
SessionLock::~SessionLock() = default;
bool SessionLock::locked() const { return win::input_desktop_locked(); }
// The callback is dropped: no change notification is registered, so callers learn of changes only
// by calling locked().
void SessionLock::on_change(std::function<void()>) {}

void keep_off_taskbar(std::function<NativeWindow()> current) {
    if (!current) return;
    // The getter runs once; a null window or a null callback leaves every style unchanged.
    if (HWND w = to_hwnd(current())) win::make_tool_window(w);
}

void reveal(const std::string& path, bool) { win::reveal(path); }

std::optional<std::string> open_external(const std::string& target, bool is_url) {
    return win::shell_open(target, is_url);
}

std::optional<std::string> set_clipboard(const std::string& text) { return win::set_clipboard_text(text); }

// The name argument is ignored: the value is always looked up under kAutostartName.
bool autostart_enabled(const std::string&) { return win::run_value_exists(win::kAutostartName); }

std::optional<std::string> set_autostart(bool on, const std::string& program, const std::string&) {
    if (!on) {
        win::remove_run_value(win::kAutostartName);
        return std::nullopt;
    }
    std::string path = program;
    // Slashes become backslashes so the stored command is a native path, e.g. C:/Apps/nv.exe
    // becomes C:\Apps\nv.exe.
    for (char& c : path)
        if (c == '/') c = '\\';
    return win::set_run_value(win::kAutostartName, path);
}

std::string downloads_folder(const std::string&) { return win::downloads_folder(); }

WordOutcome word_to_pdf(const std::string& input, const std::string& output, int timeout_s) {
    auto r = win::word_to_pdf(input, output, std::chrono::seconds(timeout_s));
    using K = win::WordResult::Kind;
    // NoWord passes through; any kind other than Done or NoWord becomes Failed, and the detail
    // text is kept as is.
    return {r.kind == K::Done ? WordOutcome::Kind::Done
                              : r.kind == K::NoWord ? WordOutcome::Kind::NoWord : WordOutcome::Kind::Failed,
            r.detail};
}

} // namespace nv::platform
