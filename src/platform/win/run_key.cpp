/*
 * Manages start-at-logon through a string value under HKEY_CURRENT_USER's Run key. Readers and
 * removal open the existing key with query and set rights, while writing creates the key if
 * needed. autostart_set finds the running executable's path and stores it in quotes; autostart_get
 * only checks that the value exists.
 */
#include "run_key.h"

#include <windows.h>

#include <vector>

#include "os/win/wide.h"

namespace nv::platform::win {

namespace {

constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// An open key, closed when it goes out of scope.
struct Key {
    HKEY h = nullptr;
    ~Key() {
        if (h) RegCloseKey(h);
    }
};

bool open_run_key(Key& key) {
    // Opening without creating makes readers and remove_run_value do nothing when the Run key is
    // missing.
    return RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &key.h) == ERROR_SUCCESS;
}

} // namespace

bool run_value_exists(const std::string& name) {
    Key key;
    if (!open_run_key(key)) return false;
    // With null type and buffer this only tests existence, so a value of any type counts as
    // present.
    return RegQueryValueExW(key.h, os::win::widen(name).c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

std::optional<std::string> run_value(const std::string& name) {
    Key key;
    if (!open_run_key(key)) return std::nullopt;
    std::wstring wname = os::win::widen(name);
    DWORD type = 0, bytes = 0;
    if (RegQueryValueExW(key.h, wname.c_str(), nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS || type != REG_SZ)
        return std::nullopt;
    // The first query returns the size in bytes; one extra wide character leaves room for a
    // terminator, e.g. 10 bytes give 6 wchar_t.
    std::vector<wchar_t> buf(bytes / sizeof(wchar_t) + 1, L'\0');
    // bytes is reset to the buffer's full capacity, since the second query reads it as the room
    // available.
    bytes = DWORD(buf.size() * sizeof(wchar_t));
    if (RegQueryValueExW(key.h, wname.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &bytes) !=
        ERROR_SUCCESS)
        return std::nullopt;
    // The stored string may or may not carry its terminator.
    std::wstring text(buf.data(), bytes / sizeof(wchar_t));
    while (!text.empty() && text.back() == L'\0') text.pop_back();
    return os::win::narrow(text);
}

std::optional<std::string> set_run_value(const std::string& name, const std::string& program) {
    // Windows runs the value as a command line at logon: a quote in the path would end the
    // program name early and turn the rest into arguments or another program.
    if (program.empty() || program.find('"') != std::string::npos) return "拿不到自己的路径";
    Key key;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key.h,
                        nullptr) != ERROR_SUCCESS)
        return "打不开开机启动项（可能被组策略锁了）";
    // The quotes keep a path with spaces, such as one under Program Files, as a single program
    // name.
    std::wstring data = L"\"" + os::win::widen(program) + L"\"";
    LSTATUS rc =
        RegSetValueExW(key.h, os::win::widen(name).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                       DWORD((data.size() + 1) * sizeof(wchar_t)));
    if (rc != ERROR_SUCCESS) return "写注册表失败（" + std::to_string(rc) + "）";
    return std::nullopt;
}

void remove_run_value(const std::string& name) {
    Key key;
    if (open_run_key(key)) RegDeleteValueW(key.h, os::win::widen(name).c_str());
}

std::optional<std::string> own_program_path() {
    std::vector<wchar_t> buf(MAX_PATH);
    for (int attempt = 0; attempt < 6; ++attempt) {
        // When the path does not fit, the return equals the buffer size; the buffer then grows
        // fourfold, 260 → 1040 → 4160 and so on, for six tries at most.
        DWORD n = GetModuleFileNameW(nullptr, buf.data(), DWORD(buf.size()));
        if (n == 0) return std::nullopt;
        if (n < buf.size()) return os::win::narrow(std::wstring_view(buf.data(), n));
        buf.resize(buf.size() * 4);
    }
    return std::nullopt;
}

std::optional<std::string> autostart_set(bool on, const std::string& name) {
    if (!on) {
        remove_run_value(name);
        return std::nullopt;
    }
    auto path = own_program_path();
    // An unreadable path gets the same message set_run_value gives for an empty one.
    if (!path || path->empty()) return "拿不到自己的路径";
    return set_run_value(name, *path);
}

bool autostart_get(const std::string& name) { return run_value_exists(name); }

} // namespace nv::platform::win
