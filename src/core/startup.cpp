/*
 * Sizes the window to the ball, moves it to a saved point or to the home position, refreshes the
 * input region and shows it, logging the geometry after sizing and at the end. Each window call is
 * wrapped in a try, so that one failing call does not stop the later steps.
 */
#include "startup.h"

#include "geometry.h"
#include "input_region.h"
#include "log_file.h"
#include "modes.h"
#include "window_store.h"

namespace nv::startup {

void place_window(Context& ctx) {
    Desktop& d = ctx.desktop;
    if (!d.window_exists()) return;
    log_geometry(ctx, "创建后");
    double s = geom::usable_scale(d.scale_factor());
    std::int32_t side = geom::device(geom::kBallSize, s);
    try {
        Rect cur = d.window_rect();
        // Keeps the current top-left corner and changes only the width and height to the ball
        // side.
        d.set_window_geometry({cur.x, cur.y, side, side});
    } catch (...) {
    }
    log_geometry(ctx, "定尺寸后");

    bool placed = false;
    if (auto saved = window_store::read(ctx.paths.data_dir)) {
        if (auto mons = d.monitors()) {
            for (const Rect& m : *mons) {
                // A saved point counts only if some monitor contains it, so a point left on a
                // disconnected monitor falls back to home.
                if (m.contains(saved->x, saved->y)) {
                    try {
                        d.move_window(saved->x, saved->y);
                        placed = true;
                    } catch (...) {
                    }
                    break;
                }
            }
        }
    }
    if (!placed) {
        Point home = geom::home_position(s, d.work_area());
        try {
            d.move_window(home.x, home.y);
        } catch (...) {
        }
        // Home is stored even when the move threw, so the next start finds a saved point.
        window_store::write(ctx.paths.data_dir, modes::real_position(ctx, home));
    }
    // The input region is refreshed after the final placement and before the window is shown.
    input_region::refresh(ctx);
    d.show_window();
    log_geometry(ctx, "启动");
}

} // namespace nv::startup
