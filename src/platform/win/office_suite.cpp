/*
 * Looks for the LibreOffice converter at two fixed Program Files paths and returns the first that
 * exists and is not a folder.
 */
#include "office_suite.h"

#include "os/files.h"

namespace nv::platform::win {

std::optional<std::string> find_soffice() {
    for (const char* path : {"C:\\Program Files\\LibreOffice\\program\\soffice.exe",
                             "C:\\Program Files (x86)\\LibreOffice\\program\\soffice.exe"}) {
        if (os::exists(path) && !os::is_directory(path)) return std::string(path);
    }
    return std::nullopt;
}

} // namespace nv::platform::win
