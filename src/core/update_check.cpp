/*
 * Fetches version.json from the server's base URL and reduces it to a two-element JSON array
 * [version, note], or null when the request fails, returns a status of 400 or above, or the body
 * has the wrong shape.
 */
#include "update_check.h"

#include "http_get.h"
#include "token_bridge.h"

namespace nv::update {

using json = nlohmann::json;

json read_version(const std::string& body) {
    json v = json::parse(body, nullptr, false);
    if (v.is_discarded() || !v.is_object()) return nullptr;
    std::string version;
    // The win key is preferred over mac, and a file with neither as a string yields null; a
    // missing note becomes an empty string.
    if (auto w = v.find("win"); w != v.end() && w->is_string()) version = w->get<std::string>();
    else if (auto m = v.find("mac"); m != v.end() && m->is_string()) version = m->get<std::string>();
    else return nullptr;
    std::string note;
    if (auto n = v.find("note"); n != v.end() && n->is_string()) note = n->get<std::string>();
    return json::array({version, note});
}

json fetch_version(const std::string& server, std::chrono::milliseconds deadline) {
    auto reply = http::get(token::base_url(server) + "version.json", deadline);
    if (!reply || reply->status >= 400) return nullptr;
    return read_version(reply->body);
}

json check(Context&, const std::string& server) { return fetch_version(server, kDeadline); }

} // namespace nv::update
