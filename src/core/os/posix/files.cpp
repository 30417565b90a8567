#include "os/files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "os/random.h"

namespace nv::os {

namespace {

bool failed(OsError* error, int code) {
    if (error) *error = OsError{code, std::generic_category().message(code)};
    return false;
}

int fd_of(std::uintptr_t h) { return static_cast<int>(h); }

// prefix + 12 random letters; false when the system gave no random bytes.
bool random_name(const std::string& folder, const std::string& prefix, std::string& out) {
    unsigned char bytes[12];
    if (!random_bytes(bytes, sizeof bytes)) return false;
    out = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    out += prefix;
    for (unsigned char b : bytes) out += "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"[b % 62];
    return true;
}

std::string temp_base() {
    const char* t = std::getenv("TMPDIR");
    return t && *t ? std::string(t) : std::string("/tmp");
}

// The mask new files get; umask() cannot be read without setting it, and setting it races with
// other threads, so the kernel's own account is asked first.
mode_t current_umask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) != 0) continue;
        char* end = nullptr;
        unsigned long mask = std::strtoul(line.c_str() + 6, &end, 8);
        if (end != line.c_str() + 6) return static_cast<mode_t>(mask & 0777);
    }
    return 022;
}

std::string fd_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

} // namespace

RenameResult rename_noreplace(const std::string& from, const std::string& to, OsError* error) {
    auto result = [&](int err) {
        if (err == EEXIST) return RenameResult::TargetExists;
        failed(error, err);
        return RenameResult::Failed;
    };
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return RenameResult::Renamed;
    if (errno != EINVAL && errno != ENOSYS) return result(errno);
    // The file system has no atomic form. A hard link never replaces either, for files.
    struct stat st;
    if (::lstat(from.c_str(), &st) != 0) return result(errno);
    if (!S_ISDIR(st.st_mode)) {
        if (::link(from.c_str(), to.c_str()) != 0) return result(errno);
        ::unlink(from.c_str());
        return RenameResult::Renamed;
    }
    // Folders cannot be linked: checked first, so only a name made in between is at risk.
    if (::lstat(to.c_str(), &st) == 0) return RenameResult::TargetExists;
    if (::rename(from.c_str(), to.c_str()) != 0) return result(errno);
    return RenameResult::Renamed;
}

std::optional<std::string> make_private_temp_dir(const std::string& prefix, OsError* error) {
    return make_private_dir_in(temp_base(), prefix, error);
}

std::optional<std::string> make_private_dir_in(const std::string& parent, const std::string& prefix, OsError* error) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::string path;
        if (!random_name(parent, prefix, path)) {
            failed(error, EIO);
            return std::nullopt;
        }
        if (::mkdir(path.c_str(), 0700) == 0) return path;
        if (errno != EEXIST) {
            failed(error, errno);
            return std::nullopt;
        }
    }
    failed(error, EEXIST);
    return std::nullopt;
}

std::optional<std::string> make_private_file_in(const std::string& parent, const std::string& prefix, OsError* error) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::string path;
        if (!random_name(parent, prefix, path)) {
            failed(error, EIO);
            return std::nullopt;
        }
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            ::close(fd);
            return path;
        }
        if (errno != EEXIST) {
            failed(error, errno);
            return std::nullopt;
        }
    }
    failed(error, EEXIST);
    return std::nullopt;
}

bool ensure_own_dir(const std::string& path, OsError* error) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return failed(error, errno);
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return failed(error, errno);
    if (!S_ISDIR(st.st_mode)) return failed(error, ENOTDIR);
    if (st.st_uid != ::getuid()) return failed(error, EPERM);
    return true;
}

bool remove_file(const std::string& path, OsError* error) {
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) return true;
    return failed(error, errno);
}

void remove_all_quiet(const std::string& path) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

namespace {

// Through a descriptor opened without following a link, and only on a file or folder of ours:
// a link or a stranger's file planted under the name is never changed.
bool set_own_mode(const std::string& path, bool folder, OsError* error) {
    const int fd = ::open(path.c_str(), (folder ? O_RDONLY | O_DIRECTORY : O_RDONLY | O_NONBLOCK) | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return failed(error, errno);
    struct stat st;
    int err = 0;
    if (::fstat(fd, &st) != 0) err = errno;
    else if ((folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) || st.st_uid != ::geteuid()) err = EEXIST;
    else if (::fchmod(fd, (folder ? 0777 : 0666) & ~current_umask()) != 0) err = errno;
    ::close(fd);
    return err ? failed(error, err) : true;
}

} // namespace

unsigned usual_mode(bool folder) { return (folder ? 0777u : 0666u) & ~static_cast<unsigned>(current_umask()); }

bool set_usual_file_mode(const std::string& path, OsError* error) { return set_own_mode(path, false, error); }

bool set_usual_dir_mode(const std::string& path, OsError* error) { return set_own_mode(path, true, error); }

bool is_own_file(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
}

bool is_directory(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

std::optional<FileInfo> file_info(const std::string& path, OsError* error) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        failed(error, errno);
        return std::nullopt;
    }
    return FileInfo{S_ISDIR(st.st_mode), static_cast<std::uint64_t>(st.st_size)};
}

bool InputFile::open(const std::string& path, OsError* error) {
    close();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return failed(error, errno);
    m_handle = static_cast<std::uintptr_t>(fd);
    return true;
}

