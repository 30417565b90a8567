#pragma once
#include <optional>
#include <string>

#include "context.h"

// Hands the login token to and from the web park's desk page, through the hidden "auth" window.
namespace nv::token {

std::optional<std::string> probe(Context& ctx, const std::string& server);
void save(Context& ctx, const std::string& server, const std::string& token);
void clear(Context& ctx, const std::string& server);

// The pieces, exposed for tests.
std::string base_url(const std::string& server);  // with exactly one trailing "/"
std::string desk_url(const std::string& server);
std::string js_string(const std::string& text);   // a JSON string literal that is also safe inside JS
std::string probe_script();
std::string save_script(const std::string& token);
std::string clear_script();

} // namespace nv::token
