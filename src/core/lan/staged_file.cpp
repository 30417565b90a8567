#include "lan/staged_file.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "failure.h"
#include "fs_util.h"
#include "lan/gcm.h"
#include "lan/saved_name.h"
#include "text/ascii.h"
#include "text/utf8.h"

namespace nv::lan {

namespace {

const std::string kNoSave = "存不下：";

// The mode a plainly created file would get; umask() itself cannot be read without changing it.
mode_t usual_mode() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) != 0) continue;
        char* end = nullptr;
        unsigned long mask = std::strtoul(line.c_str() + 6, &end, 8);
        if (end != line.c_str() + 6) return 0666 & ~static_cast<mode_t>(mask & 0777);
    }
    return 0644;
}

std::string fd_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

} // namespace

StagedFile::StagedFile(const std::string& folder) {
    if (::access("/proc/self/fd", X_OK) == 0)
        m_fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (m_fd < 0) {
        std::uint8_t r[8];
        random_bytes(r, sizeof r);
        m_path = folder + "/.nookvale-" + text::to_hex(r, sizeof r) + ".part";
        m_fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (m_fd < 0) throw Failure(kNoSave + error_text(errno));
    }
}

StagedFile::~StagedFile() {
    if (m_fd >= 0) ::close(m_fd);
    if (!m_kept && !m_path.empty()) ::unlink(m_path.c_str());
}

void StagedFile::write_all(const std::uint8_t* buf, std::size_t n) {
    while (n > 0) {
        ssize_t w = ::write(m_fd, buf, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            throw Failure(kNoSave + error_text(errno));
        }
        buf += w;
        n -= static_cast<std::size_t>(w);
    }
}

std::string StagedFile::commit(const std::string& folder, const std::string& name) {
    // Owner-only while incomplete; the finished file gets the mode any new file would.
    if (::fchmod(m_fd, usual_mode()) != 0) throw Failure(kNoSave + error_text(errno));
    // 1 stands for the name itself; the counter runs from 2.
    for (int n = 1; n <= 999; ++n) {
        std::string target = folder + "/" + (n == 1 ? name : counted_name(name, n));
        int rc = place(target);
        if (rc == 0) {
            m_kept = true;
            ::close(m_fd);
            m_fd = -1;
            return target;
        }
        if (rc != EEXIST) throw Failure(kNoSave + error_text(rc));
    }
    throw Failure(kNoSave + "同名文件太多了");
}

int StagedFile::place(const std::string& target) {
    int rc = m_path.empty()
                 ? ::linkat(AT_FDCWD, fd_path(m_fd).c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW)
                 : rename_noreplace(m_path.c_str(), target.c_str());
    return rc == 0 ? 0 : errno;
}

} // namespace nv::lan