bool InputFile::seek(std::uint64_t offset, OsError* error) {
    if (::lseek(fd_of(m_handle), static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(-1))
        return failed(error, errno);
    return true;
}

std::optional<std::size_t> InputFile::read_some(void* buf, std::size_t n, OsError* error) {
    for (;;) {
        ssize_t r = ::read(fd_of(m_handle), buf, n);
        if (r >= 0) return static_cast<std::size_t>(r);
        if (errno != EINTR) {
            failed(error, errno);
            return std::nullopt;
        }
    }
}

void InputFile::close() {
    if (m_handle != kInvalid) ::close(fd_of(m_handle));
    m_handle = kInvalid;
}

namespace {

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Where the descriptor's file is named now, as the kernel tracks it through renames; "" when it
// has no name or /proc cannot tell.
std::string current_path(int fd) {
    char buf[4096];
    const ssize_t n = ::readlink(fd_path(fd).c_str(), buf, sizeof buf);
    if (n <= 0 || n >= static_cast<ssize_t>(sizeof buf) || buf[0] != '/') return {};
    return std::string(buf, static_cast<std::size_t>(n));
}

// Removes the name the descriptor's file has now, wherever someone moved it, if it still is
// that file; never the name `keep`.
void unlink_current_name(int fd, const std::string& keep) {
    const std::string now = current_path(fd);
    struct stat mine, there;
    if (now.empty() || now == keep || ::fstat(fd, &mine) != 0) return;
    if (::lstat(now.c_str(), &there) == 0 && same_file(mine, there)) ::unlink(now.c_str());
}

} // namespace

StagingFile::~StagingFile() {
    if (m_handle != InputFile::kInvalid) {
        // Named and not kept: our name goes, and whatever was put in its place under it.
        if (!m_kept && !m_path.empty()) {
            unlink_current_name(fd_of(m_handle), {});
            ::unlinkat(fd_of(m_dir), m_path.c_str(), 0);
        }
        ::close(fd_of(m_handle));
    }
    if (m_dir != InputFile::kInvalid) ::close(fd_of(m_dir));
}

bool StagingFile::open(const std::string& folder, const std::string& hidden_prefix, OsError* error) {
    // The folder is held, so the file and its name later land in the one folder opened here.
    const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return failed(error, errno);
    m_dir = static_cast<std::uintptr_t>(dir);
    // A nameless file needs /proc to be given a name later.
    if (s_nameless && ::access("/proc/self/fd", X_OK) == 0) {
        int fd = ::openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        if (fd >= 0) {
            m_handle = static_cast<std::uintptr_t>(fd);
            return true;
        }
    }
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::string name;
        if (!random_name("", hidden_prefix, name)) return failed(error, EIO);
        int fd = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            m_handle = static_cast<std::uintptr_t>(fd);
            m_path = name;
            return true;
        }
        if (errno != EEXIST) return failed(error, errno);
    }
    return failed(error, EEXIST);
}

bool StagingFile::write_all(const void* buf, std::size_t n, OsError* error) {
    auto* p = static_cast<const unsigned char*>(buf);
    while (n > 0) {
        ssize_t w = ::write(fd_of(m_handle), p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return failed(error, errno);
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

namespace {

// Without /proc the named file can only be moved by name: only when the name still is our file,
// and a swap in between is undone.
RenameResult move_own_name(int fd, int dir, const std::string& name, const std::string& target, OsError* error) {
    struct stat mine, there;
    if (::fstat(fd, &mine) != 0 || ::fstatat(dir, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0 ||
        !same_file(mine, there)) {
        failed(error, ELOOP);
        return RenameResult::Failed;
    }
    if (::renameat2(dir, name.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
        if (errno == EEXIST) return RenameResult::TargetExists;
        if (errno != EINVAL && errno != ENOSYS) {
            failed(error, errno);
            return RenameResult::Failed;
        }
        if (::linkat(dir, name.c_str(), AT_FDCWD, target.c_str(), 0) != 0) {
            if (errno == EEXIST) return RenameResult::TargetExists;
            failed(error, errno);
            return RenameResult::Failed;
        }
    }
    if (::lstat(target.c_str(), &there) != 0 || !same_file(mine, there)) {
        ::unlink(target.c_str());
        failed(error, ELOOP);
        return RenameResult::Failed;
    }
    return RenameResult::Renamed;
}

} // namespace

RenameResult StagingFile::link_as(const std::string& target, OsError* error) {
    const int fd = fd_of(m_handle);
    // Owner-only while incomplete; the finished file gets the mode any new file would.
    if (!m_moded) {
        if (::fchmod(fd, 0666 & ~current_umask()) != 0) {
            failed(error, errno);
            return RenameResult::Failed;
        }
        m_moded = true;
    }
    // The name goes to this very file through its descriptor: what happened meanwhile to the
    // staging name (moved away, a link put there) changes nothing.
    RenameResult r;
    if (::linkat(AT_FDCWD, fd_path(fd).c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        r = RenameResult::Renamed;
    } else if (errno == EEXIST) {
        r = RenameResult::TargetExists;
    } else if (errno == ENOENT && !m_path.empty() && ::access("/proc/self/fd", X_OK) != 0) {
        r = move_own_name(fd, fd_of(m_dir), m_path, target, error);
    } else {
        failed(error, errno);
        r = RenameResult::Failed;
    }
    if (r == RenameResult::Renamed) {
        if (!m_path.empty()) {
            char real[PATH_MAX];
            unlink_current_name(fd, ::realpath(target.c_str(), real) ? std::string(real) : target);
            ::unlinkat(fd_of(m_dir), m_path.c_str(), 0);
        }
        m_kept = true;
        ::close(fd);
        m_handle = InputFile::kInvalid;
    }
    return r;
}

} // namespace nv::os
