#pragma once

namespace nv::platform {

// Keeps the window off the taskbar and pager; call after every show.
void skip_taskbar(unsigned long window);

} // namespace nv::platform
