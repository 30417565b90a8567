/*
 * Tests run_process by starting this same test executable in a --child= mode, and tests the
 * command-line quoting that run_process depends on. Each result tells whether the child started
 * (and why not), its exit code, the captured out and err text, and whether it timed out or was
 * stopped. For the kill tests, the child starts a grandchild that writes its process id to a file
 * in a private temp folder. The test polls that file to open the grandchild, then checks that the
 * grandchild ended with code 1 as well.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "child_modes.h"
#include "os/files.h"
#include "os/process.h"
#include "os/win/command_line.h"
#include "os/win/wide.h"

namespace {

using namespace std::chrono_literals;

// Arguments survive the command line exactly: the child prints what its C runtime parsed.
class ArgumentRoundTrip : public testing::TestWithParam<std::string> {};

// The child writes each argument after the mode followed by a NUL, so the expected output is arg,
// NUL, after, NUL. The trailing "after" shows arg neither split nor swallowed its neighbour. The
// literal needs an explicit length of 7 because it holds NULs.
TEST_P(ArgumentRoundTrip, ChildSeesTheArgumentUnchanged) {
    const std::string arg = GetParam();
    auto r = nv::os::run_process({nv::test::self_path(), "--child=args", arg, "after"}, {.time_limit = 60s});
    ASSERT_TRUE(r.started) << r.start_error;
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, arg + std::string("\0after\0", 7));
}

// The cases cover empty text, spaces, tabs, quotes, runs of backslashes before a quote or at the
// end, UNC names, and shell characters such as & % ^ | < >. No shell reads the line, so those
// characters must arrive literally. Non-ASCII text must survive UTF-8 to UTF-16 and back.
INSTANTIATE_TEST_SUITE_P(Quoting, ArgumentRoundTrip,
                         testing::Values("", "plain", "two words", "tab\there", "say \"hi\"", "\"", "\\", "ends\\",
                                         "ends with space\\", "a\\\\\"b", "C:\\Program Files\\x\\", "\\\\server\\share",
                                         "& calc.exe", "%PATH%", "^|<>", "中文 文件.docx", "trailing\\\\"));

struct QuoteCase {
    const wchar_t* in;
    const wchar_t* out;
};
class QuoteArgument : public testing::TestWithParam<QuoteCase> {};

TEST_P(QuoteArgument, FollowsTheRuntimeRules) { EXPECT_EQ(nv::os::win::quote_argument(GetParam().in), GetParam().out); }

INSTANTIATE_TEST_SUITE_P(Forms, QuoteArgument,
                         testing::Values(QuoteCase{L"plain", L"plain"}, QuoteCase{L"", L"\"\""},
                                         QuoteCase{L"a b", L"\"a b\""}, QuoteCase{L"a\\b", L"a\\b"},
                                         QuoteCase{L"a \\", L"\"a \\\\\""}, QuoteCase{L"a\"b", L"\"a\\\"b\""},
                                         QuoteCase{L"a\\\"b", L"\"a\\\\\\\"b\""}));

TEST(CommandLine, RefusesAProgramNameHoldingAQuote) {
    // A quote inside the program name gives an empty line, meaning refused. Otherwise each part
    // with a space is quoted and the parts are joined by one space.
    EXPECT_TRUE(nv::os::win::command_line({L"C:\\a\" b.exe", L"x"}).empty());
    EXPECT_EQ(nv::os::win::command_line({L"C:\\A B\\p.exe", L"x y"}), L"\"C:\\A B\\p.exe\" \"x y\"");
}

TEST(RunProcess, CapturesBothStreamsAndTheExitCode) {
    auto r = nv::os::run_process({nv::test::self_path(), "--child=exit", "7"}, {.time_limit = 60s});
    ASSERT_TRUE(r.started) << r.start_error;
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 7);
    EXPECT_EQ(r.out, "to out");
    EXPECT_EQ(r.err, "to err");
}

TEST(RunProcess, AMissingProgramIsNotStartedAndSaysWhy) {
    auto r = nv::os::run_process({"C:\\no such folder\\nothing.exe"});
    EXPECT_FALSE(r.started);
    EXPECT_FALSE(r.start_error.empty());
}

TEST(RunProcess, EnvironmentEntriesReachTheChild) {
    // cmd /c echo expands the variable in the child's environment.
    auto r = nv::os::run_process({"cmd.exe", "/c", "echo %NV_TEST_VALUE%"},
                                 {.time_limit = 60s, .env_extra = {"NV_TEST_VALUE=from parent"}});
    ASSERT_TRUE(r.started) << r.start_error;
    EXPECT_NE(r.out.find("from parent"), std::string::npos) << r.out;
}

// Waits (bounded) for the child to name its own child, and opens that grandchild.
HANDLE open_grandchild(const std::string& pid_file) {
    // Polls up to 300 times, 100ms apart (about 30 seconds). A failed read leaves pid at 0, which
    // counts as not yet written. The requested rights allow waiting on the process and reading its
    // exit code; nullptr is returned if no id appears in time.
    for (int i = 0; i < 300; ++i) {
        DWORD pid = 0;
        std::ifstream(std::filesystem::path(nv::os::win::widen(pid_file))) >> pid;
        if (pid != 0) return OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
        Sleep(100);
    }
    return nullptr;
}

TEST(RunProcess, TheTimeBoundKillsTheChildAndWhatItStarted) {
    std::string error;
    auto dir = nv::os::make_private_temp_dir("nv-proc-", &error);
    ASSERT_TRUE(dir) << error;
    const std::string pid_file = *dir + "\\grandchild.pid";
    nv::os::ProcessResult r;
    // run_process blocks, so it runs on a thread while this thread looks for the grandchild. The
    // 8-second limit ends a child that would otherwise sleep.
    std::thread run([&] {
        r = nv::os::run_process({nv::test::self_path(), "--child=tree", pid_file}, {.time_limit = 8s});
    });
    HANDLE grandchild = open_grandchild(pid_file);
    run.join();
    ASSERT_TRUE(r.started) << r.start_error;
    EXPECT_TRUE(r.timed_out);
    // A timed-out run reports -1 instead of an exit code.
    EXPECT_EQ(r.exit_code, -1);
    ASSERT_NE(grandchild, nullptr) << "the child did not start its own child";
    // Killed with the job's code, not ended by itself after its sleep.
    EXPECT_EQ(WaitForSingleObject(grandchild, 10'000), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeProcess(grandchild, &code);
    EXPECT_EQ(code, 1u);
    CloseHandle(grandchild);
    nv::os::remove_all_quiet(*dir);
}

TEST(RunProcess, AStopKillsTheChildAndWhatItStarted) {
    std::string error;
    auto dir = nv::os::make_private_temp_dir("nv-proc-", &error);
    ASSERT_TRUE(dir) << error;
    const std::string pid_file = *dir + "\\grandchild.pid";
    std::atomic<bool> stop{false};
    nv::os::ProcessResult r;
    // The time bound only keeps a broken stop from hanging the test.
    std::thread run([&] {
        r = nv::os::run_process({nv::test::self_path(), "--child=tree", pid_file}, {.time_limit = 50s, .stop = &stop});
    });
    HANDLE grandchild = open_grandchild(pid_file);
    // Stop is set only once the grandchild has been seen, so there is a whole tree for the stop to
    // end.
    stop = true;
    run.join();
    ASSERT_TRUE(r.started) << r.start_error;
    EXPECT_TRUE(r.stopped);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, -1);
    ASSERT_NE(grandchild, nullptr) << "the child did not start its own child";
    EXPECT_EQ(WaitForSingleObject(grandchild, 10'000), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeProcess(grandchild, &code);
    EXPECT_EQ(code, 1u);
    CloseHandle(grandchild);
    nv::os::remove_all_quiet(*dir);
}

TEST(RunProcess, LinesArriveWhileTheProgramRuns) {
    std::atomic<bool> stop{false};
    std::vector<std::pair<nv::os::Stream, std::string>> lines;
    nv::os::ProcessOptions options{.time_limit = 50s, .stop = &stop};
    // The child sleeps a minute after its two lines: only lines seen early can end it.
    options.on_line = [&](nv::os::Stream s, std::string_view line) {
        lines.emplace_back(s, std::string(line));
        if (lines.size() == 2) stop = true;
    };
    auto r = nv::os::run_process({nv::test::self_path(), "--child=lines"}, options);
    ASSERT_TRUE(r.started) << r.start_error;
    EXPECT_TRUE(r.stopped);
    EXPECT_FALSE(r.timed_out);
    // The two streams are read side by side, so their lines may come in either order; the C
    // runtime's text mode ends them with "\r\n", which the reader drops.
    using L = std::pair<nv::os::Stream, std::string>;
    // The expected vector is written in sorted order, which requires Stream::Out to compare below
    // Stream::Err.
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<L>{L{nv::os::Stream::Out, "one"}, L{nv::os::Stream::Err, "two"}}));
    // out and err keep the raw text including line endings, so only the first three characters are
    // compared.
    EXPECT_EQ(r.out.substr(0, 3), "one");
    EXPECT_EQ(r.err.substr(0, 3), "two");
}

} // namespace
