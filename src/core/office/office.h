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
    // Helper executable; "" = program_dir + "/nookvale-imaging".
    std::string helper;
    // Office suite candidates tried in order; unset = the fixed list of the platform.
    std::optional<std::vector<std::string>> office_suites;
    // Parent of the tools' temporary folders; "" = the user's temporary folder.
    std::string temp_dir;
    // A conversion by the office suite that takes longer fails the file.
    int suite_timeout_s = 180;
};

// The thirteen tool ids in catalogue order.
const std::vector<std::string>& tool_ids();

// office_run: the result record {done, failed, first, size}. Failures of single files and the
// refusals before any file is looked at are entries of `failed`; Failure is thrown only when
// the run itself breaks down.
nlohmann::json run(const Request& req, const Env& env);

} // namespace nv::office
