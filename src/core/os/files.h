#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace nv::os {

// Why a call failed: the system's code (errno here, GetLastError() on Windows) and its text.
struct OsError {
    int code = 0;
    std::string text;
};

enum class RenameResult { Renamed, TargetExists, Failed };

// Moves a file or folder to `to` unless something is already there; never replaces it.
// On Failed, `error` (when given) gets the system's reason.
RenameResult rename_noreplace(const std::string& from, const std::string& to, OsError* error = nullptr);

// A new folder only this user can use, under the system's temporary folder, named
// prefix + random letters. nullopt (and the reason in `error`) when it cannot be made.
std::optional<std::string> make_private_temp_dir(const std::string& prefix, OsError* error = nullptr);
// The reason as text alone, for callers that only show it.
inline RenameResult rename_noreplace(const std::string& from, const std::string& to, std::string* error_text) {
    OsError e;
    RenameResult r = rename_noreplace(from, to, &e);
    if (r == RenameResult::Failed && error_text) *error_text = e.text;
    return r;
}
inline std::optional<std::string> make_private_temp_dir(const std::string& prefix, std::string* error_text) {
    OsError e;
    auto made = make_private_temp_dir(prefix, &e);
    if (!made && error_text) *error_text = e.text;
    return made;
}

// A new private folder in the folder `parent`.
std::optional<std::string> make_private_dir_in(const std::string& parent, const std::string& prefix,
                                               OsError* error = nullptr);
// A new empty file only this user can read, in `parent`, named prefix + random letters.
std::optional<std::string> make_private_file_in(const std::string& parent, const std::string& prefix,
                                                OsError* error = nullptr);
// Makes the folder (private) unless it exists; true when it is then a real folder of this user,
// not a link or someone else's.
bool ensure_own_dir(const std::string& path, OsError* error = nullptr);

// Removes one file (not a folder); a missing file counts as removed.
bool remove_file(const std::string& path, OsError* error = nullptr);
// Removes a file or a folder tree, ignoring errors.
void remove_all_quiet(const std::string& path);

// Gives a file the permissions a newly created file would get, after it was made private. Never
// through a link, and only to a regular file of this user (else false).
bool set_usual_file_mode(const std::string& path, OsError* error = nullptr);
// The same for a folder.
bool set_usual_dir_mode(const std::string& path, OsError* error = nullptr);
// The permission bits a newly created file (or folder) gets here: 0666 (0777) less the umask.
unsigned usual_mode(bool folder);
// A regular file of this user is at the path itself (a link there does not count).
bool is_own_file(const std::string& path);

bool is_directory(const std::string& path);
// Something exists at the path.
bool exists(const std::string& path);

struct FileInfo {
    bool directory = false;
    std::uint64_t size = 0;
};
// What is at the path (links followed); nullopt and the reason when it cannot be examined.
std::optional<FileInfo> file_info(const std::string& path, OsError* error = nullptr);

// One file open for reading. Calls answer false (and the reason) when they fail.
class InputFile {
public:
    InputFile() = default;
    ~InputFile() { close(); }
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    bool open(const std::string& path, OsError* error = nullptr);
    bool is_open() const { return m_handle != kInvalid; }
    bool seek(std::uint64_t offset, OsError* error = nullptr);
    // 0 at the end of the file; nullopt on failure.
    std::optional<std::size_t> read_some(void* buf, std::size_t n, OsError* error = nullptr);
    void close();

    static constexpr std::uintptr_t kInvalid = ~std::uintptr_t(0);

private:
    std::uintptr_t m_handle = kInvalid;
};

// A file being written that takes a name only through link_as. Where the system allows it the
// file has no name at all while it grows, so no exit (not even a killed process) leaves part of
// it; elsewhere it is a hidden owner-only file in the folder, removed unless linked.
class StagingFile {
public:
    StagingFile() = default;
    ~StagingFile();
    StagingFile(const StagingFile&) = delete;
    StagingFile& operator=(const StagingFile&) = delete;

    // Starts the file in `folder`; a visible fallback is named hidden_prefix + random letters.
    bool open(const std::string& folder, const std::string& hidden_prefix, OsError* error = nullptr);
    bool write_all(const void* buf, std::size_t n, OsError* error = nullptr);
    // Gives the finished file the mode a new file would get and the name `target`, unless
    // something is there already; after Renamed the file is the user's and is closed.
    RenameResult link_as(const std::string& target, OsError* error = nullptr);
    // The open file (a descriptor on POSIX, a HANDLE on Windows) for writers that take one; it
    // stays this file whatever happens to names in the folder.
    std::uintptr_t handle() const { return m_handle; }
    // Off: always the hidden named form, as where the system has no nameless files.
    static void allow_nameless(bool on) { s_nameless = on; }

private:
    std::uintptr_t m_handle = InputFile::kInvalid;
    std::uintptr_t m_dir = InputFile::kInvalid; // the folder, held while the file is open (POSIX)
    std::string m_path; // empty while the file has no name
    bool m_moded = false;
    bool m_kept = false;
    static inline std::atomic<bool> s_nameless{true};
};

} // namespace nv::os
