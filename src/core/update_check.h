#pragma once
#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

#include "context.h"

namespace nv::update {

inline constexpr std::chrono::milliseconds kDeadline{8000};

// [version, note] from the server's version.json, or null.
nlohmann::json check(Context& ctx, const std::string& server);

// The same with the deadline for the whole exchange given.
nlohmann::json fetch_version(const std::string& server, std::chrono::milliseconds deadline);

// [version, note] from the version file's text, or null.
nlohmann::json read_version(const std::string& body);

} // namespace nv::update
