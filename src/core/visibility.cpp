/*
 * Shows or hides the window from two shared atomic flags, resting and fullscreen_hidden, and tells
 * the pages about rest changes with a "rest" event. Starting or ending a rest sets rest_until and
 * resting, then calls apply. The watcher round expires a rest by the clock and recomputes
 * full-screen hiding. It calls apply only when that flag changes. is_fullscreen compares the front
 * window's rectangle with its monitor's.
 */
#include "visibility.h"

#include <filesystem>

namespace nv::visibility {

void apply(Context& ctx) {
    if (!ctx.desktop.window_exists()) return;
    if (ctx.state.resting.load() || ctx.state.fullscreen_hidden.load())
        ctx.desktop.hide_window();
    else
        ctx.desktop.show_window();
}

void bring_back(Context& ctx) {
    ctx.state.resting.store(false);
    ctx.state.rest_until.store(0);
    apply(ctx);
    // With no window this stops here; otherwise the window is shown and focused even if apply has
    // just hidden it over full screen.
    if (!ctx.desktop.window_exists()) return;
    ctx.desktop.show_window();
    ctx.desktop.focus_window();
}

void second_start(Context& ctx) {
    // Read before bring_back clears it, so the event goes out only when a rest actually ended.
    bool was_resting = ctx.state.resting.load();
    bring_back(ctx);
    if (was_resting) ctx.desktop.send_event("rest", false);
}

void hide_for_hour(Context& ctx) {
    ctx.state.rest_until.store(ctx.desktop.unix_ms() + kRestMs);
    ctx.state.resting.store(true);
    apply(ctx);
    ctx.desktop.send_event("rest", true);
}

void cancel_rest(Context& ctx) {
    ctx.state.rest_until.store(0);
    ctx.state.resting.store(false);
    apply(ctx);
    ctx.desktop.send_event("rest", false);
}

bool rest_state(Context& ctx) { return ctx.state.resting.load(); }

bool is_fullscreen(const Probe& p) {
    if (p.locked) return true;
    if (!p.active || !p.active->visible) return false;
    const ActiveWindow& w = *p.active;
    if (w.kind != WindowKind::Normal) return false;
    if (!w.rect || !w.monitor) return false;
    const Rect& r = *w.rect;
    const Rect& m = *w.monitor;
    // The coordinates are compared as 64-bit values with two pixels of slack on each side. For
    // example, monitor {0,0,1920,1080} and window {1,-1,1919,1080} count as full screen.
    return std::int64_t(r.x) <= std::int64_t(m.x) + 2 && std::int64_t(r.y) <= std::int64_t(m.y) + 2 &&
           std::int64_t(r.w) >= std::int64_t(m.w) - 2 && std::int64_t(r.h) >= std::int64_t(m.h) - 2;
}

void watch_round(Context& ctx, const Probe& probe) {
    watch_round(ctx, probe.locked, [&probe] { return probe.active; });
}

void watch_round(Context& ctx, bool locked, const std::function<std::optional<ActiveWindow>()>& active) {
    std::uint64_t until = ctx.state.rest_until.load();
    // A zero rest_until means no timed rest. Once the clock reaches the stored time, the rest ends
    // exactly as cancel_rest ends it.
    if (until != 0 && ctx.desktop.unix_ms() >= until) {
        ctx.state.rest_until.store(0);
        ctx.state.resting.store(false);
        apply(ctx);
        ctx.desktop.send_event("rest", false);
    }
    bool hiding_on = true;
    if (ctx.paths.data_dir) {
        std::error_code ec;
        bool marker = std::filesystem::exists(*ctx.paths.data_dir + "/noHideFullscreen", ec);
        // If the existence check fails, hiding stays on; only a present marker turns it off.
        hiding_on = ec ? true : !marker;
    }
    // Short-circuit: active() is queried only when hiding is on and the session is not locked,
    // because a lock alone already decides the answer.
    bool hidden = hiding_on && (locked || is_fullscreen(Probe{false, active()}));
    // apply runs only on a change, so a steady state costs no window calls each round.
    if (hidden != ctx.state.fullscreen_hidden.load()) {
        ctx.state.fullscreen_hidden.store(hidden);
        apply(ctx);
    }
}

} // namespace nv::visibility
