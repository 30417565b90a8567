#pragma once
#include <string>
#include <string_view>

namespace nv::office {

// Trims Unicode white space (ASCII blanks, U+00A0, U+3000 …) at both ends of UTF-8 text.
std::string_view trim_ws(std::string_view s);
// Trims it at the end only.
std::string_view trim_ws_end(std::string_view s);

} // namespace nv::office
