#include "failure.h"
#include "office.h"

namespace nv::office {

nlohmann::json run(const Request&, const Env&) { throw Failure("还没做好"); }

} // namespace nv::office
