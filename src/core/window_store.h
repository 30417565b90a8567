#pragma once
#include <optional>
#include <string>

#include "rect.h"

namespace nv::window_store {

// The ball's saved position from window.json; nullopt for anything unusable.
std::optional<Point> parse(const std::string& text);
std::optional<Point> read(const std::optional<std::string>& data_dir);
// {"x":..,"y":..}; failures are ignored.
void write(const std::optional<std::string>& data_dir, Point p);

} // namespace nv::window_store
