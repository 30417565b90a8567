/*
 * Tests for nv::os::run_process, which starts a program from an argument vector and returns
 * whether it started (with start_error when not), its exit code, its captured standard output and
 * error, and the timed_out and stopped flags. Each test drives a small /bin/sh script to check one
 * aspect: stream capture, delivery of standard input up to a size limit, program lookup, arguments
 * and extra environment, start failures, killing the whole process tree on the time bound or the
 * stop flag, and the on_line callback. The Tree helper serves both kill tests. Its script writes a
 * grandchild's pid to a temp file, so the test can check through /proc that the grandchild ended
 * too.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "os/process.h"
#include "temp_dir.h"

namespace {

using namespace std::chrono_literals;
using nv::os::Stream;

TEST(RunProcess, CapturesBothStreamsTheExitCodeAndGivesAnEmptyInput) {
    // cat runs first and copies nothing into out, which shows that with no input given the child's
    // standard input is empty and already at its end, so the script goes on to the printf lines.
    auto r = nv::os::run_process({"/bin/sh", "-c", "cat; printf 'to out'; printf 'to err' >&2; exit 7"},
                                 {.time_limit = 60s});
    ASSERT_TRUE(r.started) << r.start_error;
    EXPECT_EQ(r.exit_code, 7);
    EXPECT_EQ(r.out, "to out");
    EXPECT_EQ(r.err, "to err");
    // A normal exit inside the time bound sets neither flag.
    EXPECT_FALSE(r.timed_out || r.stopped);
}

// A secret handed over on standard input arrives byte for byte, up to the pipe's 64 KiB; a
// program that never reads it ends normally; more than that is refused before starting.
TEST(RunProcess, TheInputArrivesWholeOnStandardInput) {
    // 65536 bytes is exactly the accepted maximum; the last case adds one byte to land just past
    // it.
    const std::string big(65536, 'x');
    struct Case {
        std::string script, input, out;
        bool started;
    };
    // The first input mixes a newline, multi-byte UTF-8 and shell metacharacters; it must come out
    // of cat unchanged, so nothing interprets it on the way.
    const Case cases[] = {
        {"cat", "pass word\n\xE5\xAF\x86|;$x", "pass word\n\xE5\xAF\x86|;$x", true},
        {"wc -c", big, "65536\n", true},
        {"echo ignored", "s3cret", "ignored\n", true},
        {"cat", big + "x", "", false},
    };
    // The third case's child exits without reading its input, yet the run still counts as started
    // with exit code 0; the fourth is refused outright, so started is false and out stays empty.
    for (const auto& c : cases) {
        auto r = nv::os::run_process({"/bin/sh", "-c", c.script}, {.time_limit = 60s, .input = c.input});
        EXPECT_EQ(r.started, c.started) << c.script;
        EXPECT_EQ(r.out, c.out) << c.script;
        // The exit code is only checked for runs that started.
        if (c.started) EXPECT_EQ(r.exit_code, 0) << c.script;
    }
}

TEST(RunProcess, NamesAreLookedUpArgumentsAndEnvironmentArriveAsGiven) {
    // The bare name "sh" must be found by lookup. "x" becomes $0 and the next element becomes $1,
    // which prints literally, so arguments are never re-read by a shell. HOME from env_extra wins
    // over the inherited value.
    auto r = nv::os::run_process({"sh", "-c", "printf '%s|%s|%s' \"$1\" \"$NV_A\" \"$HOME\"", "x", "$HOME; rm -rf /"},
                                 {.env_extra = {"NV_A=one", "HOME=/nowhere"}});
    ASSERT_TRUE(r.started) << r.start_error;
    EXPECT_EQ(r.out, "$HOME; rm -rf /|one|/nowhere");
}

TEST(RunProcess, AMissingProgramIsNotStartedAndSaysWhy) {
    // An empty argument vector is a start failure too, with its own non-empty reason.
    for (const auto& argv : {std::vector<std::string>{"/no/such/program"}, std::vector<std::string>{}}) {
        auto r = nv::os::run_process(argv);
        EXPECT_FALSE(r.started);
        EXPECT_FALSE(r.start_error.empty());
    }
}

// A child that starts a long sleep of its own, names it, then says "started" and waits.
struct Tree {
    // dir must stay declared before pid_file, because members initialize in declaration order and
    // pid_file is built from dir.path.
    nv::test::TempDir dir;
    std::string pid_file = (dir.path / "grandchild.pid").string();
    // "sh" becomes $0 and pid_file becomes $1. $! is the pid of the backgrounded sleep, and wait
    // keeps the shell alive, so only a kill ends the tree before 60 s.
    std::vector<std::string> argv{"/bin/sh", "-c", "sleep 60 & echo $! > \"$1\"; echo started; wait", "sh", pid_file};

    // Whether the grandchild is gone (or only a zombie left to its new parent), waiting up to 10 s.
    bool grandchild_ended() const {
        int pid = 0;
        // If the file is missing or unreadable, pid stays 0 and the check fails, so a script that
        // never ran cannot pass as ended.
        std::ifstream(pid_file) >> pid;
        if (pid <= 0) return false;
        // 200 polls of 50 ms give the 10 s limit.
        for (int i = 0; i < 200; ++i) {
            std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
            std::string line;
            // A missing /proc entry means the process has already been reaped.
            if (!std::getline(stat, line)) return true;
            // The state field follows ") " after the command name; rfind finds the last ')', so a
            // name containing ')' cannot shift it. For example, in "1234 (sleep) Z ..." the
            // character at close + 2 is 'Z'.
            const auto close = line.rfind(')');
            if (close != std::string::npos && line.compare(close + 2, 1, "Z") == 0) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
};

TEST(RunProcess, TheTimeBoundKillsTheChildAndWhatItStarted) {
    Tree tree;
    // The 1.5 s bound lies far below the script's 60 s sleep, so only the bound can end the run.
    auto r = nv::os::run_process(tree.argv, {.time_limit = 1500ms});
    ASSERT_TRUE(r.started) << r.start_error;
    EXPECT_TRUE(r.timed_out);
    EXPECT_FALSE(r.stopped);
    // A killed run reports exit code -1.
    EXPECT_EQ(r.exit_code, -1);
    EXPECT_TRUE(tree.grandchild_ended());
}

TEST(RunProcess, AStopKillsTheChildAndWhatItStarted) {
    Tree tree;
    std::atomic<bool> stop{false};
    // Stopped from another thread once the tree stands; the time bound only keeps a broken
    // stop from hanging the test.
    nv::os::ProcessOptions options{.time_limit = 50s, .stop = &stop};
    // on_line sets this flag while the stopper thread reads it, so it is atomic.
    std::atomic<bool> standing{false};
    options.on_line = [&](Stream, std::string_view line) { standing = standing || line == "started"; };
    std::thread stopper([&] {
        // This waits up to 1000 × 10 ms for the "started" line, then stops anyway, so a missing
        // line cannot hang the test.
        for (int i = 0; i < 1000 && !standing; ++i) std::this_thread::sleep_for(10ms);
        stop = true;
    });
    auto r = nv::os::run_process(tree.argv, options);
    // The stopper is joined before any assertion can return, because destroying a still-joinable
    // std::thread terminates the program.
    stopper.join();
    ASSERT_TRUE(r.started) << r.start_error;
    // This checks that the stop came after the tree stood, not from the stopper's fallback.
    EXPECT_TRUE(standing);
    EXPECT_TRUE(r.stopped);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, -1);
    EXPECT_TRUE(tree.grandchild_ended());
}

TEST(RunProcess, LinesArriveWhileTheProgramRuns) {
    std::atomic<bool> stop{false};
    std::vector<std::pair<Stream, std::string>> lines;
    nv::os::ProcessOptions options{.time_limit = 50s, .stop = &stop};
    // The program sleeps a minute after these: only lines seen early can end it.
    options.on_line = [&](Stream s, std::string_view line) {
        lines.emplace_back(s, std::string(line));
        // Setting stop from inside the callback ends the run, which only works if lines are
        // delivered while the child still runs.
        if (line == "last") stop = true;
    };
    // "one\r\n" must arrive as "one" without the CR, and the blank line as an empty line. The 0.2
    // s sleep puts the stderr line before "last". exec makes the final sleep replace the shell.
    auto r = nv::os::run_process(
        {"/bin/sh", "-c", "printf 'one\\r\\n\\ntwo\\n'; printf 'err\\n' >&2; sleep 0.2; printf 'last\\n'; exec sleep 60"},
        options);
    ASSERT_TRUE(r.started) << r.start_error;
    EXPECT_TRUE(r.stopped);
    using L = std::pair<Stream, std::string>;
    EXPECT_EQ(lines, (std::vector<L>{L{Stream::Out, "one"}, L{Stream::Out, ""}, L{Stream::Out, "two"},
                                      L{Stream::Err, "err"}, L{Stream::Out, "last"}}));
    // The captured output keeps the raw bytes, CR included, while the callback's lines have their
    // endings stripped.
    EXPECT_EQ(r.out, "one\r\n\ntwo\nlast\n");
}

TEST(RunProcess, AnUnendedLastLineIsToldAtTheEnd) {
    std::vector<std::string> lines;
    nv::os::ProcessOptions options;
    // The callback throws on every line, yet both lines arrive and the run still ends with exit
    // code 0. So a throwing listener does not end delivery, and the final "b" without a newline is
    // still passed on when the stream closes.
    options.on_line = [&](Stream, std::string_view line) {
        lines.emplace_back(line);
        throw std::runtime_error("a listener's fault");
    };
    auto r = nv::os::run_process({"/bin/sh", "-c", "printf 'a\\nb'"}, options);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(lines, (std::vector<std::string>{"a", "b"}));
}

} // namespace
