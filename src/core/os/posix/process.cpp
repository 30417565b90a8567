/*
 * Runs an external program with posix_spawn, giving it optional input through a pipe filled
 * beforehand and collecting its stdout and stderr into the result, while each line also goes to an
 * optional callback. The child is put in a process group of its own, and a poll loop reads both
 * pipes until they close, a stop flag is set or the time limit passes. After the pipes close it
 * still waits for the exit, polling with WNOHANG when a limit or stop flag exists. On a stop or
 * timeout the whole group gets SIGKILL and is reaped, and exit_code is not set.
 */
#include "os/process.h"

#include <fcntl.h>
#include <glob.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

extern char** environ;

namespace nv::os {

namespace {

using Clock = std::chrono::steady_clock;

// How often a stop request is looked at while the program runs.
constexpr int kStopCheckMs = 50;

// Copies the environment, dropping each entry whose NAME= prefix begins some entry of extra, then
// appends extra, so extra wins: with PATH=/bin set and extra {"PATH=/x"}, only PATH=/x is left. An
// entry without '=' gets length npos+1 = 0, an empty name that matches any extra entry, so it is
// dropped whenever extra is non-empty.
std::vector<std::string> merged_env(const std::vector<std::string>& extra) {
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

// Cuts one stream into lines for the caller's callback; "\r\n" counts as one line end.
class Lines {
public:
    // Keeps a reference to the options, so a Lines must not outlive them.
    Lines(const ProcessOptions& o, Stream s) : m_options(o), m_stream(s) {}
    // Only complete lines are emitted, and the tail after the last '\n' waits in m_pending:
    // feeding "a\nb" emits "a" and keeps "b", then feeding "c\n" emits "bc". Without on_line
    // nothing is buffered.
    void feed(const char* data, size_t n) {
        if (!m_options.on_line) return;
        m_pending.append(data, n);
        size_t start = 0;
        for (size_t nl; (nl = m_pending.find('\n', start)) != std::string::npos; start = nl + 1)
            emit(std::string_view(m_pending).substr(start, nl - start));
        m_pending.erase(0, start);
    }
    // Emits a last line that had no newline; run_process calls it only once the program has exited
    // normally.
    void finish() {
        if (!m_pending.empty()) emit(m_pending);
        m_pending.clear();
    }

private:
    void emit(std::string_view line) {
        // Only a '\r' at the very end is dropped, so one inside a line stays.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        try {
            m_options.on_line(m_stream, line);
        } catch (...) {
            // A listener's fault must not leave the program running unwatched.
        }
    }
    const ProcessOptions& m_options;
    Stream m_stream;
    std::string m_pending;
};

// A null stop pointer means no stop can ever be asked.
bool stop_asked(const ProcessOptions& o) { return o.stop && o.stop->load(); }

} // namespace

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options) {
    ProcessResult r;
    // An empty program name fails before any pipe is made and is reported like a missing file.
    if (argv.empty() || argv[0].empty()) {
        r.start_error = std::strerror(ENOENT);
        return r;
    }
    // The pipes are close-on-exec; the child gets its ends on fds 0 to 2 through dup2 actions,
    // whose copies do not keep that flag.
    int out_pipe[2], err_pipe[2];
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
    // The input goes into a pipe before the program starts: it fits the pipe's buffer, the
    // write never waits, and no SIGPIPE can come from a program that ends without reading.
    int in_fd = -1;
    if (!options.input.empty()) {
        int in_pipe[2];
        // Input above 65536 bytes is refused with E2BIG instead of a write that could block on a
        // full pipe.
        const bool fits = options.input.size() <= 65536;
        if (!fits || ::pipe2(in_pipe, O_CLOEXEC) != 0) {
            r.start_error = std::strerror(fits ? errno : E2BIG);
            for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) ::close(fd);
            return r;
        }
        const ssize_t put = ::write(in_pipe[1], options.input.data(), options.input.size());
        ::close(in_pipe[1]);
        // A short write counts as failure (EIO), so the program never starts with part of its
        // input.
        if (put != static_cast<ssize_t>(options.input.size())) {
            r.start_error = std::strerror(put < 0 ? errno : EIO);
            for (int fd : {in_pipe[0], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) ::close(fd);
            return r;
        }
        in_fd = in_pipe[0];
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Without input, stdin is /dev/null, so a program that reads it gets end of file at once.
    if (in_fd >= 0) posix_spawn_file_actions_adddup2(&fa, in_fd, 0);
    else posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err_pipe[1], 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Its own process group, so a stuck or cancelled program can be stopped with everything
    // it started.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    // Group id 0 makes the child lead a new group whose id is its pid, which kill(-pid) later
    // targets.
    posix_spawnattr_setpgroup(&attr, 0);

    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> env = merged_env(options.env_extra);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    // A name with '/' is run as that path; otherwise posix_spawnp searches for it.
    const bool search = argv[0].find('/') == std::string::npos;
    int rc = search ? ::posix_spawnp(&pid, args[0], &fa, &attr, args.data(), envp.data())
                    : ::posix_spawn(&pid, args[0], &fa, &attr, args.data(), envp.data());
    // After the spawn the parent drops its copies of the child's ends; a write end still open here
    // would keep reads from ever seeing end of file.
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    if (in_fd >= 0) ::close(in_fd);
    // posix_spawn returns the error number itself instead of setting errno.
    if (rc != 0) {
        r.start_error = std::strerror(rc);
        ::close(out_pipe[0]);
        ::close(err_pipe[0]);
        return r;
    }
    r.started = true;

    // A zero or negative time_limit means no limit.
    const bool bounded = options.time_limit.count() > 0;
    const auto deadline = Clock::now() + options.time_limit;
    // Milliseconds to wait for the next event: -1 for ever; 0 once the time is up.
    auto wait_ms = [&]() -> int {
        long long ms = -1;
        if (bounded) ms = std::max<long long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
        // With a stop flag the wait is capped at kStopCheckMs so the flag is looked at often: 120
        // ms left gives 50, 30 left gives 30.
        if (options.stop) ms = ms < 0 ? kStopCheckMs : std::min<long long>(ms, kStopCheckMs);
        return static_cast<int>(ms);
    };
    // True when the program must be killed now; says why in the result.
    auto must_end = [&]() {
        // A stop request takes precedence over a timeout, so at most one of stopped and timed_out
        // is set.
        if (stop_asked(options)) r.stopped = true;
        else if (bounded && Clock::now() >= deadline) r.timed_out = true;
        return r.stopped || r.timed_out;
    };

    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    Lines lines[2] = {Lines(options, Stream::Out), Lines(options, Stream::Err)};
    int open_fds = 2;
    // One buffer serves both pipes; each ready pipe gets at most one read per poll round.
    char buf[65536];
    while (open_fds > 0 && !must_end()) {
        int n = ::poll(fds, 2, wait_ms());
        // A poll failure other than EINTR ends the reading, and the program is then waited for as
        // if its streams had closed.
        if (n < 0 && errno != EINTR) break;
        for (int k = 0; k < 2; ++k) {
            pollfd& p = fds[k];
            // POLLHUP and POLLERR also lead to a read, whose 0 or error then retires that pipe.
            if (p.fd < 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t got = ::read(p.fd, buf, sizeof buf);
            if (got > 0) {
                (k == 0 ? r.out : r.err).append(buf, static_cast<size_t>(got));
                lines[k].feed(buf, static_cast<size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                ::close(p.fd);
                p.fd = -1;
                --open_fds;
            }
        }
    }
    // Pipes are still open here only when a stop, timeout or poll failure ended the reading.
    for (auto& p : fds)
        if (p.fd >= 0) ::close(p.fd);
    int status = 0;
    if (!r.stopped && !r.timed_out) {
        // The streams are closed but the program may still run: keep to the deadline and
        // keep listening for a stop.
        for (;;) {
            // Blocks only when nothing can cut the wait short; with a limit or stop flag, WNOHANG
            // and a 20 ms sleep keep checking both.
            pid_t done = ::waitpid(pid, &status, (bounded || options.stop) ? WNOHANG : 0);
            if (done == pid) {
                lines[0].finish();
                lines[1].finish();
                // exit_code is set only for a normal exit; a program ended by a signal leaves it
                // as it was.
                if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
                return r;
            }
            // A waitpid error other than EINTR returns without an exit code and without killing
            // anything.
            if (done < 0 && errno != EINTR) return r;
            if (done == 0) {
                if (must_end()) break;
                ::usleep(20000);
            }
        }
    }
    ::kill(-pid, SIGKILL);
    // SIGKILL went to the whole group, so anything the program started dies too; reaping the
    // leader leaves no zombie.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return r;
}

// Candidate paths to soffice: the distribution path first, then any matching installs under /opt
// in sorted order. The first is not checked for existence; glob returns only names that exist.
std::vector<std::string> office_suite_places() {
    std::vector<std::string> list{"/usr/lib/libreoffice/program/soffice"};
    glob_t g{};
    if (::glob("/opt/libreoffice*/program/soffice", 0, nullptr, &g) == 0) {
        std::vector<std::string> opt(g.gl_pathv, g.gl_pathv + g.gl_pathc);
        std::sort(opt.begin(), opt.end());
        list.insert(list.end(), opt.begin(), opt.end());
    }
    ::globfree(&g);
    return list;
}

} // namespace nv::os
