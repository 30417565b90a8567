#include "platform.h"

#include "lan/saved_name.h"

namespace nv::platform {

std::string downloads_folder(const std::string& home) { return lan::downloads_folder(home); }

} // namespace nv::platform
