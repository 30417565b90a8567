#include "staging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "names.h"
#include "os/files.h"
#include "sys_error.h"

namespace nv::office {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const os::OsError& e) { throw SysError::from_errno(e.code); }

void move_or_throw(const std::string& from, const std::string& to)
{
    os::OsError e;
    switch (os::rename_noreplace(from, to, &e)) {
    case os::RenameResult::Renamed: return;
    case os::RenameResult::TargetExists: throw SysError::from_errno(EEXIST);
    case os::RenameResult::Failed: fail(e);
    }
}

} // namespace

Staged::Staged(std::string target, Kind kind) : m_target(std::move(target)), m_kind(kind)
{
    std::string folder = folder_of(m_target);
    if (folder.empty()) folder = ".";
    os::OsError e;
    auto temp = kind == Kind::File ? os::make_private_file_in(folder, ".nookvale-", &e)
                                   : os::make_private_dir_in(folder, ".nookvale-", &e);
    if (!temp) fail(e);
    m_temp = *temp;
}

Staged::~Staged()
{
    if (!m_committed) remove_all_quiet(m_temp);
}

void Staged::commit()
{
    // The temporary was made private; the output gets the modes a normal create would.
    os::OsError e;
    if (!(m_kind == Kind::File ? os::set_usual_file_mode(m_temp, &e) : os::set_usual_dir_mode(m_temp, &e))) fail(e);
    move_or_throw(m_temp, m_target);
    m_committed = true;
}

HelperOutput::HelperOutput(std::string target) : m_target(std::move(target))
{
    std::string folder = folder_of(m_target);
    if (folder.empty()) folder = ".";
    os::OsError e;
    auto made = os::make_private_dir_in(folder, ".nookvale-", &e);
    if (!made) fail(e);
    m_folder = *made;
    // The program may care about the extension (Word does); the name is ours.
    const std::string ext = ext_lower(m_target);
    m_path = m_folder + "/out" + (ext.empty() ? "" : "." + ext);
}

HelperOutput::~HelperOutput() { remove_all_quiet(m_folder); }

bool HelperOutput::written() const { return os::is_own_file(m_path); }

void HelperOutput::commit()
{
    // Nobody else can create names in the folder, so the file checked here is the one moved.
    os::OsError e;
    if (!os::set_usual_file_mode(m_path, &e)) fail(e);
    move_or_throw(m_path, m_target);
}

void move_noreplace(const std::string& from, const std::string& to) { move_or_throw(from, to); }

void write_file_staged(const std::string& target, std::string_view bytes)
{
    Staged staged(target);
    int fd = ::open(staged.temp().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) throw SysError::from_errno();
    size_t at = 0;
    while (at < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            throw SysError::from_errno(err);
        }
        at += static_cast<size_t>(n);
    }
    if (::close(fd) != 0) throw SysError::from_errno();
    staged.commit();
}

std::string read_file(const std::string& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw SysError::from_errno();
    std::string data;
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        throw SysError::from_errno(EISDIR);
    }
    if (st.st_size > 0) data.reserve(static_cast<size_t>(st.st_size));
    char buf[1 << 16];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            throw SysError::from_errno(err);
        }
        data.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return data;
}

unsigned long long size_of(const std::string& path)
{
    std::error_code ec;
    auto st = fs::symlink_status(path, ec);
    if (ec) return 0;
    if (fs::is_regular_file(st)) {
        auto n = fs::file_size(path, ec);
        return ec ? 0 : n;
    }
    if (!fs::is_directory(st)) return 0;
    unsigned long long total = 0;
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec))
        total += size_of(it->path().string());
    return total;
}

void remove_all_quiet(const std::string& path) { os::remove_all_quiet(path); }

} // namespace nv::office
