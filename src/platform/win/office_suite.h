#pragma once
#include <optional>
#include <string>

namespace nv::platform::win {

// The LibreOffice program for document conversion: the first of the two fixed install places
// that holds a file. Neither the search path nor the registry is consulted, so a program of
// the same name elsewhere is never run.
std::optional<std::string> find_soffice();

} // namespace nv::platform::win
