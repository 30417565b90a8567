#pragma once
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace nv::os {

enum class Stream { Out, Err };

struct ProcessOptions {
    // Zero: wait as long as it takes. Otherwise the program and everything it started are
    // killed once it has run this long.
    std::chrono::milliseconds time_limit{0};
    // "NAME=value" entries added to (or replacing in) our own environment.
    std::vector<std::string> env_extra;
    // No console window pops up for a console program (Windows); nothing elsewhere.
    bool hide_window = true;
    // When this becomes true the program and everything it started are killed (within about
    // a tenth of a second) and the result says `stopped`.
    const std::atomic<bool>* stop = nullptr;
    // Each line of either stream (without its line end) as it arrives, one call at a time,
    // while the streams are still captured whole. Called on a thread of run_process; what it
    // throws is dropped.
    std::function<void(Stream, std::string_view line)> on_line;
    // What the program reads on its standard input before end of file (empty: nothing). Kept
    // small, it is handed over whole before the program starts: a secret that must not show
    // on a command line or in the environment.
    std::string input;
};

struct ProcessResult {
    bool started = false;
    std::string start_error; // the system's text when it could not be started
    int exit_code = -1;      // -1 when it was killed
    bool timed_out = false;
    bool stopped = false;    // killed because `stop` became true
    std::string out;
    std::string err;
};

// Runs argv[0] with the rest as its arguments, never through a shell; standard input is
// `input` (or empty) and both output streams are captured. argv[0] is a full path or a program name the
// system looks up.
ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// The office suite's converter at its fixed install places, in the order to try them; the
// search path is never consulted, so a program of the same name elsewhere is never run.
std::vector<std::string> office_suite_places();

} // namespace nv::os
