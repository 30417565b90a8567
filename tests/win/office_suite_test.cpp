#include <gtest/gtest.h>

#include "os/process.h"

namespace {

// The suite is looked for at its two install places only, the 64-bit one first; a name without
// a folder would let the search path pick any program called soffice.
TEST(OfficeSuite, TheTwoInstallPlacesInOrderAndNothingElse) {
    EXPECT_EQ(nv::os::office_suite_places(),
              (std::vector<std::string>{"C:\\Program Files\\LibreOffice\\program\\soffice.exe",
                                        "C:\\Program Files (x86)\\LibreOffice\\program\\soffice.exe"}));
}

} // namespace
