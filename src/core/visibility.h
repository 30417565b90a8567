#pragma once
#include "context.h"

// The rest hour and hiding over full-screen programs.
namespace nv::visibility {

void hide_for_hour(Context& ctx);
void cancel_rest(Context& ctx);
bool rest_state(Context& ctx);

} // namespace nv::visibility
