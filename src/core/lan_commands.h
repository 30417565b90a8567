#pragma once
#include <string>

#include "context.h"

namespace nv::lan {

// lan_fetch as the page calls it: progress goes out as "lan-progress" events and the saved file
// is shown in the file manager.
std::string fetch_for_page(Context& c, const std::string& link);

} // namespace nv::lan
