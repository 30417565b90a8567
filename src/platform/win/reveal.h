#pragma once
#include <string>

namespace nv::platform::win {

// Shows the item selected in Explorer; a folder opens itself. A path that does not exist opens
// its nearest existing folder. False when Explorer could not be asked.
bool reveal(const std::string& path);

} // namespace nv::platform::win
