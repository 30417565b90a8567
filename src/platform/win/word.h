#pragma once
#include <chrono>
#include <string>

namespace nv::platform::win {

// Document to PDF through Microsoft Word over COM: an invisible instance of its own, the input
// opened read-only with no conversion or encoding dialog, alerts off and macros forced off,
// exported as PDF, the document closed unsaved and Word told to quit.
struct WordResult {
    enum class Kind { Done, NoWord, Failed };
    Kind kind = Kind::NoWord;
    std::string detail;  // for the log
};

// `output` is written by Word itself, so hand it a staged path. Past `bound` the instance is
// ended (when its process could be found) and the answer is Failed. `prog_id` is replaceable
// so tests can drive another automation object.
WordResult word_to_pdf(const std::string& input, const std::string& output, std::chrono::milliseconds bound,
                       const std::wstring& prog_id = L"Word.Application");

} // namespace nv::platform::win
