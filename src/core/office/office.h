#pragma once
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace nv::office {

struct Request {
    std::string tool;
    std::vector<std::string> files;
    std::optional<std::string> range;
    std::optional<std::string> password;
};

struct Env {
    std::string program_dir;  // the helper executable lives beside the program
};

// office_run: the result record {done, failed, first, size}; early failures throw Failure.
nlohmann::json run(const Request& req, const Env& env);

} // namespace nv::office
