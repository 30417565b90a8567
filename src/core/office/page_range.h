#pragma once
#include <string_view>
#include <vector>

namespace nv::office {

// Pages to keep for split: "1-3,5" style (ASCII or full-width commas), ascending and unique,
// all within 1..pages. An empty range keeps the first half of a document of two pages or more.
std::vector<unsigned> parse_range(std::string_view range, unsigned pages);

} // namespace nv::office
