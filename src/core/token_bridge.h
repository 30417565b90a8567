#pragma once
#include <optional>
#include <string>

#include "context.h"

// Hands the login token to and from the web park's desk page.
namespace nv::token {

std::optional<std::string> probe(Context& ctx, const std::string& server);
void save(Context& ctx, const std::string& server, const std::string& token);
void clear(Context& ctx, const std::string& server);

} // namespace nv::token
