#pragma once
#include <cstdint>
#include <chrono>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "desk_state.h"
#include "lan/progress.h"
#include "lan/socket.h"

namespace nv::lan {

// Starts the listener while state.lan_port is 0; a failure goes to standard error.
void ensure_listener(DeskState& state);
// lan_share: [name, link, size, warning]: warning is null, or the sentence telling the sharer that
// fetchers on other machines will refuse the link's address (see share_warning). Throws Failure.
nlohmann::json share(DeskState& state, const std::string& path);
// lan_info: [port, address].
nlohmann::json info(DeskState& state);
struct FetchLimits {
    std::chrono::milliseconds connect{10000};
    // A peer that sends less than this within the window is given up.
    Pace pace{std::chrono::milliseconds(30000), 4096};
    // A peer that sends no byte of the file for this long is given up, however busy its
    // connection looks (empty frames keep it busy and move nothing).
    std::chrono::milliseconds stall{30000};
};

// lan_fetch: fetches, decrypts and saves into `folder` (the user's Downloads) under a free name;
// answers the saved path. Throws Failure; a fetch cancelled by cancel_fetches (transfers.h) fails
// with "已取消接收", and nothing of it is kept.
std::string fetch(const std::string& link, const std::string& folder, const Progress& progress,
                  const std::function<void(const std::string&)>& reveal, const FetchLimits& limits = {});

// At quit: cuts running fetches (their partial files go) and the listener's connections.
void stop_transfers();

} // namespace nv::lan
