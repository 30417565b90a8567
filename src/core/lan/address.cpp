/*
 * Chooses the user's warning for an address that fetchers refuse, after first letting the private
 * ranges through.
 */
#include "lan/address.h"

namespace nv::lan {

std::optional<std::string> share_warning(std::string_view address) {
    auto q = dotted_quad(address);
    if (q && is_private(*q)) return std::nullopt;
    std::string a(address);
    if (!q || address == "127.0.0.1") return std::string("没连上局域网，这条链接只在本机能用");
    // The mask keeps the second number's top two bits, so 64 to 127 matches: 100.64/10.
    if ((*q)[0] == 100 && ((*q)[1] & 0xc0) == 64) return "本机地址 " + a + " 属运营商/VPN，对方收不了";
    if ((*q)[0] == 169 && (*q)[1] == 254) return "本机没有局域网地址（" + a + "），对方收不了";
    return "本机地址 " + a + " 不在局域网，对方收不了";
}

} // namespace nv::lan
