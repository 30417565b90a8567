/*
 * Passes the Downloads-folder lookup on to the shared lan helper.
 */
#include "desktop.h"

#include "lan/saved_name.h"

namespace nv {

std::string Desktop::downloads_folder(const std::string& home) { return lan::downloads_folder(home); }

} // namespace nv
