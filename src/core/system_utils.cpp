#include "system_utils.h"

#include <cstdlib>
#include <cstring>

#include "failure.h"

namespace nv::sys {

namespace {
[[noreturn]] void not_yet() { throw Failure("还没做好"); }
} // namespace

void clip(Context&, const std::string&) { not_yet(); }
void reveal(Context&, const std::string&) {}
void open_path(Context&, const std::string&) {}
void open_url_checked(Context&, const std::string&) { not_yet(); }
void open_web(Context&) { not_yet(); }
void open_log(Context&) {}
void set_flag(Context&, const std::string&, bool) { not_yet(); }

bool selftest_on() {
    const char* v = std::getenv("NOOKVALE_SELFTEST");
    return v && std::strcmp(v, "1") == 0;
}

bool autostart_get(Context&) { return false; }
void autostart_set(Context&, bool) { not_yet(); }
std::vector<std::string> pick_files(Context&, const std::string&, const std::vector<std::string>&, bool) {
    not_yet();
}
std::optional<std::string> pick_dir(Context&, const std::string&) { not_yet(); }

} // namespace nv::sys
