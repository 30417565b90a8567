#pragma once
#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "office.h"
#include "os/process.h"

namespace nv::office {

using ProcessResult = nv::os::ProcessResult;

// What a caller may watch and stop while the helper works: `page` hears each page as the
// helper starts it (from the line "PAGE <page> <pages>"), `stop` kills the helper.
struct HelperWatch {
    const std::atomic<bool>* stop = nullptr;
    std::function<void(std::size_t page, std::size_t pages)> page;
};

// What one run of the imaging helper came to: a detail on success or a reason.
struct HelperResult {
    bool ok = false;
    std::string text;
};

// Reads the helper's answer: the last non-blank line "OK …" or "ERR …", else the exit code
// and the first line of standard error.
HelperResult read_helper_answer(const ProcessResult& p);

// Runs nookvale-imaging once: -Mode mode -In in -Out out [-Arg arg]. A PDF password travels on
// the helper's standard input, never on the command line or in the environment. Throws
// Cancelled when the watch's stop killed it.
HelperResult run_helper(const Env& env, const std::string& mode, const std::string& in, const std::string& out,
                        const std::string& arg = "", const std::string& password = "", const HelperWatch& watch = {});

// Renders every page of a PDF into `folder` as page-001.png …; the image paths, or throws Failure.
std::vector<std::string> render_pages(const Env& env, const std::string& pdf, const std::string& folder, double scale,
                                      const std::string& password, const HelperWatch& watch = {});

// "2", "1.5": the scale without trailing zeros.
std::string scale_text(double scale);

// The user's temporary folder, or the one the environment names.
std::string temp_root(const Env& env);

} // namespace nv::office
