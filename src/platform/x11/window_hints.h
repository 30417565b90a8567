#pragma once

class QWidget;

namespace nv::platform {

// Keeps the window off the taskbar and pager for as long as it lives: the states are added
// whenever its _NET_WM_STATE changes without them (Qt rewrites that list when it maps a window).
void keep_off_taskbar(QWidget* window);

} // namespace nv::platform
