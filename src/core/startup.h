#pragma once
#include "context.h"

namespace nv::startup {

// The window steps of start-up: size to the ball, place at the saved point when it lies on a
// monitor (else home, which is then saved), show, with the three geometry log lines.
void place_window(Context& ctx);

} // namespace nv::startup
