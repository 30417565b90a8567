#include "file_drop.h"

#include <filesystem>

namespace nv::drop {

void deliver(Desktop& desktop, const std::vector<std::string>& candidates, double x, double y) {
    namespace fs = std::filesystem;
    nlohmann::json paths = nlohmann::json::array();
    for (const auto& c : candidates) {
        std::error_code ec;
        fs::path p(c);
        if (p.is_absolute() && fs::is_regular_file(fs::status(p, ec))) paths.push_back(c);
    }
    if (paths.empty()) return;
    try {
        desktop.send_event("drop-files", {{"paths", paths}, {"x", x}, {"y", y}});
    } catch (const std::exception&) {
        // Nobody waits for this event: a failure to send is dropped like the files.
    }
}

} // namespace nv::drop
