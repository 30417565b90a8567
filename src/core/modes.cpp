/*
 * Moves the window between its ball, bar and sheet forms and keeps the ball's saved position.
 * ctx.state holds bar_mode, sheet_base (the rectangle before a sheet opened, plus an open flag),
 * the people count and scale index that size the bar, and the throttle fields last_pos_save and
 * unsaved_pos. Each resize goes through apply; on_moved defers writes that flush_moved completes.
 */
#include "modes.h"

#include <chrono>
#include <cmath>
#include <utility>

#include "failure.h"
#include "geometry.h"
#include "input_region.h"
#include "log_file.h"
#include "window_store.h"

namespace nv::modes {

namespace {

void require_window(Context& ctx) {
    if (!ctx.desktop.window_exists()) throw Failure("找不到窗口");
}

double scale_of(Context& ctx) { return geom::usable_scale(ctx.desktop.scale_factor()); }

// Every geometry change puts the input region back to the native rule for the new form; the
// page reports its own once it has laid out again.
void apply(Context& ctx, const Rect& r) {
    // A refused geometry throws before the input region is touched, so the region is only reset
    // for a form the window took.
    if (!ctx.desktop.set_window_geometry(r)) throw Failure("SetWindowPos 失败");
    input_region::refresh(ctx);
}

Rect ball_rect(Context& ctx, Point p) {
    std::int32_t side = geom::device(geom::kBallSize, scale_of(ctx));
    return {p.x, p.y, side, side};
}

Rect current_bar(Context& ctx) {
    return geom::bar_rect(ctx.state.people.get(), ctx.state.scale.load(), scale_of(ctx),
                          ctx.desktop.work_area());
}

} // namespace

Point real_position(Context& ctx, Point asked) {
    try {
        Rect r = ctx.desktop.window_rect();
        return {r.x, r.y};
    } catch (...) {
        return asked;
    }
}

Point ball_position(Context& ctx) {
    if (auto saved = window_store::read(ctx.paths.data_dir)) return *saved;
    return geom::home_position(scale_of(ctx), ctx.desktop.work_area());
}

// The move listener throttles its writes, so the file can lag behind where the ball stopped.
// Leaving ball mode records where the ball really is, so that it comes back to that place.
void keep_ball_position(Context& ctx) {
    Rect cur = ctx.desktop.window_rect();
    Point here{cur.x, cur.y};
    // Clearing the pending point keeps a later flush_moved from writing an older position over
    // this one; the file is rewritten only when it differs.
    ctx.state.unsaved_pos.set(std::nullopt);
    if (window_store::read(ctx.paths.data_dir) != std::optional<Point>(here))
        window_store::write(ctx.paths.data_dir, here);
}

void set_mode(Context& ctx, const std::string& mode, std::optional<std::uint32_t> people) {
    require_window(ctx);
    bool bar = mode == "bar";
    bool was_bar = ctx.state.bar_mode.get();
    // Only a ball-to-bar switch with no sheet open saves the ball position, since with a sheet
    // open the window rectangle is the sheet's.
    if (bar && !was_bar && !ctx.state.sheet_base.get().open) keep_ball_position(ctx);
    ctx.state.bar_mode.set(bar);
    // Any change of form drops an open sheet, so its base is never restored afterwards.
    ctx.state.sheet_base.with([](SheetBase& b) { b.open = false; });
    if (people) ctx.state.people.set(*people);
    if (bar) {
        apply(ctx, current_bar(ctx));
        ctx.desktop.focus_window();
        ctx.desktop.send_event("form", mode);
        log_geometry(ctx, "set_mode bar");
    } else {
        apply(ctx, ball_rect(ctx, ball_position(ctx)));
        ctx.desktop.send_event("form", mode);
        log_geometry(ctx, "set_mode ball");
    }
}

void sync_bar(Context& ctx, std::uint32_t people) {
    require_window(ctx);
    ctx.state.people.set(people);
    if (!ctx.state.bar_mode.get()) return;
    // With a sheet open the count is only stored; close_sheet sizes the bar from it when it
    // rebuilds the bar.
    if (ctx.state.sheet_base.get().open) return;
    double s = scale_of(ctx);
    Rect cur = ctx.desktop.window_rect();
    auto next = geom::synced_bar(cur, people, ctx.state.scale.load(), s, ctx.desktop.work_area());
    if (!next) return;
    apply(ctx, *next);
    log_geometry(ctx, "sync_bar " + std::to_string(people));
}

void open_sheet(Context& ctx, double w, double h) {
    require_window(ctx);
    auto base = ctx.state.sheet_base.get();
    // The base is taken on the first open only, so resizing an already open sheet keeps the form
    // it returns to.
    if (!base.open) {
        Rect cur = ctx.desktop.window_rect();
        base = {true, cur.x, cur.y, cur.w, cur.h};
        ctx.state.sheet_base.set(base);
    }
    double s = scale_of(ctx);
    Rect r = geom::sheet_rect({base.x, base.y, base.w, base.h}, w, h, ctx.state.scale.load(), s,
                              ctx.desktop.work_area());
    apply(ctx, r);
    ctx.desktop.focus_window();
    log_geometry(ctx, "open_sheet " + shortest_decimal(w) + "x" + shortest_decimal(h) + " -> 窗口 " +
                          shortest_decimal(r.w / s) + "x" + shortest_decimal(r.h / s) + " @" +
                          std::to_string(r.x) + "," + std::to_string(r.y));
}

void close_sheet(Context& ctx) {
    require_window(ctx);
    // Reading and clearing the flag in one step means a second close sees open false and leaves a
    // bar where it stands.
    SheetBase base = ctx.state.sheet_base.with([](SheetBase& b) {
        SheetBase was = b;
        b.open = false;
        return was;
    });
    if (ctx.state.bar_mode.get()) {
        if (base.open) {
            apply(ctx, geom::bar_from_base({base.x, base.y, base.w, base.h}, ctx.state.people.get(),
                                           ctx.state.scale.load(), scale_of(ctx), ctx.desktop.work_area()));
        }
        log_geometry(ctx, "close_sheet");
        return;
    }
    apply(ctx, ball_rect(ctx, ball_position(ctx)));
    log_geometry(ctx, "close_sheet -> ball");
}

void set_scale(Context& ctx, std::uint8_t scale) {
    // Indexes above 2 are clamped to 2 before the window check.
    std::uint8_t index = std::min<std::uint8_t>(scale, 2);
    require_window(ctx);
    std::uint8_t old = ctx.state.scale.exchange(index);
    // The new index is stored even when the bar heights differ by under half a unit and nothing is
    // resized.
    if (std::abs(geom::bar_height(old) - geom::bar_height(index)) < 0.5) return;
    // With a sheet open the new index waits in state and takes effect when close_sheet rebuilds
    // the bar from its base.
    if (ctx.state.sheet_base.get().open) {
        log_geometry(ctx, "set_scale " + std::to_string(index) + "（浮层开着，先记下）");
        return;
    }
    if (!ctx.state.bar_mode.get()) return;
    Rect cur = ctx.desktop.window_rect();
    apply(ctx, geom::rescaled_bar(cur, index, scale_of(ctx)));
}

void move_to(Context& ctx, std::int32_t x, std::int32_t y) {
    require_window(ctx);
    ctx.desktop.move_window(x, y);
}

nlohmann::json win_pos(Context& ctx) {
    require_window(ctx);
    Rect r = ctx.desktop.window_rect();
    double s = ctx.desktop.scale_factor();
    return nlohmann::json::array({r.x, r.y, std::isfinite(s) ? nlohmann::json(s) : nlohmann::json()});
}

nlohmann::json pointer_pos(Context& ctx) {
    auto p = ctx.desktop.pointer_position();
    if (!p) return nullptr;
    return nlohmann::json::array({p->x, p->y});
}

void go_home(Context& ctx) {
    if (!ctx.desktop.window_exists()) return;
    bool bar = ctx.state.bar_mode.get();
    ctx.state.sheet_base.with([](SheetBase& b) { b.open = false; });
    if (bar) {
        // Failures are not errors here; the region is refreshed only when the window took the new
        // form.
        if (ctx.desktop.set_window_geometry(current_bar(ctx))) input_region::refresh(ctx);
        return;
    }
    Point home = geom::home_position(scale_of(ctx), ctx.desktop.work_area());
    if (!ctx.desktop.set_window_geometry(ball_rect(ctx, home))) return;
    input_region::refresh(ctx);
    // Home is written at once and the pending point dropped, so a throttled move cannot replace
    // it; real_position stores where the window actually landed.
    ctx.state.unsaved_pos.set(std::nullopt);
    window_store::write(ctx.paths.data_dir, real_position(ctx, home));
}

namespace {

// The bar moved by a drag, put back inside the work area (its left margin of button tips may
// stay outside); nullopt when it is inside already.
std::optional<Rect> bar_kept_inside(Context& ctx) {
    auto area = ctx.desktop.work_area();
    if (!area || area->w <= 0 || area->h <= 0) return std::nullopt;
    Rect cur = ctx.desktop.window_rect();
    const std::int32_t margin = geom::device(input_region::kTipPad, scale_of(ctx));
    const std::int64_t right = std::int64_t(area->x) + area->w, bottom = std::int64_t(area->y) + area->h;
    std::int64_t x = cur.x, y = cur.y;
    // Right edge first, left edge second, so a bar wider than the area ends with only its tip
    // margin outside. For example, in an area 0..1920 a bar at x=1700 with w=400 moves to x=1520.
    if (x + cur.w > right) x = right - cur.w;
    if (x + margin < area->x) x = std::int64_t(area->x) - margin;
    if (y + cur.h > bottom) y = bottom - cur.h;
    if (y < area->y) y = area->y;
    if (x == cur.x && y == cur.y) return std::nullopt;
    return Rect{std::int32_t(x), std::int32_t(y), cur.w, cur.h};
}

} // namespace

bool on_moved(Context& ctx, Point p) {
    // a dragged bar is checked once it stands still
    if (ctx.state.bar_mode.get() && !ctx.state.sheet_base.get().open) return bar_kept_inside(ctx).has_value();
    if (ctx.state.bar_mode.get() || ctx.state.sheet_base.get().open) return false;
    auto now = ctx.desktop.steady_now();
    bool due = ctx.state.last_pos_save.with([&](auto& last) {
        // A write under 500 ms after the last one is put off, and only real writes move the time
        // on: with a write at 0 ms, a move at 300 ms stays pending and one at 600 ms is written.
        if (last && now - *last <= std::chrono::milliseconds(500)) return false;
        last = now;
        return true;
    });
    if (!due) {
        ctx.state.unsaved_pos.set(p);
        return true;
    }
    ctx.state.unsaved_pos.set(std::nullopt);
    window_store::write(ctx.paths.data_dir, p);
    return false;
}

void flush_moved(Context& ctx) {
    // In bar form the pending ball point is left untouched and the bar is clamped instead.
    if (ctx.state.bar_mode.get() && !ctx.state.sheet_base.get().open && ctx.desktop.window_exists()) {
        if (auto inside = bar_kept_inside(ctx)) {
            ctx.desktop.set_window_geometry(*inside);
            log_geometry(ctx, "bar kept on screen");
        }
        return;
    }
    auto p = ctx.state.unsaved_pos.with([](auto& v) { return std::exchange(v, std::nullopt); });
    if (!p) return;
    // not counted as a throttled save: a move after the drag ended is written at once
    window_store::write(ctx.paths.data_dir, *p);
}

} // namespace nv::modes
