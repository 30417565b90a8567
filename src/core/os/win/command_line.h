#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace nv::os::win {

// One argument quoted so that the C runtime's parser (and CommandLineToArgvW) gives it back
// unchanged: quotes are escaped and backslashes doubled only where they precede a quote.
std::wstring quote_argument(std::wstring_view arg);

// The command line for CreateProcessW. The program name is quoted whole (no escapes apply to
// it); empty when the program name holds a quote, which no Windows path can.
std::wstring command_line(const std::vector<std::wstring>& argv);

} // namespace nv::os::win
