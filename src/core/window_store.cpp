/*
 * Saves and restores the ball's position as {"x","y"} in window.json under the data directory.
 * read loads the whole file and hands it to parse. parse accepts only an object whose x and y are
 * JSON integers. write creates the directory and replaces the file atomically. Without a data
 * directory, both do nothing.
 */
#include "window_store.h"

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "fs_util.h"
#include "log_file.h"

namespace nv::window_store {

namespace {
std::optional<std::int32_t> coordinate(const nlohmann::json& o, const char* key) {
    auto it = o.find(key);
    if (it == o.end()) return std::nullopt;
    if (it->is_number_integer() && !it->is_number_unsigned())
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(it->get<std::int64_t>()));
    if (it->is_number_unsigned()) {
        auto u = it->get<std::uint64_t>();
        // Values above INT64_MAX are refused. Smaller ones wrap the same way, so 4294967297
        // becomes 1.
        if (u > std::uint64_t(INT64_MAX)) return std::nullopt;
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(u));
    }
    return std::nullopt;
}
} // namespace

std::optional<Point> parse(const std::string& text) {
    auto j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    auto x = coordinate(j, "x");
    auto y = coordinate(j, "y");
    if (!x || !y) return std::nullopt;
    return Point{*x, *y};
}

std::optional<Point> read(const std::optional<std::string>& data_dir) {
    if (!data_dir) return std::nullopt;
    std::ifstream in(*data_dir + "/window.json", std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream ss;
    ss << in.rdbuf();
    return parse(ss.str());
}

void write(const std::optional<std::string>& data_dir, Point p) {
    if (!data_dir) return;
    make_dirs(*data_dir);
    nlohmann::ordered_json j;
    j["x"] = p.x;
    j["y"] = p.y;
    write_file_atomic(*data_dir + "/window.json", j.dump());
}

} // namespace nv::window_store
