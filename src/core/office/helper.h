#pragma once
#include <string>
#include <vector>

#include "office.h"
#include "process.h"

namespace nv::office {

// What one run of the imaging helper came to: a detail on success or a reason.
struct HelperResult {
    bool ok = false;
    std::string text;
};

// Reads the helper's answer: the last non-blank line "OK …" or "ERR …", else the exit code
// and the first line of standard error.
HelperResult read_helper_answer(const ProcessResult& p);

// Runs nookvale-imaging once: -Mode mode -In in -Out out [-Arg arg]. A PDF password travels in
// the environment, never on the command line where other users could read it.
HelperResult run_helper(const Env& env, const std::string& mode, const std::string& in, const std::string& out,
                        const std::string& arg = "", const std::string& password = "");

// Renders every page of a PDF into `folder` as page-001.png …; the image paths, or throws Failure.
std::vector<std::string> render_pages(const Env& env, const std::string& pdf, const std::string& folder, double scale,
                                      const std::string& password);

// "2", "1.5": the scale without trailing zeros.
std::string scale_text(double scale);

// The user's temporary folder, or the one the environment names.
std::string temp_root(const Env& env);

} // namespace nv::office
