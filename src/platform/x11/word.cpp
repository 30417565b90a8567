#include "platform.h"

namespace nv::platform {

// Word through COM exists only on Windows.
WordOutcome word_to_pdf(const std::string&, const std::string&, int) {
    return {WordOutcome::Kind::NoWord, "Word 只在 Windows 上有"};
}

} // namespace nv::platform
