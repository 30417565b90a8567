/*
 * Converts between the program's UTF-8 strings and the UTF-16 strings that Win32 calls take, and
 * turns a system error code into UTF-8 text. Each conversion calls the Win32 function twice: once
 * to measure the output and once to fill a buffer of exactly that size.
 */
#include "os/win/wide.h"

#include <windows.h>

namespace nv::os::win {

std::wstring widen(std::string_view utf8) {
    // The Win32 conversion calls fail when given a zero source length, so empty input returns
    // here.
    if (utf8.empty()) return {};
    // Passing the explicit size instead of -1 means no terminating null is converted, so the
    // result has no trailing zero.
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    std::wstring out(std::size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), out.data(), n);
    return out;
}

std::string narrow(std::wstring_view utf16) {
    if (utf16.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), int(utf16.size()), nullptr, 0, nullptr, nullptr);
    std::string out(std::size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, utf16.data(), int(utf16.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::string error_text(unsigned long code) {
    wchar_t* buf = nullptr;
    DWORD n =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    // With ALLOCATE_BUFFER, FormatMessageW allocates buf itself and must be freed with LocalFree;
    // n counts wide characters and is 0 on failure.
    std::wstring text = n ? std::wstring(buf, n) : std::wstring();
    if (buf) LocalFree(buf);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
    // A code with no system text gets a fallback that names the number.
    if (text.empty()) return "错误 " + std::to_string(code);
    return narrow(text);
}

} // namespace nv::os::win
