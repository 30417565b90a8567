#include "token_bridge.h"

#include "failure.h"

namespace nv::token {

std::optional<std::string> probe(Context&, const std::string&) { throw Failure("还没做好"); }
void save(Context&, const std::string&, const std::string&) { throw Failure("还没做好"); }
void clear(Context&, const std::string&) { throw Failure("还没做好"); }

} // namespace nv::token
