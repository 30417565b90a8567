#pragma once
#include <chrono>
#include <string>
#include <vector>

namespace nv::os {

struct ProcessOptions {
    // Zero: wait as long as it takes. Otherwise the program and everything it started are
    // killed once it has run this long.
    std::chrono::milliseconds time_limit{0};
    // "NAME=value" entries added to (or replacing in) our own environment.
    std::vector<std::string> env_extra;
    // No console window pops up for a console program (Windows); nothing elsewhere.
    bool hide_window = true;
};

struct ProcessResult {
    bool started = false;
    std::string start_error; // the system's text when it could not be started
    int exit_code = -1;      // -1 when it was killed
    bool timed_out = false;
    std::string out;
    std::string err;
};

// Runs argv[0] with the rest as its arguments, never through a shell; standard input is
// empty and both output streams are captured. argv[0] is a full path or a program name the
// system looks up.
ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options = {});

} // namespace nv::os
