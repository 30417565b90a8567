/*
 * Diagnostic logging: log_line appends one entry to ui.log after creating the data folder, and
 * log_geometry turns the window's rectangle and scale into one such entry, with the scale written
 * by shortest_decimal.
 */
#include "log_file.h"

#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "context.h"

namespace nv {

bool make_dirs(const std::string& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    return !ec && std::filesystem::is_directory(dir, ec);
}

void log_line(const std::optional<std::string>& data_dir, const std::string& entry) {
    if (!data_dir) return;
    make_dirs(*data_dir);
    // Binary mode keeps each entry ending in a bare '\n' on every platform.
    std::ofstream out(*data_dir + "/ui.log", std::ios::app | std::ios::binary);
    if (!out) return;
    out << entry << '\n';
}

std::string shortest_decimal(double v) {
    if (!std::isfinite(v)) return "0";
    // Shortest digits that read back the same, never in exponent form (1e9 is 1000000000).
    char buf[400];
    // Fixed format without a precision gives the shortest digits that read back the same; 400
    // bytes hold the longest fixed form of any double.
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    return std::string(buf, res.ptr);
}

void log_geometry(Context& ctx, const std::string& tag) {
    if (!ctx.desktop.window_exists()) return;
    Rect r;
    try {
        r = ctx.desktop.window_rect();
    } catch (...) {
        r = {};
    }
    double s = ctx.desktop.scale_factor();
    if (!std::isfinite(s)) s = 0;
    log_line(ctx.paths.data_dir, "[rs] " + tag + " outer=" + std::to_string(r.w) + "x" +
                                     std::to_string(r.h) + " @" + std::to_string(r.x) + "," +
                                     std::to_string(r.y) + " sf=" + shortest_decimal(s));
}

} // namespace nv
