#pragma once
#include <string>

#include <nlohmann/json.hpp>

#include "context.h"

namespace nv::update {

// [version, note] from the server's version.json, or null.
nlohmann::json check(Context& ctx, const std::string& server);

} // namespace nv::update
