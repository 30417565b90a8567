#pragma once
#include <chrono>
#include <cstddef>
#include <functional>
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
    // Office suite candidates tried in order; unset = os::office_suite_places().
    std::optional<std::vector<std::string>> office_suites;
    // Parent of the tools' temporary folders; "" = the user's temporary folder.
    std::string temp_dir;
    // A conversion by the office suite that takes longer fails the file.
    int suite_timeout_s = 180;
    // Page reports of one file come at least this far apart (the first always goes).
    std::chrono::milliseconds page_report_gap{250};
    // Document to PDF through Microsoft Word, tried when no office suite made the file; true when
    // it wrote `output`. Unset where there is no Word.
    std::function<bool(const std::string& input, const std::string& output)> word;
};

// Told before each input is handled: its 1-based index, the number of inputs and the input's
// last path component (valid UTF-8), with page and pages 0. Tools that combine all inputs tell
// it as each one is read. Tools that work page by page tell it again, a few times a second at
// most, with the page in hand (1-based) and the input's page count.
using Progress = std::function<void(std::size_t index, std::size_t total, const std::string& name, std::size_t page,
                                    std::size_t pages)>;

// The thirteen tool ids in catalogue order.
const std::vector<std::string>& tool_ids();

// office_run: the result record {done, failed, first, size}. Failures of single files and the
// refusals before any file is looked at are entries of `failed`; Failure is thrown only when
// the run itself breaks down. Refusals before any file is looked at report no progress.
// A run stopped by cancel_runs() adds `cancelled`: the names of the inputs left unhandled
// (the one in hand, whose partial output is removed, and those not started); what was
// finished stays in `done`.
nlohmann::json run(const Request& req, const Env& env, const Progress& progress = {});

// office_cancel: every run in progress stops after its current page (a helper or converter
// at work is killed). Nothing happens when no run is in progress.
void cancel_runs();

} // namespace nv::office
