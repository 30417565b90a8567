/*
 * Finds the folder for received files: the shell's Downloads known folder when it names an
 * existing directory, otherwise downloads_fallback, which tries USERPROFILE's Downloads subfolder,
 * then the profile itself, then ".".
 */
#include "downloads.h"

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include "os/files.h"
#include "os/win/wide.h"

namespace nv::platform::win {

std::optional<std::string> known_downloads_folder() {
    wchar_t* path = nullptr;
    // KF_FLAG_DONT_VERIFY skips the shell's own check; whether the folder exists is tested below
    // with is_directory.
    HRESULT hr = SHGetKnownFolderPath(FOLDERID_Downloads, KF_FLAG_DONT_VERIFY, nullptr, &path);
    std::optional<std::string> out;
    if (SUCCEEDED(hr) && path && *path) out = os::win::narrow(path);
    CoTaskMemFree(path);
    if (out && !os::is_directory(*out)) return std::nullopt;
    return out;
}

std::string downloads_fallback(const std::optional<std::string>& profile) {
    if (!profile || profile->empty()) return ".";
    std::string sub = *profile;
    if (sub.back() != '\\' && sub.back() != '/') sub += '\\';
    sub += "Downloads";
    return os::is_directory(sub) ? sub : *profile;
}

std::string downloads_folder() {
    if (auto known = known_downloads_folder()) return *known;
    std::optional<std::string> profile;
    // The first call with size 0 returns the size needed including the terminator; the second
    // returns the length without it, so got < n means the value fit (e.g. "C:\Users\a": n = 11,
    // got = 10).
    DWORD n = GetEnvironmentVariableW(L"USERPROFILE", nullptr, 0);
    if (n > 0) {
        std::wstring buf(n, L'\0');
        DWORD got = GetEnvironmentVariableW(L"USERPROFILE", buf.data(), n);
        if (got > 0 && got < n) profile = os::win::narrow(std::wstring_view(buf.data(), got));
    }
    return downloads_fallback(profile);
}

} // namespace nv::platform::win
