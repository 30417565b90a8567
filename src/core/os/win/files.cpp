#include "os/files.h"

#include <windows.h>

#include <filesystem>

#include "os/random.h"
#include "os/win/wide.h"

namespace nv::os {

RenameResult rename_noreplace(const std::string& from, const std::string& to, std::string* error_text) {
    // Without MOVEFILE_REPLACE_EXISTING the system refuses an existing target in the same step,
    // so nothing can slip in between a check and the move.
    if (MoveFileExW(win::widen(from).c_str(), win::widen(to).c_str(), MOVEFILE_COPY_ALLOWED))
        return RenameResult::Renamed;
    DWORD code = GetLastError();
    if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) return RenameResult::TargetExists;
    if (error_text) *error_text = win::error_text(code);
    return RenameResult::Failed;
}

std::optional<std::string> make_private_temp_dir(const std::string& prefix, std::string* error_text) {
    wchar_t base[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, base);
    if (n == 0 || n > MAX_PATH) {
        if (error_text) *error_text = win::error_text(GetLastError());
        return std::nullopt;
    }
    // The user's temporary folder is already private to them; the random name keeps another
    // process from guessing the folder and planting it (or a link) first.
    DWORD code = ERROR_ALREADY_EXISTS;
    for (int attempt = 0; attempt < 16; ++attempt) {
        unsigned char bytes[8];
        if (!random_bytes(bytes, sizeof bytes)) {
            code = ERROR_GEN_FAILURE;
            break;
        }
        std::wstring name = base + win::widen(prefix);
        for (unsigned char b : bytes) name += L"0123456789abcdefghijklmnopqrstuv"[b & 31];
        if (CreateDirectoryW(name.c_str(), nullptr)) return win::narrow(name);
        code = GetLastError();
        if (code != ERROR_ALREADY_EXISTS) break;
    }
    if (error_text) *error_text = win::error_text(code);
    return std::nullopt;
}

void remove_all_quiet(const std::string& path) {
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::path(win::widen(path)), ec);
}

bool is_directory(const std::string& path) {
    DWORD a = GetFileAttributesW(win::widen(path).c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool exists(const std::string& path) { return GetFileAttributesW(win::widen(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

} // namespace nv::os
