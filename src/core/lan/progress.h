#pragma once
#include <cstdint>
#include <functional>

namespace nv::lan {

// [got, total] in plaintext bytes; total is 0 when the peer announced none.
using Progress = std::function<void(std::uint64_t got, std::uint64_t total)>;

} // namespace nv::lan
