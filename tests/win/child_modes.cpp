/*
 * Lets tests start this test program again in a child mode. self_path gives the running executable
 * as UTF-8, and start_grandchild_and_sleep launches it with --child=sleep, writes the child's
 * process id to a file and stays alive a minute.
 */
#include "child_modes.h"

#include <windows.h>

#include <filesystem>
#include <fstream>

#include "os/win/wide.h"

namespace nv::test {

std::string self_path() {
    wchar_t buf[MAX_PATH * 4];
    // n is the number of characters copied, so the view takes exactly the path.
    DWORD n = GetModuleFileNameW(nullptr, buf, DWORD(std::size(buf)));
    return os::win::narrow(std::wstring_view(buf, n));
}

int start_grandchild_and_sleep(const std::wstring& pid_file) {
    std::wstring line = L"\"" + os::win::widen(self_path()) + L"\" --child=sleep";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // Code 98 tells the parent the child could not start. The handles are closed at once, because
    // the child only has to keep running under the id written to the file.
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi))
        return 98;
    { std::ofstream(std::filesystem::path(pid_file)) << pi.dwProcessId; }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    Sleep(60'000);
    return 0;
}

} // namespace nv::test
