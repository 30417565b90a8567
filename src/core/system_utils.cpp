#include "system_utils.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "app_info.h"
#include "failure.h"
#include "fs_util.h"
#include "log_file.h"

namespace nv::sys {

namespace fs = std::filesystem;

namespace {

std::string lower_ascii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

} // namespace

void clip(Context& ctx, const std::string& text) { ctx.desktop.set_clipboard(text); }

void reveal(Context& ctx, const std::string& path) {
    std::error_code ec;
    // The error_code overload returns false on error, so a path that cannot be checked is revealed
    // as a file.
    ctx.desktop.reveal_in_file_manager(path, fs::is_directory(path, ec));
}

bool is_web_address(const std::string& text) {
    std::string low = lower_ascii(text);
    return low.rfind("http://", 0) == 0 || low.rfind("https://", 0) == 0;
}

void open_path(Context& ctx, const std::string& path) { ctx.desktop.open_external(path, is_web_address(path)); }

void open_url_checked(Context& ctx, const std::string& url) {
    if (!is_web_address(url)) throw Failure("只允许 http/https：" + url);
    // open_external returns an optional error text, and a set value means the open failed.
    if (auto err = ctx.desktop.open_external(url, true)) throw Failure(*err);
}

void open_web(Context& ctx, const std::optional<std::string>& server) {
    // A server that is not http(s) is ignored, and the previously stored base is used.
    if (server && is_web_address(*server)) ctx.state.web_base.set(*server);
    std::string base = ctx.state.web_base.get();
    // An empty base means none has been stored, so the built-in site address is opened.
    open_url_checked(ctx, base.empty() ? std::string(app::kWebSiteUrl) : base);
}

void set_park_address(Context& ctx, const std::string& server) {
    if (is_web_address(server)) ctx.state.web_base.set(server);
}

void open_log(Context& ctx) {
    if (!ctx.paths.data_dir) return;
    make_dirs(*ctx.paths.data_dir);
    std::string log = *ctx.paths.data_dir + "/ui.log";
    std::error_code ec;
    // Opening in append mode creates an empty log when none exists, so reveal has a file to
    // select; an existing log is left untouched.
    if (!fs::exists(log, ec)) std::ofstream(log, std::ios::app);
    reveal(ctx, log);
}

bool valid_flag_name(const std::string& name) {
    // Rejecting separators, ".", ".." and NUL keeps the flag file directly inside the data folder.
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string::npos &&
           name.find('\0') == std::string::npos;
}

void set_flag(Context& ctx, const std::string& name, bool on) {
    if (!valid_flag_name(name)) throw Failure("标志名不对");
    if (!ctx.paths.data_dir) throw Failure("找不到数据文件夹");
    if (!make_dirs(*ctx.paths.data_dir)) throw Failure("建不了数据文件夹：" + *ctx.paths.data_dir);
    std::string file = *ctx.paths.data_dir + "/" + name;
    if (on) {
        // A flag that is on is a file holding "1"; turning it off removes the file, and the
        // error_code absorbs the case where it is already gone.
        if (!write_file_atomic(file, "1")) throw Failure("写不了标志文件：" + file);
    } else {
        std::error_code ec;
        fs::remove(file, ec);
    }
}

bool selftest_on() {
    const char* v = std::getenv("NOOKVALE_SELFTEST");
    // Only exactly "1" turns self-test on; "true" or "01" do not.
    return v && std::strcmp(v, "1") == 0;
}

bool autostart_get(Context& ctx) { return ctx.desktop.autostart_enabled(); }

void autostart_set(Context& ctx, bool on) {
    if (auto err = ctx.desktop.set_autostart(on)) throw Failure(*err);
}

std::vector<std::string> pick_files(Context& ctx, const std::string& title, const std::vector<std::string>& exts,
                                    bool multi) {
    return ctx.desktop.pick_files(title, exts, multi);
}

std::optional<std::string> pick_dir(Context& ctx, const std::string& title) { return ctx.desktop.pick_dir(title); }

} // namespace nv::sys
