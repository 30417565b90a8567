#pragma once
#include <string>
#include <vector>

namespace nv::office {

struct ProcessResult {
    bool started = false;
    std::string start_error;   // the system's text when it could not be started
    int exit_code = -1;        // -1 when it ended by a signal or was stopped
    bool timed_out = false;
    std::string out;
    std::string err;
};

// Runs a program with an argument vector (never through a shell), standard input closed,
// both output streams captured. `env_extra` entries ("NAME=value") are added to our environment.
// With timeout_s > 0 the program and its process group are killed when it runs longer.
ProcessResult run_process(const std::vector<std::string>& argv, const std::vector<std::string>& env_extra = {},
                          int timeout_s = 0);

} // namespace nv::office
