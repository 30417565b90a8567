/*
 * Turns window geometry and page reports into the window's input region. `fallback` builds the
 * native rule for a form and window size, and `form_of` picks that form from the desk state.
 * `from_page` accepts a page report only when its layout size matches the window, then converts it
 * to whole device pixels, clipped and without duplicates. `refresh` applies the native rule and
 * then sends "region-reset" so the page measures again. `set_from_page` applies the page's later
 * report, so a geometry change always resets the region before any report lands.
 */
#include "input_region.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "geometry.h"

namespace nv::input_region {

namespace {

// Device px a converted page size may differ from the window and still count as the same layout; a
// difference of 3 is refused.
constexpr std::int64_t kSizeSlack = 2;

// v clamped into [lo, hi] before it becomes an integer; NaN counts as lo.
std::int32_t clamp_px(double v, std::int32_t lo, std::int32_t hi) {
    // Written as a negated comparison so NaN, for which every comparison is false, becomes lo.
    if (!(v >= lo)) return lo;
    if (v > hi) return hi;
    // Both checks passed, so v lies in [lo, hi] and the cast cannot overflow.
    return static_cast<std::int32_t>(v);
}

} // namespace

std::vector<Rect> fallback(Form form, std::int32_t w, std::int32_t h, double scale) {
    // A zero or negative size becomes 1, so the rectangle below is never empty.
    w = std::max(w, 1);
    h = std::max(h, 1);
    if (form == Form::Bar) {
        std::int32_t tip = geom::device(kTipPad, geom::usable_scale(scale));
        // The margin is cut only when some width is left; a window no wider than the margin keeps
        // the whole rectangle.
        if (tip > 0 && tip < w) return {Rect{tip, 0, w - tip, h}};
    }
    return {Rect{0, 0, w, h}};
}

std::optional<std::vector<Rect>> from_page(const std::vector<PageRect>& rects, double page_w, double page_h,
                                           std::int32_t w, std::int32_t h, double scale) {
    const double s = geom::usable_scale(scale);
    if (!std::isfinite(page_w) || !std::isfinite(page_h)) return std::nullopt;
    // Widened to 64 bits so the difference cannot overflow int32.
    if (std::llabs(std::int64_t(geom::device(page_w, s)) - w) > kSizeSlack ||
        std::llabs(std::int64_t(geom::device(page_h, s)) - h) > kSizeSlack)
        return std::nullopt;
    std::vector<Rect> out;
    for (const auto& r : rects) {
        // The negated tests also skip NaN sizes.
        if (!(r[2] > 0) || !(r[3] > 0)) continue;
        // Near edges are floored and far edges ceiled, so a box only grows; r={10.2,5,20,10} at
        // s=1.5 gives x0=15, x1=ceil(45.3)=46.
        std::int32_t x0 = clamp_px(std::floor(r[0] * s), 0, w);
        std::int32_t y0 = clamp_px(std::floor(r[1] * s), 0, h);
        std::int32_t x1 = clamp_px(std::ceil((r[0] + r[2]) * s), 0, w);
        std::int32_t y1 = clamp_px(std::ceil((r[1] + r[3]) * s), 0, h);
        if (x1 <= x0 || y1 <= y0) continue;
        Rect d{x0, y0, x1 - x0, y1 - y0};
        if (std::find(out.begin(), out.end(), d) == out.end()) out.push_back(d);
    }
    // Nothing inside the window: the current region stays as it is.
    if (out.empty()) return std::nullopt;
    return out;
}

Form form_of(const DeskState& state) {
    // An open sheet wins over bar mode.
    if (state.sheet_base.get().open) return Form::Sheet;
    return state.bar_mode.get() ? Form::Bar : Form::Ball;
}

void refresh(Context& ctx) {
    if (!ctx.desktop.window_exists()) return;
    Rect cur;
    try {
        cur = ctx.desktop.window_rect();
    } catch (...) {
        // If the window's rectangle cannot be read, the region is left unchanged and the page is
        // not told.
        return;
    }
    ctx.desktop.set_input_region(fallback(form_of(ctx.state), cur.w, cur.h, ctx.desktop.scale_factor()));
    // the page's boxes were for the old geometry; it measures again and reports
    ctx.desktop.send_event("region-reset", nullptr);
}

bool set_from_page(Context& ctx, double page_w, double page_h, const std::vector<PageRect>& rects) {
    if (!ctx.desktop.window_exists()) return false;
    // Unlike in `refresh`, an exception from window_rect reaches the caller here.
    Rect cur = ctx.desktop.window_rect();
    auto region = from_page(rects, page_w, page_h, cur.w, cur.h, ctx.desktop.scale_factor());
    if (!region) return false;
    ctx.desktop.set_input_region(*region);
    return true;
}

} // namespace nv::input_region
