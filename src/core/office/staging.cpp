#include "staging.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "fs_util.h"
#include "names.h"
#include "sys_error.h"

namespace nv::office {

namespace fs = std::filesystem;

namespace {

mode_t current_umask()
{
    mode_t m = ::umask(0);
    ::umask(m);
    return m;
}

} // namespace

Staged::Staged(std::string target, Kind kind) : m_target(std::move(target)), m_kind(kind)
{
    std::string pattern = join_path(folder_of(m_target), ".nookvale-XXXXXX");
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (kind == Kind::File) {
        int fd = ::mkstemp(buf.data());
        if (fd < 0) throw SysError::from_errno();
        ::close(fd);
    } else if (!::mkdtemp(buf.data())) {
        throw SysError::from_errno();
    }
    m_temp = buf.data();
}

Staged::~Staged()
{
    if (!m_committed) remove_all_quiet(m_temp);
}

void Staged::commit()
{
    // mkstemp/mkdtemp make private modes; give the output the modes a normal create would.
    ::chmod(m_temp.c_str(), (m_kind == Kind::File ? 0666 : 0777) & ~current_umask());
    if (rename_noreplace(m_temp.c_str(), m_target.c_str()) != 0) throw SysError::from_errno();
    m_committed = true;
}

void move_noreplace(const std::string& from, const std::string& to)
{
    if (rename_noreplace(from.c_str(), to.c_str()) != 0) throw SysError::from_errno();
}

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

void remove_all_quiet(const std::string& path)
{
    std::error_code ec;
    fs::remove_all(path, ec);
}

} // namespace nv::office
