#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "context.h"

// Which parts of the window take the pointer (X11: the SHAPE input region). Everything else in
// the window lets clicks through to whatever is below it.
//
// Who decides: the page, because only the page knows what is drawn. The window is one rectangle
// holding pieces that come and go (the floor's scenery and figures, the chat plate, toasts, the
// gear menu, a sheet and its shadow, a hover plate), so no rule on the native side can follow
// them without copying the page's layout, and a copy that drifts from the CSS would make drawn
// things unclickable. The page reports its drawn rectangles with `set_input_region`; the native
// side checks them against the window (a report laid out for another window size is refused, so
// a late report never lands on the next geometry), converts them to device pixels and clips them.
//
// What the native side owns: every geometry change (a mode, the bar's width, a sheet, the scale,
// go home) first puts the region back to a rule of its own that never cuts a drawn thing: the
// whole house; the bar without its left margin where only button tips are drawn; the whole
// window while a sheet is open (a wide sheet is centred across that margin). So a page that
// never reports, or reports late, leaves the window as usable as it was, and a bad report is
// undone by the next geometry change (the tray's "回到右下角" among them).
namespace nv::input_region {

// The bar's left margin, in logical px, where only the round buttons' tips are drawn; the same
// as --tip-pad in ui/style.css.
inline constexpr double kTipPad = 100;
// The most rectangles a page may report at once.
inline constexpr std::size_t kMaxRects = 256;

enum class Form { Ball, Bar, Sheet };

// The native rule, in device px relative to a window w × h at `scale`.
std::vector<Rect> fallback(Form form, std::int32_t w, std::int32_t h, double scale);

// One rectangle as the page measured it: x, y, width, height in CSS px of its viewport.
using PageRect = std::array<double, 4>;

// The page's rectangles in device px of a window w × h at `scale`, each grown outward to whole
// pixels and clipped to the window. nullopt when the page laid out for another size than the
// window has (page_w × page_h in CSS px, ±2 device px), or when nothing of it is inside.
std::optional<std::vector<Rect>> from_page(const std::vector<PageRect>& rects, double page_w, double page_h,
                                           std::int32_t w, std::int32_t h, double scale);

Form form_of(const DeskState& state);

// After a geometry change: the native rule for the current form and window size.
void refresh(Context& ctx);

// set_input_region: true when the page's rectangles were applied, false when they were refused
// as laid out for another window size or as empty.
bool set_from_page(Context& ctx, double page_w, double page_h, const std::vector<PageRect>& rects);

} // namespace nv::input_region
