#include "os/files.h"

#include <windows.h>

#include <filesystem>

#include "os/random.h"
#include "os/win/wide.h"

namespace nv::os {

namespace {

bool failed(OsError* error, DWORD code) {
    if (error) *error = OsError{int(code), win::error_text(code)};
    return false;
}

HANDLE as_handle(std::uintptr_t h) { return reinterpret_cast<HANDLE>(h); }

// folder\prefix + 12 random letters; false when the system gave no random bytes.
bool random_name(const std::wstring& folder, const std::string& prefix, std::wstring& out) {
    unsigned char bytes[12];
    if (!random_bytes(bytes, sizeof bytes)) return false;
    out = folder;
    if (!out.empty() && out.back() != L'\\' && out.back() != L'/') out += L'\\';
    out += win::widen(prefix);
    for (unsigned char b : bytes) out += L"0123456789abcdefghijklmnopqrstuv"[b & 31];
    return true;
}

} // namespace

RenameResult rename_noreplace(const std::string& from, const std::string& to, OsError* error) {
    // Without MOVEFILE_REPLACE_EXISTING the system refuses an existing target in the same step,
    // so nothing can slip in between a check and the move.
    if (MoveFileExW(win::widen(from).c_str(), win::widen(to).c_str(), MOVEFILE_COPY_ALLOWED))
        return RenameResult::Renamed;
    DWORD code = GetLastError();
    if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) return RenameResult::TargetExists;
    failed(error, code);
    return RenameResult::Failed;
}

std::optional<std::string> make_private_temp_dir(const std::string& prefix, OsError* error) {
    wchar_t base[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, base);
    if (n == 0 || n > MAX_PATH) {
        failed(error, GetLastError());
        return std::nullopt;
    }
    // The user's temporary folder is already private to them; the random name keeps another
    // process from guessing the folder and planting it (or a link) first.
    return make_private_dir_in(win::narrow(std::wstring_view(base, n)), prefix, error);
}

std::optional<std::string> make_private_dir_in(const std::string& parent, const std::string& prefix, OsError* error) {
    DWORD code = ERROR_ALREADY_EXISTS;
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::wstring name;
        if (!random_name(win::widen(parent), prefix, name)) {
            code = ERROR_GEN_FAILURE;
            break;
        }
        // The folder inherits its parent's access list, which in the user's own folders is
        // theirs alone.
        if (CreateDirectoryW(name.c_str(), nullptr)) return win::narrow(name);
        code = GetLastError();
        if (code != ERROR_ALREADY_EXISTS) break;
    }
    failed(error, code);
    return std::nullopt;
}

std::optional<std::string> make_private_file_in(const std::string& parent, const std::string& prefix, OsError* error) {
    DWORD code = ERROR_FILE_EXISTS;
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::wstring name;
        if (!random_name(win::widen(parent), prefix, name)) {
            code = ERROR_GEN_FAILURE;
            break;
        }
        HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
            return win::narrow(name);
        }
        code = GetLastError();
        if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) break;
    }
    failed(error, code);
    return std::nullopt;
}

bool ensure_own_dir(const std::string& path, OsError* error) {
    std::wstring wide = win::widen(path);
    if (!CreateDirectoryW(wide.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        return failed(error, GetLastError());
    // A junction or link in its place could lead our files somewhere else.
    DWORD a = GetFileAttributesW(wide.c_str());
    if (a == INVALID_FILE_ATTRIBUTES) return failed(error, GetLastError());
    if (!(a & FILE_ATTRIBUTE_DIRECTORY) || (a & FILE_ATTRIBUTE_REPARSE_POINT)) return failed(error, ERROR_DIRECTORY);
    return true;
}

bool remove_file(const std::string& path, OsError* error) {
    std::wstring wide = win::widen(path);
    if (DeleteFileW(wide.c_str())) return true;
    DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return true;
    // A hidden or read-only staging file: clear the attribute and try once more.
    if (code == ERROR_ACCESS_DENIED && SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_NORMAL) &&
        DeleteFileW(wide.c_str()))
        return true;
    return failed(error, code);
}

void remove_all_quiet(const std::string& path) {
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::path(win::widen(path)), ec);
}

