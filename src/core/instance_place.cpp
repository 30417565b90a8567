/*
 * Decides where one running program keeps its lock and socket, and whether a folder belongs to
 * this user alone. `look` gathers lstat facts and `judge` turns them into a verdict.
 * `make_private` creates or narrows a folder until that verdict is Private. `Lock::take` holds an
 * exclusive flock on the lock file, and `write_note` records the holder's pid, host and socket. A
 * later start reads that note with `Lock::read`, and `stuck_text` words the result. Without POSIX,
 * the lock, the note and the checks on rights all report failure or nothing.
 */
#include "instance_place.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "log_file.h"
#include "os/files.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace nv::instance {

namespace {

// Name prefix of the fallback folders made for a socket.
constexpr const char* kFallbackPrefix = "nookvale-";

std::string mode_text(std::uint32_t mode) {
    char buf[8];
    // Keeps the permission, setuid/setgid and sticky bits as four octal digits; a directory mode
    // of 040755 prints "0755".
    std::snprintf(buf, sizeof buf, "%04o", unsigned(mode & 07777));
    return buf;
}

#ifndef _WIN32
std::uint32_t my_uid() { return std::uint32_t(::geteuid()); }
#else
// Here `look` also leaves uid at 0, so the owner check always passes.
std::uint32_t my_uid() { return 0; }
#endif

} // namespace

// Each check assumes the earlier ones passed; a link to a private folder is NotAFolder because
// lstat reports the link.
DirVerdict judge(const DirFacts& f, std::uint32_t me) {
    if (!f.exists) return DirVerdict::Missing;
    if (!f.directory) return DirVerdict::NotAFolder;
    if (f.uid != me) return DirVerdict::Foreign;
    // Any group or other bit makes it Open; 0750 is Open, 0700 is Private.
    if (f.mode & 077) return DirVerdict::Open;
    return DirVerdict::Private;
}

DirFacts look(const std::string& path) {
    DirFacts f;
#ifndef _WIN32
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
        // only a path that is not there counts as missing; anything unreadable is no folder of ours
        f.exists = errno != ENOENT;
        return f;
    }
    f.exists = true;
    f.directory = S_ISDIR(st.st_mode);
    f.uid = std::uint32_t(st.st_uid);
    f.mode = std::uint32_t(st.st_mode & 07777);
#else
    std::error_code ec;
    f.exists = std::filesystem::exists(path, ec);
    // uid and mode stay 0 here, so any real folder judges Private.
    f.directory = std::filesystem::is_directory(path, ec) && !std::filesystem::is_symlink(path, ec);
#endif
    return f;
}

bool is_private(const std::string& path) { return judge(look(path), my_uid()) == DirVerdict::Private; }

std::optional<std::string> make_private(const std::string& path) {
#ifndef _WIN32
    // On EEXIST nothing is made; whatever is there is judged below.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        int e = errno;
        // a missing parent (a new data folder) is made with the usual rights first
        auto parent = std::filesystem::path(path).parent_path().string();
        // The parent is made and mkdir is tried once more; the message reports the first errno.
        if (e != ENOENT || !make_dirs(parent) || (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST))
            return "建不了文件夹 " + path + "：" + std::strerror(e);
    }
    DirFacts f = look(path);
    switch (judge(f, my_uid())) {
    case DirVerdict::Private: return std::nullopt;
    case DirVerdict::Missing:
    case DirVerdict::NotAFolder: return path + " 不是文件夹";
    case DirVerdict::Foreign: return path + " 属于别的用户（uid " + std::to_string(f.uid) + "）";
    case DirVerdict::Open: break;
    }
    // ours, but open to others: narrowed through a descriptor that is surely this folder
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return path + " 打不开：" + std::strerror(errno);
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && std::uint32_t(st.st_uid) == my_uid() &&
              ::fchmod(fd, 0700) == 0;
    ::close(fd);
    // Checked again by path; the message shows the mode seen before narrowing.
    if (!ok || judge(look(path), my_uid()) != DirVerdict::Private)
        return path + " 别的用户也能进（" + mode_text(f.mode) + "），改不了";
    return std::nullopt;
#else
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (!std::filesystem::is_directory(path, ec)) return "建不了文件夹 " + path;
    return std::nullopt;
#endif
}

std::string folder_of(const std::string& data_dir) { return data_dir + "/instance"; }

