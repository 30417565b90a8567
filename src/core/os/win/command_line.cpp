/*
 * Turns an argument list into one Windows command line: the program name goes in quotes as it
 * stands, and each later argument stays bare unless it is empty or holds whitespace or a quote.
 */
#include "os/win/command_line.h"

namespace nv::os::win {

std::wstring quote_argument(std::wstring_view arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) return std::wstring(arg);
    std::wstring out = L"\"";
    std::size_t slashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++slashes;
            continue;
        }
        if (c == L'"') {
            // One backslash before a quote becomes three, then the quote: the run is doubled, plus
            // one to escape the quote.
            out.append(slashes * 2 + 1, L'\\');
        } else {
            out.append(slashes, L'\\');
        }
        slashes = 0;
        out.push_back(c);
    }
    // The closing quote must not be escaped by trailing backslashes.
    out.append(slashes * 2, L'\\');
    out.push_back(L'"');
    return out;
}

std::wstring command_line(const std::vector<std::wstring>& argv) {
    if (argv.empty() || argv[0].find(L'"') != std::wstring::npos) return {};
    std::wstring line = L"\"" + argv[0] + L"\"";
    for (std::size_t i = 1; i < argv.size(); ++i) line += L" " + quote_argument(argv[i]);
    return line;
}

} // namespace nv::os::win
