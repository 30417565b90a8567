/*
 * Lists LibreOffice soffice paths to try, the distribution path first and then /opt installs in
 * sorted order. Word conversion answers NoWord on this platform.
 */
#include "platform.h"

#include <glob.h>

#include <algorithm>

namespace nv::platform {

std::vector<std::string> office_suite_candidates() {
    std::vector<std::string> list{"/usr/lib/libreoffice/program/soffice"};
    glob_t g{};
    // glob returns nonzero when nothing matches; globfree runs on g in either case.
    if (::glob("/opt/libreoffice*/program/soffice", 0, nullptr, &g) == 0) {
        std::vector<std::string> opt(g.gl_pathv, g.gl_pathv + g.gl_pathc);
        std::sort(opt.begin(), opt.end());
        list.insert(list.end(), opt.begin(), opt.end());
    }
    ::globfree(&g);
    return list;
}

// Word through COM exists only on Windows.
WordOutcome word_to_pdf(const std::string&, const std::string&, int) {
    return {WordOutcome::Kind::NoWord, "Word 只在 Windows 上有"};
}

} // namespace nv::platform
