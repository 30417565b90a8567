#pragma once
#include <functional>
#include <optional>

#include "context.h"

// The rest hour and hiding over full-screen programs.
namespace nv::visibility {

inline constexpr std::uint64_t kRestMs = 3'600'000;

void hide_for_hour(Context& ctx);
void cancel_rest(Context& ctx);
bool rest_state(Context& ctx);

// Hide when resting or over full screen, else show.
void apply(Context& ctx);
// Ends a rest, applies, then shows and focuses whatever apply decided. Sends nothing.
void bring_back(Context& ctx);
// The program was started again: bring the window back; a rest hour it ends is told to the pages.
void second_start(Context& ctx);

// What the platform saw of the window in front.
enum class WindowKind { Normal, Desktop, Dock, Own };
struct ActiveWindow {
    WindowKind kind = WindowKind::Normal;
    bool visible = true;
    std::optional<Rect> rect;     // device px
    std::optional<Rect> monitor;  // rectangle of the monitor nearest to it
};
struct Probe {
    bool locked = false;
    std::optional<ActiveWindow> active;  // nullopt: no active window
};

bool is_fullscreen(const Probe& p);
// One watcher round after its sleep: rest expiry, marker file, full-screen state.
void watch_round(Context& ctx, const Probe& probe);
// The same round asking the platform only what the answer needs: `active` (the window in front,
// a few X round trips) is called only when hiding over full screen is on and the session is open.
void watch_round(Context& ctx, bool locked, const std::function<std::optional<ActiveWindow>()>& active);

} // namespace nv::visibility
