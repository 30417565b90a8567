#include "reveal.h"

#include <windows.h>

#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include "os/files.h"
#include "os/win/wide.h"

namespace nv::platform::win {

namespace {

// "explore" exists only for folders, so a path swapped for a program after the check is
// never run.
bool explore(const std::wstring& folder) {
    return reinterpret_cast<INT_PTR>(
               ShellExecuteW(nullptr, L"explore", folder.c_str(), nullptr, nullptr, SW_SHOWNORMAL)) > 32;
}

bool select_item(const std::wstring& path) {
    PIDLIST_ABSOLUTE item = nullptr;
    if (FAILED(SHParseDisplayName(path.c_str(), nullptr, &item, 0, nullptr)) || !item) return false;
    bool ok = SUCCEEDED(SHOpenFolderAndSelectItems(item, 0, nullptr, 0));
    CoTaskMemFree(item);
    return ok;
}

} // namespace

bool reveal(const std::string& path) {
    // The shell calls need COM on this thread; a thread that has it already keeps its model.
    HRESULT co = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    std::wstring wide = os::win::widen(path);
    bool ok = false;
    if (os::is_directory(path)) {
        ok = explore(wide);
    } else if (os::exists(path)) {
        ok = select_item(wide);
    } else {
        std::wstring folder = wide;
        while (!ok) {
            auto cut = folder.find_last_of(L"\\/");
            if (cut == std::wstring::npos || cut < 2) break;
            folder.resize(cut);
            if (os::is_directory(os::win::narrow(folder))) ok = explore(folder);
        }
    }
    if (SUCCEEDED(co)) CoUninitialize();
    return ok;
}

} // namespace nv::platform::win