bool set_usual_file_mode(const std::string& path, OsError* error) {
    // Staging files are hidden; the finished one is a plain file.
    if (!SetFileAttributesW(win::widen(path).c_str(), FILE_ATTRIBUTE_NORMAL)) return failed(error, GetLastError());
    return true;
}

bool set_usual_dir_mode(const std::string&, OsError*) { return true; }

unsigned usual_mode(bool folder) { return folder ? 0777 : 0666; }

bool is_own_file(const std::string& path) {
    // a file, not a folder and not a link (a reparse point) planted under the name
    DWORD a = GetFileAttributesW(win::widen(path).c_str());
    return a != INVALID_FILE_ATTRIBUTES && !(a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
}

bool is_directory(const std::string& path) {
    DWORD a = GetFileAttributesW(win::widen(path).c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool exists(const std::string& path) { return GetFileAttributesW(win::widen(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

std::optional<FileInfo> file_info(const std::string& path, OsError* error) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(win::widen(path).c_str(), GetFileExInfoStandard, &data)) {
        failed(error, GetLastError());
        return std::nullopt;
    }
    FileInfo info;
    info.directory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    info.size = info.directory ? 0 : (std::uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    return info;
}

bool InputFile::open(const std::string& path, OsError* error) {
    close();
    // Others may go on reading, writing or renaming the file while it is served.
    HANDLE h = CreateFileW(win::widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return failed(error, GetLastError());
    m_handle = reinterpret_cast<std::uintptr_t>(h);
    return true;
}

bool InputFile::seek(std::uint64_t offset, OsError* error) {
    LARGE_INTEGER to;
    to.QuadPart = LONGLONG(offset);
    if (!SetFilePointerEx(as_handle(m_handle), to, nullptr, FILE_BEGIN)) return failed(error, GetLastError());
    return true;
}

std::optional<std::size_t> InputFile::read_some(void* buf, std::size_t n, OsError* error) {
    DWORD got = 0;
    DWORD want = n > 0x40000000 ? 0x40000000 : DWORD(n);
    if (!ReadFile(as_handle(m_handle), buf, want, &got, nullptr)) {
        failed(error, GetLastError());
        return std::nullopt;
    }
    return std::size_t(got);
}

void InputFile::close() {
    if (m_handle != kInvalid) CloseHandle(as_handle(m_handle));
    m_handle = kInvalid;
}

StagingFile::~StagingFile() {
    if (m_handle != InputFile::kInvalid) CloseHandle(as_handle(m_handle));
    if (!m_kept && !m_path.empty()) remove_file(m_path);
}

bool StagingFile::open(const std::string& folder, const std::string& hidden_prefix, OsError* error) {
    // Windows has no nameless files: a hidden one that the destructor removes unless linked.
    DWORD code = ERROR_FILE_EXISTS;
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::wstring name;
        if (!random_name(win::widen(folder), hidden_prefix, name)) return failed(error, ERROR_GEN_FAILURE);
        HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN,
                               nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            m_handle = reinterpret_cast<std::uintptr_t>(h);
            m_path = win::narrow(name);
            return true;
        }
        code = GetLastError();
        if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) break;
    }
    return failed(error, code);
}

bool StagingFile::write_all(const void* buf, std::size_t n, OsError* error) {
    auto* p = static_cast<const unsigned char*>(buf);
    while (n > 0) {
        DWORD chunk = n > 0x40000000 ? 0x40000000 : DWORD(n), wrote = 0;
        if (!WriteFile(as_handle(m_handle), p, chunk, &wrote, nullptr)) return failed(error, GetLastError());
        p += wrote;
        n -= wrote;
    }
    return true;
}

RenameResult StagingFile::link_as(const std::string& target, OsError* error) {
    // An open file cannot be moved while we hold it without delete sharing; the content is
    // complete here, so the handle goes first.
    if (m_handle != InputFile::kInvalid) {
        if (!FlushFileBuffers(as_handle(m_handle))) {
            failed(error, GetLastError());
            return RenameResult::Failed;
        }
        CloseHandle(as_handle(m_handle));
        m_handle = InputFile::kInvalid;
    }
    RenameResult r = rename_noreplace(m_path, target, error);
    if (r == RenameResult::Renamed) {
        m_kept = true;
        if (!m_moded) SetFileAttributesW(win::widen(target).c_str(), FILE_ATTRIBUTE_NORMAL);
        m_moded = true;
    }
    return r;
}

} // namespace nv::os
