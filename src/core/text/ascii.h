#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nv::text {

std::string lower_ascii(std::string_view s);

// Unsigned decimal with an optional leading '+'; nothing else is accepted.
std::optional<std::uint64_t> parse_u64(std::string_view s);
std::optional<std::uint16_t> parse_u16(std::string_view s);

std::string to_hex(const std::uint8_t* data, std::size_t n);
// One hexadecimal digit's value, either case; nullopt for any other character.
std::optional<std::uint8_t> hex_digit(char c);
// An even run of hexadecimal digits as bytes; nullopt for anything else.
std::optional<std::vector<std::uint8_t>> from_hex(std::string_view s);

} // namespace nv::text
