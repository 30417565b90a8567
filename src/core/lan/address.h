#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "text/ascii.h"

namespace nv::lan {

using Quad = std::array<std::uint8_t, 4>;

// The four numbers of an IPv4 address written as four plain decimal pieces; nullopt for anything
// else (a host name with numeric labels such as 10.1.2.3.example.com would resolve anywhere).
// (Inline: the fuzz targets build link.cpp alone.)
inline std::optional<Quad> dotted_quad(std::string_view host) {
    Quad q{};
    for (std::size_t i = 0; i < 4; ++i) {
        auto dot = host.find('.');
        if ((i < 3) != (dot != std::string_view::npos)) return std::nullopt;
        auto v = text::parse_u64(host.substr(0, dot));
        if (!v || *v > 255) return std::nullopt;
        q[i] = static_cast<std::uint8_t>(*v);
        host = i < 3 ? host.substr(dot + 1) : std::string_view();
    }
    return q;
}

// The private ranges every fetcher accepts a link from: 10/8, 172.16/12, 192.168/16.
inline bool is_private(const Quad& q) {
    return q[0] == 10 || (q[0] == 172 && q[1] >= 16 && q[1] <= 31) || (q[0] == 192 && q[1] == 168);
}

// What the sharer is told when its link carries an address every fetcher refuses (shared
// carrier addresses 100.64/10 — also what some VPNs hand out —, link-local, public ones, or the
// loopback fallback when there is no network at all); nullopt when fetchers take it.
std::optional<std::string> share_warning(std::string_view address);

} // namespace nv::lan
