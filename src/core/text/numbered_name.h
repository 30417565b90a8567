#pragma once
#include <string>
#include <string_view>

namespace nv::text {

// The n-th free name beside a taken one: "stem (n).ext" when the name has an extension (a dot
// after its first character) and keep_extension is set, else "name (n)".
std::string numbered_name(std::string_view name, int n, bool keep_extension = true);

} // namespace nv::text
