/*
 * Tests full-screen detection and window helpers on Windows with real windows. It covers the
 * covers_monitor geometry, detection on the foreground window, shell window classes that never
 * count, the FullscreenProbe the watcher reads through platform.h, taskbar and topmost style
 * hints, and monitor queries. The tests need an interactive, unlocked desktop where
 * SetForegroundWindow works; otherwise the GetForegroundWindow assertions stop them early.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include "platform.h"
#include "win/fullscreen.h"
#include "win/monitor.h"
#include "win/session_lock.h"
#include "win/window_style.h"

namespace {

namespace w = nv::platform::win;

LRESULT CALLBACK plain_proc(HWND h, UINT m, WPARAM wp, LPARAM lp) { return DefWindowProcW(h, m, wp, lp); }

void register_class(const wchar_t* name) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = plain_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = name;
    RegisterClassW(&wc); // a second registration fails harmlessly
}

void pump() {
    MSG msg;
    // At most 200 messages are dispatched, so the loop ends even if messages keep coming. This
    // lets show, activation and destroy take effect before the checks.
    for (int i = 0; i < 200 && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE); ++i) DispatchMessageW(&msg);
}

// A real window, destroyed at the end of the test.
struct Window {
    HWND h = nullptr;
    // The Rect gives position and size to CreateWindowExW; h stays null if creation fails, and
    // tests assert on that.
    Window(const wchar_t* cls, DWORD style, DWORD ex, const nv::Rect& r) {
        register_class(cls);
        h = CreateWindowExW(ex, cls, L"nv test", style, r.x, r.y, r.w, r.h, nullptr, nullptr, GetModuleHandleW(nullptr),
                            nullptr);
    }
    ~Window() {
        if (h) DestroyWindow(h);
        pump();
    }
    void bring_to_front(int show = SW_SHOW) {
        ShowWindow(h, show);
        SetForegroundWindow(h);
        pump();
    }
};

nv::Rect primary_monitor() {
    POINT origin{0, 0};
    MONITORINFO mi{};
    mi.cbSize = sizeof mi;
    // The monitor at point 0,0, falling back to the primary one, converted from RECT by to_rect.
    GetMonitorInfoW(MonitorFromPoint(origin, MONITOR_DEFAULTTOPRIMARY), &mi);
    return w::to_rect(mi.rcMonitor);
}

struct CoverCase {
    nv::Rect window;
    bool full;
};
class CoversMonitor : public testing::TestWithParam<CoverCase> {};

TEST_P(CoversMonitor, WithinTwoPixels) {
    EXPECT_EQ(w::covers_monitor(GetParam().window, nv::Rect{0, 0, 1920, 1080}), GetParam().full);
}

// Edges up to two pixels inside still cover, and three pixels in on any side do not. {-8, -8,
// 1936, 1096} reaches 8 pixels past every edge and counts as covering.
INSTANTIATE_TEST_SUITE_P(Edges, CoversMonitor,
                         testing::Values(CoverCase{{0, 0, 1920, 1080}, true}, CoverCase{{2, 2, 1918, 1078}, true},
                                         CoverCase{{3, 0, 1920, 1080}, false}, CoverCase{{0, 3, 1920, 1080}, false},
                                         CoverCase{{0, 0, 1917, 1080}, false}, CoverCase{{0, 0, 1920, 1040}, false},
                                         CoverCase{{-8, -8, 1936, 1096}, true}));

TEST(SessionLock, TheInputDesktopIsOursSoNotLocked) { EXPECT_FALSE(w::input_desktop_locked()); }

// A borderless popup the size of the primary monitor is full screen while in front; hidden, it no
// longer counts.
TEST(Fullscreen, ABorderlessWindowCoveringTheMonitorInFront) {
    Window win(L"NvFullscreenTest", WS_POPUP, 0, primary_monitor());
    ASSERT_NE(win.h, nullptr);
    win.bring_to_front();
    ASSERT_EQ(GetForegroundWindow(), win.h);
    EXPECT_TRUE(w::window_is_fullscreen(win.h));
    EXPECT_TRUE(w::fullscreen_in_front());
    // Hidden, it no longer counts.
    ShowWindow(win.h, SW_HIDE);
    pump();
    EXPECT_FALSE(w::window_is_fullscreen(win.h));
}

TEST(Fullscreen, AMaximizedNormalWindowIsNot) {
    auto wa = w::work_area(nullptr);
    ASSERT_TRUE(wa);
    // A maximized window fills only the work area, so the test is meaningful only when the taskbar
    // or another bar takes part of the monitor.
    ASSERT_LT(wa->h, primary_monitor().h) << "the test needs a work area smaller than the monitor";
    Window win(L"NvMaximizedTest", WS_OVERLAPPEDWINDOW, 0, nv::Rect{100, 100, 400, 300});
    ASSERT_NE(win.h, nullptr);
    win.bring_to_front(SW_SHOWMAXIMIZED);
    ASSERT_EQ(GetForegroundWindow(), win.h);
    ASSERT_TRUE(IsZoomed(win.h));
    EXPECT_FALSE(w::fullscreen_in_front());
}

// The desktop, the lock screen and the taskbar cover the monitor but never count.
class ShellWindow : public testing::TestWithParam<const wchar_t*> {};

TEST_P(ShellWindow, CoveringTheMonitorInFrontIsNotFullscreen) {
    // The test window takes the shell's class name, so the class alone decides that it is not full
    // screen.
    Window win(GetParam(), WS_POPUP, 0, primary_monitor());
    ASSERT_NE(win.h, nullptr);
    win.bring_to_front();
    ASSERT_EQ(GetForegroundWindow(), win.h);
    EXPECT_FALSE(w::fullscreen_in_front());
}

INSTANTIATE_TEST_SUITE_P(Classes, ShellWindow, testing::Values(L"Progman", L"WorkerW", L"LockApp", L"Shell_TrayWnd"));

TEST(Fullscreen, NoWindowIsNotFullscreen) { EXPECT_FALSE(w::window_is_fullscreen(nullptr)); }

// What the watcher sees through platform.h: the window in front, its kind, rectangle and monitor.
struct SeenCase {
    const wchar_t* cls;
    bool own;
    nv::visibility::WindowKind kind;
};
class PlatformProbe : public testing::TestWithParam<SeenCase> {};

TEST_P(PlatformProbe, TellsTheWindowInFront) {
    Window win(GetParam().cls, WS_POPUP, 0, primary_monitor());
    ASSERT_NE(win.h, nullptr);
    win.bring_to_front();
    ASSERT_EQ(GetForegroundWindow(), win.h);
    // Passing the handle marks the window as the program's own, so the probe reports it as Own; 0
    // means no own window.
    nv::platform::FullscreenProbe probe(GetParam().own ? reinterpret_cast<nv::platform::NativeWindow>(win.h) : 0);
    auto seen = probe.look();
    EXPECT_FALSE(seen.locked);
    ASSERT_TRUE(seen.active);
    EXPECT_EQ(seen.active->kind, GetParam().kind);
    EXPECT_TRUE(seen.active->visible);
    EXPECT_EQ(seen.active->rect, primary_monitor());
    EXPECT_EQ(seen.active->monitor, primary_monitor());
    // A SessionLock on the same unlocked desktop also reports not locked.
    nv::platform::SessionLock lock;
    EXPECT_FALSE(lock.locked());
}

INSTANTIATE_TEST_SUITE_P(Kinds, PlatformProbe,
                         testing::Values(SeenCase{L"NvProbeNormal", false, nv::visibility::WindowKind::Normal},
                                         SeenCase{L"NvProbeOwn", true, nv::visibility::WindowKind::Own},
                                         SeenCase{L"Progman", false, nv::visibility::WindowKind::Desktop},
                                         SeenCase{L"Shell_TrayWnd", false, nv::visibility::WindowKind::Dock}));

TEST(PlatformHints, KeepOffTaskbarMakesATopMostToolWindow) {
    // The window starts with WS_EX_APPWINDOW so the test can see it removed.
    Window win(L"NvHintTest", WS_POPUP, WS_EX_APPWINDOW, nv::Rect{10, 10, 68, 68});
    ASSERT_NE(win.h, nullptr);
    // keep_off_taskbar takes a getter for the native window. It swaps the app-window style for the
    // tool-window style.
    nv::platform::keep_off_taskbar([&] { return reinterpret_cast<nv::platform::NativeWindow>(win.h); });
    LONG_PTR ex = GetWindowLongPtrW(win.h, GWL_EXSTYLE);
    EXPECT_TRUE(ex & WS_EX_TOOLWINDOW);
    EXPECT_FALSE(ex & WS_EX_APPWINDOW);
    // A getter returning 0 stands for a window already gone; the call must simply do nothing.
    nv::platform::keep_off_taskbar([] { return nv::platform::NativeWindow(0); });  // gone: nothing to do
}

TEST(WindowStyle, ToolWindowTopMostAndPlacedWithoutActivation) {
    Window other(L"NvOtherTest", WS_OVERLAPPEDWINDOW, 0, nv::Rect{300, 300, 200, 200});
    Window win(L"NvToolTest", WS_POPUP, WS_EX_APPWINDOW, nv::Rect{10, 10, 68, 68});
    ASSERT_TRUE(other.h && win.h);
    // The tool window is shown without activation and the other window is then brought to front.
    // set_window_geometry must move and size it exactly without taking the foreground.
    w::make_tool_window(win.h);
    ShowWindow(win.h, SW_SHOWNOACTIVATE);
    other.bring_to_front();
    LONG_PTR ex = GetWindowLongPtrW(win.h, GWL_EXSTYLE);
    EXPECT_TRUE(ex & WS_EX_TOOLWINDOW);
    EXPECT_FALSE(ex & WS_EX_APPWINDOW);
    EXPECT_TRUE(ex & WS_EX_TOPMOST);
    EXPECT_TRUE(w::keep_topmost(win.h));
    ASSERT_TRUE(w::set_window_geometry(win.h, nv::Rect{40, 50, 300, 120}));
    pump();
    RECT r;
    GetWindowRect(win.h, &r);
    EXPECT_EQ(w::to_rect(r), (nv::Rect{40, 50, 300, 120}));
    EXPECT_EQ(GetForegroundWindow(), other.h);
}

TEST(Monitor, WorkAreaLiesInsideTheMonitorOfTheWindow) {
    Window win(L"NvMonitorTest", WS_POPUP, 0, nv::Rect{20, 20, 100, 100});
    // For a window near the top-left corner, the nearest monitor is the primary one and its work
    // area lies within it.
    auto wa = w::work_area(win.h);
    auto mon = w::nearest_monitor_rect(win.h);
    auto all = w::monitor_rects();
    ASSERT_TRUE(wa && mon && all);
    EXPECT_EQ(*mon, primary_monitor());
    EXPECT_GE(wa->x, mon->x);
    EXPECT_GE(wa->y, mon->y);
    EXPECT_LE(wa->w, mon->w);
    EXPECT_LE(wa->h, mon->h);
    EXPECT_FALSE(all->empty());
}

} // namespace
