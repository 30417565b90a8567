#include "lan.h"

#include "failure.h"

namespace nv::lan {

void ensure_listener(DeskState&) {}
nlohmann::json share(DeskState&, const std::string&) { throw Failure("还没做好"); }
nlohmann::json info(DeskState&) { throw Failure("还没做好"); }
std::string fetch(const std::string&, const std::string&, const Progress&,
                  const std::function<void(const std::string&)>&) {
    throw Failure("还没做好");
}

} // namespace nv::lan
