#include "update_check.h"

#include "failure.h"

namespace nv::update {

nlohmann::json check(Context&, const std::string&) { throw Failure("还没做好"); }

} // namespace nv::update
