#pragma once
#include <cstdint>
#include <optional>

#include "rect.h"

namespace nv::geom {

inline constexpr double kBallSize = 68;
inline constexpr double kBarHeights[3] = {140, 156, 184};

// round(L × s), halves away from zero, clamped to int32; NaN gives 0.
std::int32_t device(double logical, double s);
// The scale factor to compute with: 1 when unknown.
double usable_scale(double s);
double bar_height(std::uint8_t scale_index);

// Floor width in logical px for n people on a work area W logical px wide.
double floor_width(std::uint32_t n, double work_width_logical);
double bar_width(std::uint32_t n, double work_width_logical);

// Bar rectangle in device px docked bottom-right of the work area.
Rect bar_rect(std::uint32_t n, std::uint8_t scale_index, double s, const std::optional<Rect>& wa);
Point home_position(double s, const std::optional<Rect>& wa);
// New rectangle for sync_bar, nullopt when the width change is under 2 device px.
std::optional<Rect> synced_bar(const Rect& current, std::uint32_t n, std::uint8_t scale_index,
                               double s, const std::optional<Rect>& wa);
Rect sheet_rect(const Rect& base, double w, double h, std::uint8_t scale_index, double s,
                const std::optional<Rect>& wa);
// Bar for n people keeping the right and bottom edges of base (closing a sheet).
Rect bar_from_base(const Rect& base, std::uint32_t n, std::uint8_t scale_index, double s,
                   const std::optional<Rect>& wa);
// Bar re-heighted for a new scale index, bottom edge kept.
Rect rescaled_bar(const Rect& current, std::uint8_t new_index, double s);

// What a native window can take: X11 keeps positions in 16 bits and a window far larger than
// any screen makes the web view allocate for minutes. The shell clamps every geometry to this.
inline constexpr std::int32_t kNativeCoordMax = 32767;
inline constexpr std::int32_t kNativeSideMax = 16384;
Rect native_bounds(const Rect& r);

} // namespace nv::geom
