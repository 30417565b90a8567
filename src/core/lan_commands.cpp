#include "lan_commands.h"

#include "lan/lan.h"
#include "system_utils.h"

namespace nv::lan {

std::string fetch_for_page(Context& c, const std::string& link) {
    return fetch(
        link, c.desktop.downloads_folder(c.paths.home),
        [&c](std::uint64_t got, std::uint64_t total) {
            c.desktop.send_event("lan-progress", nlohmann::json::array({got, total}));
        },
        [&c](const std::string& path) { sys::reveal(c, path); });
}

} // namespace nv::lan
