#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "context.h"

// Window modes (ball, bar, sheet) and their geometry; all run on the window's thread.
namespace nv::modes {

void set_mode(Context& ctx, const std::string& mode, std::optional<std::uint32_t> people);
void sync_bar(Context& ctx, std::uint32_t people);
void open_sheet(Context& ctx, double w, double h);
void close_sheet(Context& ctx);
void set_scale(Context& ctx, std::uint8_t scale);
void move_to(Context& ctx, std::int32_t x, std::int32_t y);
nlohmann::json win_pos(Context& ctx);
// [x, y] of the pointer in the units of move_to, or null when the platform cannot tell.
nlohmann::json pointer_pos(Context& ctx);

// Tray "回到右下角": failures are ignored.
void go_home(Context& ctx);
// The window reported a new position (device px). True when the write was put off because the
// last one is under 500 ms old: the caller then calls flush_moved once the moves have settled.
bool on_moved(Context& ctx, Point p);
// Writes the newest position a throttled save skipped, if there is one.
void flush_moved(Context& ctx);
// Where the window really is after a move (a window manager or the native bounds may have
// changed it); `asked` when that cannot be read.
Point real_position(Context& ctx, Point asked);
// Saved ball position, or home.
Point ball_position(Context& ctx);

} // namespace nv::modes
