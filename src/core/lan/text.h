#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nv::lan {

// Surrounding white space removed (ASCII and the Unicode spaces a pasted link may carry).
std::string_view trim(std::string_view s);
bool is_blank(std::string_view s);
std::string lower_ascii(std::string_view s);

// Unsigned decimal with an optional leading '+'; nothing else is accepted.
std::optional<std::uint64_t> parse_u64(std::string_view s);
std::optional<std::uint16_t> parse_u16(std::string_view s);

// Invalid UTF-8 sequences become U+FFFD.
std::string utf8_lossy(std::string_view s);

std::string to_hex(const std::uint8_t* data, std::size_t n);

} // namespace nv::lan
