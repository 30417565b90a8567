/*
 * Keeps the tools' intermediate files in private work folders and brings their results to a target
 * name only at commit. WorkFolder makes a folder only its owner can enter, under the user's cache
 * when that folder passes its checks and in a temporary place otherwise. It holds the folder by
 * descriptor, works on names through that descriptor, and its destructor empties and removes it.
 * OutputFile opens a file in the target's folder and links it to the target name at commit,
 * refusing a name that exists. Staged and HelperOutput give a writer a path inside a WorkFolder;
 * their commit copies a file through commit_copy, or a folder tree into a SiblingFolder renamed
 * onto the target.
 */
#include "staging.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "names.h"
#include "os/random.h"
#include "sys_error.h"

namespace nv::office {

namespace fs = std::filesystem;

namespace {

// Turns an os helper's error code into a SysError; it never returns.
[[noreturn]] void fail(const os::OsError& e) { throw SysError::from_errno(e.code); }

// Owns one descriptor and closes it when it goes; code that closes the descriptor itself sets fd
// to -1 first so it is not closed twice.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd()
    {
        if (fd >= 0) ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Made if missing; true when it then is a folder of ours that only we can enter, as opened
// without following a link at its last step.
bool own_private_dir(const std::string& path)
{
    // An existing entry is accepted here and judged below: opening with O_NOFOLLOW fails on a
    // link, and the owner must be the effective user.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    Fd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (fd.fd < 0 || ::fstat(fd.fd, &st) != 0 || st.st_uid != ::geteuid()) return false;
    return (st.st_mode & 077) == 0 || ::fchmod(fd.fd, 0700) == 0;
}

// <cache>/nookvale/staging, when the cache folder is ours and closed to others; "" otherwise.
std::string cache_work_root()
{
    std::string cache;
    // Only absolute settings count: a relative XDG_CACHE_HOME falls through to HOME, and with
    // neither set there is no cache root.
    if (const char* x = std::getenv("XDG_CACHE_HOME"); x && *x == '/') cache = x;
    else if (const char* h = std::getenv("HOME"); h && *h == '/') cache = std::string(h) + "/.cache";
    else return {};
    ::mkdir(cache.c_str(), 0700);
    struct stat st;
    // stat follows a link here, so a cache reached through a link is accepted as long as its
    // folder is ours and not writable by group or others.
    if (::stat(cache.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 022))
        return {};
    const std::string root = cache + "/nookvale";
    if (!own_private_dir(root) || !own_private_dir(root + "/staging")) return {};
    return root + "/staging";
}

// Throw SysError.
void write_fd(int out, const char* data, size_t size)
{
    // Short writes continue from where they stopped and EINTR is retried; any other error throws,
    // leaving the descriptor to the caller.
    for (size_t at = 0; at < size;) {
        const ssize_t w = ::write(out, data + at, size - at);
        if (w < 0) {
            if (errno == EINTR) continue;
            throw SysError::from_errno();
        }
        at += static_cast<size_t>(w);
    }
}

void copy_fd(int in, int out)
{
    std::vector<char> buf(1 << 20);
    for (;;) {
        const ssize_t n = ::read(in, buf.data(), buf.size());
        if (n == 0) return;
        if (n < 0) {
            if (errno == EINTR) continue;
            throw SysError::from_errno();
        }
        write_fd(out, buf.data(), static_cast<size_t>(n));
    }
}

// The whole of an open file; closes it. Throws SysError.
std::string read_fd(int fd)
{
    std::string data;
    struct stat st;
    // The size is only a reserve hint: reading goes on to end of file, so a file that grows is
    // still read whole.
    if (::fstat(fd, &st) == 0 && st.st_size > 0) data.reserve(static_cast<size_t>(st.st_size));
    char buf[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            throw SysError::from_errno(err);
        }
        data.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return data;
}

// The names in a folder held by descriptor.
std::vector<std::string> names_in(int dir)
{
    std::vector<std::string> names;
    // closedir closes the descriptor it was given, so a duplicate is handed over and the caller
    // keeps dir. rewinddir is needed because the duplicate shares the read position, which an
    // earlier listing leaves at the end.
    const int copy = ::dup(dir);
    if (copy < 0) throw SysError::from_errno();
    DIR* d = ::fdopendir(copy);
    if (!d) {
        const int err = errno;
        ::close(copy);
        throw SysError::from_errno(err);
    }
    ::rewinddir(d);
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(d);
    return names;
}

// A folder that cannot be listed counts as not empty, which makes the caller's check fail.
bool is_empty(int dir)
{
    try {
        return names_in(dir).empty();
    } catch (const SysError&) {
        return false;
    }
}

// Everything inside the folder, through descriptors only; errors are ignored.
void empty_dir(int dir)
{
    std::vector<std::string> names;
    try {
        names = names_in(dir);
    } catch (const SysError&) {
        return;
    }
    for (const auto& name : names) {
        // Unlinking without AT_REMOVEDIR removes a file or a link but fails on a folder. Only then
        // is the name opened as a folder, emptied by recursion and removed; a name that still
        // cannot be opened is skipped.
        if (::unlinkat(dir, name.c_str(), 0) == 0) continue;
        Fd sub(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (sub.fd < 0) continue;
        empty_dir(sub.fd);
        ::unlinkat(dir, name.c_str(), AT_REMOVEDIR);
    }
}

// Regular files and folders of `from` into the empty folder `to`, with the modes new ones get;
// links and anything else are left out.
void copy_tree(int from, int to)
{
    // fstatat without following links sees a link as a link, so it matches neither branch below
    // and is not copied.
    for (const auto& name : names_in(from)) {
        struct stat st;
        if (::fstatat(from, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) throw SysError::from_errno();
        if (S_ISREG(st.st_mode)) {
            Fd in(::openat(from, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
            if (in.fd < 0) throw SysError::from_errno();
            Fd out(::openat(to, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
            if (out.fd < 0) throw SysError::from_errno();
            copy_fd(in.fd, out.fd);
            // The close result is checked because a write error may only show there; fd is set to
            // -1 so Fd does not close it again.
            if (::close(out.fd) != 0) {
                out.fd = -1;
                throw SysError::from_errno();
            }
            out.fd = -1;
        } else if (S_ISDIR(st.st_mode)) {
            if (::mkdirat(to, name.c_str(), 0777) != 0) throw SysError::from_errno();
            Fd in(::openat(from, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            Fd out(::openat(to, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (in.fd < 0 || out.fd < 0) throw SysError::from_errno();
            copy_tree(in.fd, out.fd);
        }
    }
}

std::string base_of(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A new hidden folder beside the target, held by descriptor from its creation on. Whatever
// someone does to its name meanwhile, files go into this folder; it takes the target's name only
// when that name still leads to it, and it goes (from wherever it was moved) unless committed.
class SiblingFolder {
public:
    // Up to 16 random names are tried in the target's folder. Only a name already taken (EEXIST)
    // moves on to the next one; any other mkdirat error throws.
    explicit SiblingFolder(const std::string& target) : m_base(base_of(target))
    {
        std::string folder = folder_of(target);
        m_parent = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (m_parent < 0) throw SysError::from_errno();
        for (int attempt = 0; attempt < 16 && m_fd < 0; ++attempt) {
            unsigned char bytes[12];
            if (!os::random_bytes(bytes, sizeof bytes)) {
                ::close(m_parent);
                throw SysError::from_errno(EIO);
            }
            std::string name = ".nookvale-";
            for (unsigned char b : bytes) name += "0123456789abcdefghijklmnopqrstuvwxyz"[b % 36];
            if (::mkdirat(m_parent, name.c_str(), 0700) != 0) {
                if (errno == EEXIST) continue;
                const int err = errno;
                ::close(m_parent);
                throw SysError::from_errno(err);
            }
            m_name = name;
            m_fd = ::openat(m_parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            struct stat st;
            // What we opened is the folder just made: ours, private and empty. If someone moved it
            // before it was opened, it stays where they put it: empty and closed to them.
            if (m_fd < 0 || ::fstat(m_fd, &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 077) ||
                !is_empty(m_fd)) {
                if (m_fd >= 0) ::close(m_fd);
                m_fd = -1;
                // Removes whatever is at the name now, a file or an empty folder, without
                // following it.
                if (::unlinkat(m_parent, m_name.c_str(), 0) != 0) ::unlinkat(m_parent, m_name.c_str(), AT_REMOVEDIR);
                ::close(m_parent);
                throw SysError::from_errno(ELOOP);
            }
        }
        if (m_fd < 0) {
            ::close(m_parent);
            throw SysError::from_errno(EEXIST);
        }
    }
    ~SiblingFolder()
    {
        // An uncommitted folder is emptied and removed; a committed one now bears the target's
        // name and is kept.
        if (m_fd >= 0 && !m_committed) remove();
        if (m_fd >= 0) ::close(m_fd);
        ::close(m_parent);
    }
    SiblingFolder(const SiblingFolder&) = delete;
    SiblingFolder& operator=(const SiblingFolder&) = delete;

    int fd() const { return m_fd; }

    void commit()
    {
        if (::fchmod(m_fd, os::usual_mode(true)) != 0) throw SysError::from_errno();
        struct stat mine, there;
        if (::fstat(m_fd, &mine) != 0) throw SysError::from_errno();
        // Our hidden name must still lead to the folder we hold, compared by device and inode;
        // otherwise the rename below would move something else.
        if (::fstatat(m_parent, m_name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0 || !same_file(mine, there))
            throw SysError::from_errno(ELOOP);
        if (::renameat2(m_parent, m_name.c_str(), m_parent, m_base.c_str(), RENAME_NOREPLACE) != 0) {
            // EINVAL and ENOSYS are taken as RENAME_NOREPLACE not being available; other errors,
            // such as EEXIST for an existing target, throw.
            if (errno != EINVAL && errno != ENOSYS) throw SysError::from_errno();
            // No atomic form on this file system: checked first, so only a name made in between is at risk.
            if (::fstatat(m_parent, m_base.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0) throw SysError::from_errno(EEXIST);
            if (::renameat(m_parent, m_name.c_str(), m_parent, m_base.c_str()) != 0) throw SysError::from_errno();
        }
        if (::fstatat(m_parent, m_base.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0 || !same_file(mine, there)) {
            // Swapped between the check and the move: what got the name goes back under ours.
            ::renameat2(m_parent, m_base.c_str(), m_parent, m_name.c_str(), RENAME_NOREPLACE);
            throw SysError::from_errno(ELOOP);
        }
        m_committed = true;
    }

private:
    void remove()
    {
        empty_dir(m_fd);
        // Our folder may have been moved: its name is found through its descriptor.
        char buf[4096];
        const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(m_fd)).c_str(), buf, sizeof buf);
        if (n > 0 && n < static_cast<ssize_t>(sizeof buf) && buf[0] == '/') {
            const std::string now(buf, static_cast<size_t>(n));
            Fd again(::open(now.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            struct stat mine, there;
            // rmdir runs only when the path reached now is the same folder, by device and inode,
            // as the one held.
            if (again.fd >= 0 && ::fstat(m_fd, &mine) == 0 && ::fstat(again.fd, &there) == 0 && same_file(mine, there))
                ::rmdir(now.c_str());
        }
        // Whatever took our name is not the user's: only a name we made is touched.
        if (::unlinkat(m_parent, m_name.c_str(), 0) != 0) ::unlinkat(m_parent, m_name.c_str(), AT_REMOVEDIR);
    }

    // m_base is the target's last path part and m_name the hidden name made here, both in the
    // folder held by m_parent; m_fd holds the new folder itself.
    std::string m_base;
    std::string m_name;
    int m_parent = -1;
    int m_fd = -1;
    bool m_committed = false;
};

} // namespace

WorkFolder::WorkFolder()
{
    os::OsError e;
    // An empty root means the cache could not be used, so a private temporary folder is made
    // instead.
    const std::string root = cache_work_root();
    auto made = root.empty() ? os::make_private_temp_dir("nookvale-work-", &e) : os::make_private_dir_in(root, "work-", &e);
    if (!made) fail(e);
    m_path = *made;
    // Reopened without following a link and checked for our ownership, so every later openat works
    // inside a folder of ours.
    m_fd = ::open(m_path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (m_fd < 0 || ::fstat(m_fd, &st) != 0 || st.st_uid != ::geteuid()) {
        const int err = m_fd < 0 ? errno : ELOOP;
        remove_all_quiet(m_path);
        if (m_fd >= 0) ::close(m_fd);
        throw SysError::from_errno(err);
    }
}

WorkFolder::~WorkFolder()
{
    empty_dir(m_fd);
    ::close(m_fd);
    ::rmdir(m_path.c_str());
}

int WorkFolder::open_file(const std::string& name) const
{
    // O_NONBLOCK keeps the open from waiting when the name is a FIFO with no writer; such a file
    // then fails the regular-file test below.
    const int fd = ::openat(m_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        errno = ELOOP;
        return -1;
    }
    // Reading blocks normally from here on.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

void WorkFolder::write_new(const std::string& name, std::string_view bytes) const
{
    // O_EXCL makes an existing name fail with EEXIST, so a file is never written over; on a write
    // error the file is closed before rethrowing.
    const int fd = ::openat(m_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) throw SysError::from_errno();
    try {
        write_fd(fd, bytes.data(), bytes.size());
    } catch (...) {
        ::close(fd);
        throw;
    }
    if (::close(fd) != 0) throw SysError::from_errno();
}

std::optional<std::string> WorkFolder::read(const std::string& name) const
{
    const int fd = open_file(name);
    if (fd < 0) return std::nullopt;
    return read_fd(fd);
}

OutputFile::OutputFile(std::string target) : m_target(std::move(target))
{
    std::string folder = folder_of(m_target);
    if (folder.empty()) folder = ".";
    os::OsError e;
    if (!m_file.open(folder, ".nookvale-", &e)) fail(e);
}

// A path naming the open file itself rather than any name in the folder, valid only while this
// object holds the file.
std::string OutputFile::path() const { return "/proc/self/fd/" + std::to_string(fd()); }

void OutputFile::write_all(std::string_view bytes)
{
    os::OsError e;
    if (!m_file.write_all(bytes.data(), bytes.size(), &e)) fail(e);
}

void OutputFile::copy_from(int fd) { copy_fd(fd, this->fd()); }

void OutputFile::commit()
{
    os::OsError e;
    // link_as gives the file its target name; an existing target becomes EEXIST, and any other
    // failure becomes the code it reports.
    switch (m_file.link_as(m_target, &e)) {
    case os::RenameResult::Renamed: return;
    case os::RenameResult::TargetExists: throw SysError::from_errno(EEXIST);
    case os::RenameResult::Failed: fail(e);
    }
}

Staged::Staged(std::string target, Kind kind) : m_target(std::move(target)), m_kind(kind)
{
    // The writer may care about the extension; the name is ours.
    const std::string ext = ext_lower(m_target);
    // Example: a target "report.pdf" gives "out.pdf" when ext_lower yields "pdf"; a folder, or a
    // file without an extension, is just "out".
    m_name = kind == Kind::File && !ext.empty() ? "out." + ext : "out";
    m_temp = join_path(m_work.path(), m_name);
    const int made = kind == Kind::File
                         ? ::openat(m_work.fd(), m_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)
                         : ::mkdirat(m_work.fd(), m_name.c_str(), 0700);
    if (made < 0) throw SysError::from_errno();
    if (kind == Kind::File) ::close(made);
}

void Staged::commit()
{
    if (m_kind == Kind::File) {
        commit_copy(m_work, m_name, m_target);
        return;
    }
    // A folder result is copied into a hidden sibling of the target, which takes the target's name
    // only if nothing has it; if any step throws, the sibling's destructor removes it.
    Fd from(::openat(m_work.fd(), m_name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (from.fd < 0) throw SysError::from_errno();
    SiblingFolder to(m_target);
    copy_tree(from.fd, to.fd());
    to.commit();
}

HelperOutput::HelperOutput(std::string target) : m_target(std::move(target))
{
    // The program may care about the extension (Word does); the name is ours.
    const std::string ext = ext_lower(m_target);
    // No file is made here: the program creates it, and written() tells whether it did.
    m_name = ext.empty() ? "out" : "out." + ext;
    m_path = join_path(m_work.path(), m_name);
}

bool HelperOutput::written() const
{
    Fd fd(m_work.open_file(m_name));
    return fd.fd >= 0;
}

void HelperOutput::commit() { commit_copy(m_work, m_name, m_target); }

void commit_copy(const WorkFolder& work, const std::string& name, const std::string& target)
{
    // The work file is copied, not moved, into an OutputFile in the target's folder, which gets
    // the target name only on commit; a target that already exists makes commit throw.
    Fd in(work.open_file(name));
    if (in.fd < 0) throw SysError::from_errno();
    OutputFile out(target);
    out.copy_from(in.fd);
    out.commit();
}

void write_file_staged(const std::string& target, std::string_view bytes)
{
    OutputFile out(target);
    out.write_all(bytes);
    out.commit();
}

std::string read_file(const std::string& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw SysError::from_errno();
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        throw SysError::from_errno(EISDIR);
    }
    return read_fd(fd);
}

unsigned long long size_of(const std::string& path)
{
    std::error_code ec;
    // An OutputFile's path is a link to the file itself.
    auto st = path.rfind("/proc/self/fd/", 0) == 0 ? fs::status(path, ec) : fs::symlink_status(path, ec);
    if (ec) return 0;
    if (fs::is_regular_file(st)) {
        auto n = fs::file_size(path, ec);
        return ec ? 0 : n;
    }
    // Folders are summed file by file, recursively; an error while listing ends the sum with what
    // was counted so far.
    if (!fs::is_directory(st)) return 0;
    unsigned long long total = 0;
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec))
        total += size_of(it->path().string());
    return total;
}

void remove_all_quiet(const std::string& path) { os::remove_all_quiet(path); }

} // namespace nv::office
