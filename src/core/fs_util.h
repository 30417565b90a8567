#pragma once
#include <string>

namespace nv {

// Writes through a temporary file beside the target and renames it into place; on failure
// errno is the failing call's.
bool write_file_atomic(const std::string& path, const std::string& content);

} // namespace nv
