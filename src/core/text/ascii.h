#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nv::text {

std::string lower_ascii(std::string_view s);

// Unsigned decimal with an optional leading '+'; nothing else is accepted.
std::optional<std::uint64_t> parse_u64(std::string_view s);
std::optional<std::uint16_t> parse_u16(std::string_view s);

std::string to_hex(const std::uint8_t* data, std::size_t n);

} // namespace nv::text
