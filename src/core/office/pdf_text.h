#pragma once
#include <string>

namespace nv::office {

// Plain text of every page in page order (pages joined by a line break); "" on any error.
std::string extract_text(const std::string& path, const std::string& password);

} // namespace nv::office
