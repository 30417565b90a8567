#pragma once
#include <optional>
#include <string>

namespace nv {

struct Context;

// Appends one entry to ui.log in the data folder; every failure is ignored.
void log_line(const std::optional<std::string>& data_dir, const std::string& entry);
// "[rs] tag outer=WxH @x,y sf=s" for the window's current geometry; nothing when it is missing.
void log_geometry(Context& ctx, const std::string& tag);
// Shortest decimal that reads back as the same double ("1", "1.25").
std::string shortest_decimal(double v);
// Creates the folder and its parents; false on failure.
bool make_dirs(const std::string& dir);

} // namespace nv
