/*
 * Appends " (n)" to a name, before the last extension when one is kept.
 */
#include "text/numbered_name.h"

namespace nv::text {

std::string numbered_name(std::string_view name, int n, bool keep_extension) {
    const auto dot = keep_extension ? name.rfind('.') : std::string_view::npos;
    // dot > 0 keeps ".profile" whole, giving ".profile (2)"; "a.tar.gz" gives "a.tar (2).gz".
    const bool has_ext = dot != std::string_view::npos && dot > 0;
    std::string out(has_ext ? name.substr(0, dot) : name);
    out += " (" + std::to_string(n) + ")";
    if (has_ext) out += name.substr(dot);
    return out;
}

} // namespace nv::text
