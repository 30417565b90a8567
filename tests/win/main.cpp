// The test program, and the child programs the process tests start (the same .exe in a mode).
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "child_modes.h"
#include "os/win/wide.h"

namespace {

int child_main(const std::wstring& mode, int argc, wchar_t** argv) {
    if (mode == L"--child=args") {
        // Each argument after the mode as UTF-8, ended by a NUL byte.
        for (int i = 2; i < argc; ++i) {
            std::string a = nv::os::win::narrow(argv[i]);
            std::fwrite(a.data(), 1, a.size(), stdout);
            std::fputc('\0', stdout);
        }
        return 0;
    }
    if (mode == L"--child=exit" && argc >= 3) {
        std::fputs("to out", stdout);
        std::fputs("to err", stderr);
        return _wtoi(argv[2]);
    }
    if (mode == L"--child=lines") {
        // Two lines as they happen, then a long wait: only a reader that sees lines early stops it.
        std::fputs("one\n", stdout);
        std::fflush(stdout);
        std::fputs("two\n", stderr);
        std::fflush(stderr);
        Sleep(60'000);
        return 0;
    }
    if (mode == L"--child=sleep") {
        Sleep(60'000);
        return 0;
    }
    if (mode == L"--child=tree" && argc >= 3) return nv::test::start_grandchild_and_sleep(argv[2]);
    return 99;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc >= 2 && std::wstring(argv[1]).rfind(L"--child=", 0) == 0) return child_main(argv[1], argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
