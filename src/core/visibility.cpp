#include "visibility.h"

#include "failure.h"

namespace nv::visibility {

void hide_for_hour(Context&) { throw Failure("还没做好"); }
void cancel_rest(Context&) { throw Failure("还没做好"); }
bool rest_state(Context& ctx) { return ctx.state.resting.load(); }

} // namespace nv::visibility
