/*
 * Runs a program directly with posix_spawn, its standard input read from /dev/null and its
 * standard output and error sent into two pipes that the parent drains with poll until both reach
 * end of file. The child leads a new process group. When timeout_s is positive, one deadline
 * covers both the reading and the wait for the exit, and on expiry the whole group is killed
 * before the child is reaped. merged_env gives the child our environment, with any entry named in
 * env_extra replaced by the extra one.
 */
#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

extern char** environ;

namespace nv::office {

namespace {

// A name is matched together with its '=', so an extra "PATH=/x" replaces "PATH=..." but not
// "PATHS=...". Example: environ {"LANG=C","HOME=/h"} with extra {"LANG=en_US.UTF-8"} gives
// {"HOME=/h","LANG=en_US.UTF-8"}: the kept entries come first in their order, then every extra
// entry.
std::vector<std::string> merged_env(const std::vector<std::string>& extra)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        const std::string name = entry.substr(0, entry.find('=') + 1);
        bool replaced = false;
        for (const auto& x : extra)
            if (x.compare(0, name.size(), name) == 0) replaced = true;
        if (!replaced) env.push_back(std::move(entry));
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

} // namespace

ProcessResult run_process(const std::vector<std::string>& argv, const std::vector<std::string>& env_extra, int timeout_s)
{
    ProcessResult r;
    int out_pipe[2], err_pipe[2];
    // Close-on-exec keeps the pipe ends out of the child; the dup2 copies on descriptors 1 and 2
    // do not carry the flag, so only those reach it.
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
        r.start_error = std::strerror(errno);
        return r;
    }
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
        r.start_error = std::strerror(errno);
        ::close(out_pipe[0]);
        ::close(out_pipe[1]);
        return r;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err_pipe[1], 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Its own process group, so a stuck converter can be stopped with everything it started.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);

    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> env = merged_env(env_extra);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    // posix_spawn does not search PATH, so argv[0] must be a path to the program; it returns the
    // error number rather than setting errno.
    int rc = ::posix_spawn(&pid, args[0], &fa, &attr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    if (rc != 0) {
        r.start_error = std::strerror(rc);
        ::close(out_pipe[0]);
        ::close(err_pipe[0]);
        return r;
    }
    r.started = true;

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    int open_fds = 2;
    char buf[65536];
    while (open_fds > 0) {
        int wait_ms = -1;
        if (timeout_s > 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
            if (left <= 0) {
                r.timed_out = true;
                break;
            }
            // Poll for at most a second at a time so the deadline is rechecked; with no timeout it
            // waits without limit.
            wait_ms = static_cast<int>(std::min<long long>(left, 1000));
        }
        int n = ::poll(fds, 2, wait_ms);
        if (n < 0 && errno != EINTR) break;
        for (auto& p : fds) {
            // POLLHUP or POLLERR without data still leads to a read, whose 0 or error closes that
            // stream.
            if (p.fd < 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t got = ::read(p.fd, buf, sizeof buf);
            if (got > 0) {
                (&p == &fds[0] ? r.out : r.err).append(buf, static_cast<size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                ::close(p.fd);
                p.fd = -1;
                --open_fds;
            }
        }
    }
    for (auto& p : fds)
        if (p.fd >= 0) ::close(p.fd);
    int status = 0;
    // Both streams ended before the deadline. The exit is polled every 20 ms rather than waited
    // for, so a child that closed its outputs but keeps running still meets the timeout.
    if (timeout_s > 0 && !r.timed_out) {
        // The streams are closed but the program may still run: keep to the deadline.
        for (;;) {
            pid_t done = ::waitpid(pid, &status, WNOHANG);
            if (done == pid || (done < 0 && errno != EINTR)) break;
            if (std::chrono::steady_clock::now() >= deadline) {
                r.timed_out = true;
                break;
            }
            ::usleep(20000);
        }
        if (!r.timed_out) {
            if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
            return r;
        }
    }
    // A negative pid signals every process in the child's group, as set up at spawn.
    if (r.timed_out) ::kill(-pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    // A child ended by a signal, or killed at the deadline, keeps exit_code at -1.
    if (!r.timed_out && WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
    return r;
}

} // namespace nv::office
