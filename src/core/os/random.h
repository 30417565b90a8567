#pragma once
#include <cstddef>

namespace nv::os {

// Fills buf from the system's cryptographically secure source; false when it refused.
bool random_bytes(void* buf, std::size_t n);

} // namespace nv::os
