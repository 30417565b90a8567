/*
 * Starts a program through posix_spawn with its three standard streams on pipes, so a test can
 * read its output against deadlines and collect its exit status. pump is the only reader: it polls
 * both output pipes and appends whatever comes to m_out or m_err, and read_line and finish loop on
 * it. A child still running when the object goes is killed and reaped, so finish must be called
 * first to get a real exit code.
 */
#include "child.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace nv::lan::test {

Child::Child(const std::vector<std::string>& argv) {
    int in[2], out[2], err[2];
    // O_CLOEXEC keeps the pipe ends out of the child; only the dup2 copies on 0, 1 and 2 survive
    // the exec.
    if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC))
        throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // posix_spawn does not search PATH, so argv[0] must be a path to the program.
    int rc = ::posix_spawn(&m_pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    // The parent keeps the write end of the child's input and the read ends of its two outputs.
    m_in = in[1];
    m_stdout = out[0];
    m_stderr = err[0];
    if (rc != 0) {
        m_pid = -1;
        throw std::runtime_error("cannot start " + argv[0]);
    }
}

Child::~Child() {
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    // Ends already closed by pump or finish hold -1 and are skipped.
    for (int fd : {m_in, m_stdout, m_stderr})
        if (fd >= 0) ::close(fd);
}

// Reads what is there from either stream; false once both ended or the deadline passed.
bool Child::pump(Deadline deadline) {
    pollfd p[2] = {{m_stdout, POLLIN, 0}, {m_stderr, POLLIN, 0}};
    if (m_stdout < 0 && m_stderr < 0) return false;
    // The time left, rounded down to milliseconds; zero or less means the deadline has passed.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    int n = ::poll(p, 2, static_cast<int>(left.count()));
    // An interrupted poll leaves every revents at zero, so nothing is read and the caller simply
    // polls again.
    if (n < 0 && errno != EINTR) return false;
    char buf[65536];
    int* fds[2] = {&m_stdout, &m_stderr};
    std::string* into[2] = {&m_out, &m_err};
    for (int i = 0; i < 2; ++i) {
        // POLLHUP and POLLERR count too, so a closed stream is read as 0 and marked -1; poll skips
        // negative descriptors on later calls.
        if (*fds[i] < 0 || !(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ssize_t r = ::read(*fds[i], buf, sizeof buf);
        if (r > 0) {
            into[i]->append(buf, static_cast<std::size_t>(r));
        } else {
            ::close(*fds[i]);
            *fds[i] = -1;
        }
    }
    return true;
}

std::string Child::read_line(Deadline deadline) {
    // The line stays in m_out, so a second call returns the same first line.
    while (m_out.find('\n') == std::string::npos)
        if (!pump(deadline)) return {};
    return m_out.substr(0, m_out.find('\n'));
}

int Child::finish(Deadline deadline) {
    if (m_in >= 0) {
        ::close(m_in);
        m_in = -1;
    }
    // Both streams are drained until they end or the deadline passes, so a child blocked writing
    // to a full pipe can carry on and exit.
    while (pump(deadline)) {
    }
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        pid_t r = ::waitpid(m_pid, &status, WNOHANG);
        if (r == m_pid) {
            m_pid = -1;
            // A death by signal is reported as 128 plus the signal, as shells do: SIGKILL gives
            // 137.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        // WNOHANG and 20-ms sleeps keep the wait from running past the deadline.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
}

} // namespace nv::lan::test