std::optional<std::string> socket_path(const std::string& folder, const std::optional<std::string>& runtime_dir,
                                       std::string* why) {
    std::string here = folder + "/sock";
    // A folder of 102 characters plus "/sock" is 107 and fits; 103 does not.
    if (here.size() <= kMaxSocketPath) return here;
    std::optional<std::string> made;
    os::OsError e;
    // The runtime folder is used only when it is this user's private folder; otherwise the
    // temporary folder is used.
    if (runtime_dir && !runtime_dir->empty() && is_private(*runtime_dir))
        made = os::make_private_dir_in(*runtime_dir, kFallbackPrefix, &e);
    if (!made) made = os::make_private_temp_dir(kFallbackPrefix, &e);
    if (!made || (*made + "/sock").size() > kMaxSocketPath) {
        if (why) *why = made ? "临时文件夹的路径太长" : "建不了放套接字的文件夹：" + e.text;
        // A folder that was made but whose socket path is still too long is removed again.
        if (made) os::remove_all_quiet(*made);
        return std::nullopt;
    }
    return *made + "/sock";
}

std::string note_text(const Holder& h) {
    return std::to_string(h.pid) + "\n" + h.host + "\n" + h.socket + "\n";
}

// Needs three lines, each ending in '\n'; a note cut off mid-write lacks one and gives nullopt,
// and text after the third line is ignored.
std::optional<Holder> read_note(std::string_view text) {
    Holder h;
    std::string_view lines[3];
    for (auto& l : lines) {
        auto end = text.find('\n');
        if (end == std::string_view::npos) return std::nullopt;
        l = text.substr(0, end);
        text.remove_prefix(end + 1);
    }
    // Only digits, at most 18, reach std::stol, so no sign, space or empty text gets there.
    if (lines[0].empty() || lines[0].size() > 18) return std::nullopt;
    for (char c : lines[0])
        if (c < '0' || c > '9') return std::nullopt;
    h.pid = std::stol(std::string(lines[0]));
    h.host = std::string(lines[1]);
    h.socket = std::string(lines[2]);
    // pid 0 is refused and the socket path must be absolute.
    if (h.pid <= 0 || h.socket.empty() || h.socket[0] != '/') return std::nullopt;
    return h;
}

std::string host_name() {
#ifndef _WIN32
    char buf[256] = {};
    // The zeroed buffer and size-1 keep a closing zero even when the name is truncated.
    if (::gethostname(buf, sizeof buf - 1) != 0) return {};
    return buf;
#else
    return {};
#endif
}

Lock::~Lock() {
#ifndef _WIN32
    if (m_fd >= 0) ::close(m_fd);
#endif
}

Lock::Result Lock::take(const std::string& path, std::string* why) {
#ifndef _WIN32
    // A link at the path fails the open; 0600 applies only when the file is created.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (why) *why = "打不开 " + path + "：" + std::strerror(errno);
        return Result::Failed;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || std::uint32_t(st.st_uid) != my_uid()) {
        ::close(fd);
        if (why) *why = path + " 不是这个用户的文件";
        return Result::Failed;
    }
    // LOCK_NB never waits: EWOULDBLOCK means another process holds the lock.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        // The descriptor stays open, and so does the lock, until the destructor closes it.
        m_fd = fd;
        return Result::Taken;
    }
    int e = errno;
    ::close(fd);
    if (e == EWOULDBLOCK) return Result::Held;
    if (why) *why = "锁不上 " + path + "：" + std::strerror(e);
    return Result::Failed;
#else
    (void)path;
    if (why) *why = "这个系统上不用锁文件";
    return Result::Failed;
#endif
}

bool Lock::write_note(const Holder& h) {
#ifndef _WIN32
    if (m_fd < 0) return false;
    std::string text = note_text(h);
    // Truncated first so a shorter note leaves no tail of an older one; a reader in between sees
    // an empty or partial note, which `read_note` refuses.
    if (::ftruncate(m_fd, 0) != 0) return false;
    return ::pwrite(m_fd, text.data(), text.size(), 0) == ssize_t(text.size());
#else
    (void)h;
    return false;
#endif
}

std::optional<Holder> Lock::read(const std::string& path) {
#ifndef _WIN32
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    char buf[4096];
    // One read of at most 4096 bytes; a note whose third newline lies beyond that is refused.
    ssize_t n = ::read(fd, buf, sizeof buf);
    ::close(fd);
    if (n <= 0) return std::nullopt;
    return read_note(std::string_view(buf, std::size_t(n)));
#else
    (void)path;
    return std::nullopt;
#endif
}

std::string stuck_text(const Holder& h, const std::string& my_host, int waited) {
    std::string pid = std::to_string(h.pid);
    // Another machine is named only when both host names are known and differ.
    if (!h.host.empty() && !my_host.empty() && h.host != my_host)
        return "这个数据文件夹正被 " + h.host + " 上的 Nookvale（进程 " + pid +
               "）使用；同一个数据文件夹一次只能给一个 Nookvale 用";
    return "已经有一个 Nookvale 在运行（进程 " + pid + "），但它 " + std::to_string(waited) +
           " 秒没有回应。等它缓过来再打开，或者先结束它（kill " + pid + "）";
}

} // namespace nv::instance
