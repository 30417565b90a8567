/*
 * Computes the device-pixel rectangles of the bar, its sheet and the ball from a person count, a
 * scale index, the monitor's scale factor and an optional work area. Sizes are worked out in
 * logical pixels and converted through device(). Edge sums are done in 64 bits and passed through
 * clamp32, so they fit the int32 Rect fields. Without a work area, a 1920×1080 screen at the
 * origin is used.
 */
#include "geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace nv::geom {

namespace {
constexpr Rect kFallbackArea{0, 0, 1920, 1080};

// NaN would make the cast undefined, so it maps to 0. Out-of-range values saturate at the int32
// limits, and the cast truncates fractions.
std::int32_t clamp32(double v) {
    if (std::isnan(v)) return 0;
    constexpr double lo = std::numeric_limits<std::int32_t>::min();
    constexpr double hi = std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(std::clamp(v, lo, hi));
}

std::int64_t right_of(const Rect& r) { return std::int64_t(r.x) + r.w; }
std::int64_t bottom_of(const Rect& r) { return std::int64_t(r.y) + r.h; }
} // namespace

std::int32_t device(double logical, double s) { return clamp32(std::round(logical * s)); }

double usable_scale(double s) { return std::isfinite(s) && s > 0 ? s : 1.0; }

// Indexes above 2 get the largest height.
double bar_height(std::uint8_t scale_index) { return kBarHeights[std::min<int>(scale_index, 2)]; }

// Example: with n = 3 on a 1920 px work area, wanted = 560 + 120 = 680 and room = 1920 − 486 =
// 1434, giving 680. People past 60 add no width, and room never drops below 520.
double floor_width(std::uint32_t n, double work_width_logical) {
    double wanted = std::max(560.0 + 40.0 * std::min<std::uint32_t>(n, 60), 520.0);
    double room = std::max(work_width_logical - 100 - 322 - 64, 520.0);
    return std::min(wanted, room);
}

double bar_width(std::uint32_t n, double work_width_logical) {
    return floor_width(n, work_width_logical) + 422 + 8;
}

// Example at s = 1 with n = 3, index 0 and work area 0,0,1920×1040: w = 680 + 430 = 1110 and h =
// 140, so x = 1920 − 22 − 1110 = 788 and y = 1040 − 8 − 140 = 892.
Rect bar_rect(std::uint32_t n, std::uint8_t scale_index, double s, const std::optional<Rect>& wa) {
    double work_w = (wa ? wa->w : 1920) / s;
    std::int32_t w = device(bar_width(n, work_w), s);
    std::int32_t h = device(bar_height(scale_index), s);
    std::int64_t right = wa ? right_of(*wa) : 1920;
    std::int64_t bottom = wa ? bottom_of(*wa) : 1080;
    return {clamp32(double(right - device(22, s) - w)), clamp32(double(bottom - device(8, s) - h)), w,
            h};
}

// The ball sits 14 logical px in from the right edge and 30 up from the bottom. With no work area
// it goes to the fixed point 1200,700.
Point home_position(double s, const std::optional<Rect>& wa) {
    if (!wa) return {1200, 700};
    return {clamp32(double(right_of(*wa) - (device(14, s) + device(kBallSize, s)))),
            clamp32(double(bottom_of(*wa) - (device(30, s) + device(kBallSize, s))))};
}

std::optional<Rect> synced_bar(const Rect& cur, std::uint32_t n, std::uint8_t scale_index, double s,
                               const std::optional<Rect>& wa) {
    double work_w = (wa ? wa->w : 1920) / s;
    std::int32_t w = device(bar_width(n, work_w), s);
    // A difference of 0 or 1 device px gives nullopt, so the caller leaves the window as it is.
    if (std::abs(std::int64_t(w) - cur.w) < 2) return std::nullopt;
    std::int64_t wax = wa ? wa->x : 0;
    std::int64_t waw = wa ? wa->w : 1920;
    // The right edge is kept, then the left edge is held inside the work area. When the bar is
    // wider than the area, the right-hand bound wins.
    std::int64_t left = std::min(wax + waw - w, std::max(std::int64_t(cur.x) + cur.w - w, wax));
    return Rect{clamp32(double(left)), cur.y, w, device(bar_height(scale_index), s)};
}

// Example at s = 1 with base 788,892,1110×140, a requested 800×400 and the 1920×1040 area: width =
// max(816, 1110) = 1110 and height = min(1024, 548) = 548. x = 788 keeps the bar's right edge, and
// y = 892 + 140 − 548 = 484 keeps its bottom edge.
Rect sheet_rect(const Rect& base, double w, double h, std::uint8_t scale_index, double s,
                const std::optional<Rect>& wa_in) {
    const Rect wa = wa_in.value_or(kFallbackArea);
    std::int64_t hb = device(bar_height(scale_index), s);
    std::int64_t width = std::max<std::int64_t>(std::int64_t(device(w, s)) + device(16, s), base.w);
    // A page may ask for any size: never wider than the work area, never smaller than the bar.
    width = std::min<std::int64_t>(width, std::max<std::int64_t>(std::int64_t(wa.w) - 16, base.w));
    std::int64_t height = std::min<std::int64_t>(std::max<std::int64_t>(std::int64_t(wa.h) - 16, hb + 240),
                                                 std::int64_t(device(h, s)) + hb + device(8, s));
    height = std::max(height, hb);
    std::int64_t x = std::min<std::int64_t>(right_of(wa) - width - 8,
                                            std::max<std::int64_t>(right_of(base) - width, std::int64_t(wa.x) + 8));
    std::int64_t y = std::min<std::int64_t>(bottom_of(wa) - height - 8,
                                            std::max<std::int64_t>(std::int64_t(base.y) + hb - height,
                                                                   std::int64_t(wa.y) + 8));
    return {clamp32(double(x)), clamp32(double(y)), clamp32(double(width)), clamp32(double(height))};
}

Rect bar_from_base(const Rect& base, std::uint32_t n, std::uint8_t scale_index, double s,
                   const std::optional<Rect>& wa) {
    Rect bar = bar_rect(n, scale_index, s, wa);
    return {clamp32(double(right_of(base) - bar.w)), clamp32(double(bottom_of(base) - bar.h)), bar.w,
            bar.h};
}

// The width round-trips through logical px at the same s, so it normally stays unchanged.
Rect rescaled_bar(const Rect& cur, std::uint8_t new_index, double s) {
    std::int32_t h = device(bar_height(new_index), s);
    std::int32_t w = device(cur.w / s, s);
    return {cur.x, clamp32(double(bottom_of(cur) - h)), w, h};
}

// Each side becomes at least 1 px, so a zero or negative size turns into 1.
Rect native_bounds(const Rect& r) {
    auto pos = [](std::int32_t v) { return std::clamp(v, -kNativeCoordMax, kNativeCoordMax); };
    auto side = [](std::int32_t v) { return std::clamp(v, 1, kNativeSideMax); };
    return {pos(r.x), pos(r.y), side(r.w), side(r.h)};
}

} // namespace nv::geom
