#include "clipboard.h"

#include <windows.h>

#include <cstring>

#include "os/win/wide.h"

namespace nv::platform::win {

namespace {

// The clipboard's owner: EmptyClipboard with no window leaves no owner, and SetClipboardData
// may then refuse. A message-only window of this thread, made once.
HWND owner_window() {
    thread_local HWND owner = CreateWindowExW(0, L"STATIC", L"nookvale clipboard", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                              nullptr, GetModuleHandleW(nullptr), nullptr);
    return owner;
}

// Another program may hold the clipboard for a moment; a few short tries, then give up.
bool open_clipboard(HWND owner) {
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (OpenClipboard(owner)) return true;
        Sleep(20);
    }
    return false;
}

struct Closer {
    ~Closer() { CloseClipboard(); }
};

} // namespace

std::optional<std::string> set_clipboard_text(const std::string& text) {
    std::wstring wide = os::win::widen(text);
    wide.resize(std::wcslen(wide.c_str()));
    const SIZE_T bytes = (wide.size() + 1) * sizeof(wchar_t);
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes);
    if (!memory) return "剪贴板不可用：内存不够";
    void* data = GlobalLock(memory);
    if (!data) {
        GlobalFree(memory);
        return "剪贴板不可用：内存不够";
    }
    std::memcpy(data, wide.c_str(), bytes);
    GlobalUnlock(memory);

    if (!open_clipboard(owner_window())) {
        DWORD err = GetLastError();
        GlobalFree(memory);
        return "剪贴板被别的程序占着（" + os::win::error_text(err) + "）";
    }
    Closer closer;
    if (!EmptyClipboard()) {
        DWORD err = GetLastError();
        GlobalFree(memory);
        return "剪贴板清不掉（" + os::win::error_text(err) + "）";
    }
    // On success the system owns the memory; on failure it is still ours.
    if (!SetClipboardData(CF_UNICODETEXT, memory)) {
        DWORD err = GetLastError();
        GlobalFree(memory);
        return "剪贴板写不进去（" + os::win::error_text(err) + "）";
    }
    return std::nullopt;
}

std::optional<std::string> clipboard_text() {
    if (!IsClipboardFormatAvailable(CF_UNICODETEXT) || !open_clipboard(owner_window())) return std::nullopt;
    Closer closer;
    HANDLE memory = GetClipboardData(CF_UNICODETEXT);
    if (!memory) return std::nullopt;
    const auto* data = static_cast<const wchar_t*>(GlobalLock(memory));
    if (!data) return std::nullopt;
    // Bounded by the block's size: a text without its terminator must not be read past.
    const SIZE_T units = GlobalSize(memory) / sizeof(wchar_t);
    std::size_t n = 0;
    while (n < units && data[n] != L'\0') ++n;
    std::string out = os::win::narrow(std::wstring_view(data, n));
    GlobalUnlock(memory);
    return out;
}

} // namespace nv::platform::win
