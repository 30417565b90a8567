/*
 * Opens a local path or a web address through ShellExecuteW after checking its form, and turns
 * failure codes into messages for the user.
 */
#include "shell_open.h"

#include <windows.h>

#include <objbase.h>
#include <shellapi.h>

#include "os/win/wide.h"

namespace nv::platform::win {

namespace {

// ASCII only: bytes of multibyte UTF-8 characters stay as they are.
char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool starts_with_ci(const std::string& s, const char* prefix) {
    std::size_t i = 0;
    for (; prefix[i]; ++i)
        if (i >= s.size() || lower(s[i]) != prefix[i]) return false;
    return true;
}

bool is_slash(char c) { return c == '\\' || c == '/'; }

} // namespace

bool is_web_address(const std::string& text) {
    return starts_with_ci(text, "http://") || starts_with_ci(text, "https://");
}

bool is_local_path(const std::string& text) {
    // A drive letter, a colon and a slash, e.g. "C:\x" or "d:/x"; "C:x" and "ms-settings:x" fail.
    if (text.size() >= 3 && ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z')) &&
        text[1] == ':' && is_slash(text[2]))
        return true;
    // Two slashes followed by a non-slash, e.g. "\\srv\share"; "\\\x" and "//" alone fail.
    return text.size() >= 3 && is_slash(text[0]) && is_slash(text[1]) && !is_slash(text[2]);
}

std::string shell_execute_error(std::intptr_t code) {
    switch (code) {
    // A return of 0 means the system ran out of memory or resources, so it shares the
    // out-of-memory text.
    case 0:
    case SE_ERR_OOM: return "内存不够";
    case SE_ERR_FNF: return "找不到文件";
    case SE_ERR_PNF: return "找不到路径";
    case SE_ERR_ACCESSDENIED: return "没有权限";
    case ERROR_BAD_FORMAT: return "不是能运行的程序";
    case SE_ERR_SHARE: return "文件被占用";
    case SE_ERR_ASSOCINCOMPLETE:
    case SE_ERR_NOASSOC: return "没有能打开它的程序";
    case SE_ERR_DDETIMEOUT:
    case SE_ERR_DDEFAIL:
    case SE_ERR_DDEBUSY: return "打开它的程序没有回应";
    case SE_ERR_DLLNOTFOUND: return "缺少组件";
    default: return "错误 " + std::to_string(code);
    }
}

std::optional<std::string> shell_open(const std::string& target, bool is_url) {
    // The form is checked before COM or the shell is touched, so a refused target starts nothing.
    if (is_url ? !is_web_address(target) : !is_local_path(target)) {
        if (is_url) return "只允许 http/https：" + target;
        return "打不开：" + target + "（不是本机的路径）";
    }
    // Some handlers the shell starts are COM objects; a thread that has COM keeps its model.
    HRESULT co = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    std::wstring wide = os::win::widen(target);
    auto rc = reinterpret_cast<std::intptr_t>(ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (SUCCEEDED(co)) CoUninitialize();
    // ShellExecuteW returns a value above 32 on success and an error code of 32 or below
    // otherwise.
    if (rc > 32) return std::nullopt;
    return "打不开：" + target + "（" + shell_execute_error(rc) + "）";
}

} // namespace nv::platform::win
