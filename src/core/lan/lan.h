#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "desk_state.h"
#include "lan/progress.h"

namespace nv::lan {

// Starts the listener while state.lan_port is 0; a failure goes to standard error.
void ensure_listener(DeskState& state);
// lan_share: [name, link, size]. Throws Failure.
nlohmann::json share(DeskState& state, const std::string& path);
// lan_info: [port, address].
nlohmann::json info(DeskState& state);
// lan_fetch: fetches, decrypts and saves into the Downloads folder under home;
// answers the saved path. Throws Failure.
std::string fetch(const std::string& link, const std::string& home, const Progress& progress,
                  const std::function<void(const std::string&)>& reveal);

} // namespace nv::lan
