#pragma once
#include <string>
#include <vector>

#include "desktop.h"

namespace nv::drop {

// Files dropped on the window, told to the pages as "drop-files" {paths, x, y}: only absolute
// paths of existing regular files (links followed) stay, in the order given; when none is left
// nothing is sent. x and y are the drop point in the page's CSS pixels. It looks at the file
// system, so it belongs on a worker, never on the window's thread.
void deliver(Desktop& desktop, const std::vector<std::string>& candidates, double x, double y);

} // namespace nv::drop
