#include "os/process.h"

#include <windows.h>

#include <cwchar>
#include <cwctype>
#include <thread>

#include "os/win/command_line.h"
#include "os/win/wide.h"

namespace nv::os {

namespace {

// Closes a handle when it goes out of scope.
struct Handle {
    HANDLE h = nullptr;
    Handle() = default;
    explicit Handle(HANDLE v) : h(v == INVALID_HANDLE_VALUE ? nullptr : v) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { reset(); }
    void reset() {
        if (h) CloseHandle(h);
        h = nullptr;
    }
};

std::wstring upper_name(std::wstring_view entry) {
    std::wstring name(entry.substr(0, entry.find(L'=', 1)));
    for (auto& c : name) c = wchar_t(std::towupper(c));
    return name;
}

// Our environment with the extra entries added or replacing ours (names compare without case).
std::wstring environment_block(const std::vector<std::string>& extra) {
    std::vector<std::wstring> add;
    for (const auto& e : extra) add.push_back(win::widen(e));
    std::wstring block;
    wchar_t* env = GetEnvironmentStringsW();
    for (const wchar_t* p = env; p && *p; p += wcslen(p) + 1) {
        std::wstring_view entry(p);
        bool replaced = false;
        for (const auto& a : add) replaced = replaced || upper_name(a) == upper_name(entry);
        if (!replaced) block.append(entry).push_back(L'\0');
    }
    if (env) FreeEnvironmentStringsW(env);
    for (const auto& a : add) block.append(a).push_back(L'\0');
    block.push_back(L'\0');
    return block;
}

void drain(HANDLE pipe, std::string* into) {
    char buf[8192];
    DWORD got = 0;
    while (ReadFile(pipe, buf, sizeof buf, &got, nullptr) && got > 0) into->append(buf, got);
}

ProcessResult start_failure(DWORD code) {
    ProcessResult r;
    r.start_error = win::error_text(code);
    return r;
}

} // namespace

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options) {
    std::vector<std::wstring> wargv;
    for (const auto& a : argv) wargv.push_back(win::widen(a));
    std::wstring line = win::command_line(wargv);
    if (line.empty()) return start_failure(ERROR_BAD_PATHNAME);

    // Everything the program starts stays in this job, so a time-out (or our own exit) ends
    // the whole tree, not just the first process.
    Handle job(CreateJobObjectW(nullptr, nullptr));
    if (!job.h) return start_failure(GetLastError());
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job.h, JobObjectExtendedLimitInformation, &limits, sizeof limits))
        return start_failure(GetLastError());

    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE out_r = nullptr, out_w = nullptr, err_r = nullptr, err_w = nullptr;
    if (!CreatePipe(&out_r, &out_w, &inherit, 0)) return start_failure(GetLastError());
    Handle out_read(out_r), out_write(out_w);
    if (!CreatePipe(&err_r, &err_w, &inherit, 0)) return start_failure(GetLastError());
    Handle err_read(err_r), err_write(err_w);
    SetHandleInformation(out_r, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(err_r, HANDLE_FLAG_INHERIT, 0);
    Handle null_in(
        CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr));
    if (!null_in.h) return start_failure(GetLastError());

    // Only these three handles reach the child, not whatever else another thread has open
    // as inheritable at this moment.
    HANDLE inherited[3] = {null_in.h, out_w, err_w};
    SIZE_T attr_size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &attr_size);
    std::vector<char> attr_buf(attr_size);
    auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_buf.data());
    if (!InitializeProcThreadAttributeList(attrs, 1, 0, &attr_size)) return start_failure(GetLastError());
    if (!UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited, nullptr,
                                   nullptr)) {
        DeleteProcThreadAttributeList(attrs);
        return start_failure(GetLastError());
    }

    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = null_in.h;
    si.StartupInfo.hStdOutput = out_w;
    si.StartupInfo.hStdError = err_w;
    si.lpAttributeList = attrs;

    std::wstring env;
    if (!options.env_extra.empty()) env = environment_block(options.env_extra);
    DWORD flags = CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT;
    if (options.hide_window) flags |= CREATE_NO_WINDOW;
    PROCESS_INFORMATION pi{};
    BOOL ok = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, flags, env.empty() ? nullptr : env.data(),
                             nullptr, &si.StartupInfo, &pi);
    DWORD start_code = ok ? 0 : GetLastError();
    DeleteProcThreadAttributeList(attrs);
    if (!ok) return start_failure(start_code);
    Handle process(pi.hProcess), thread(pi.hThread);
    // It runs only once it is in the job, so nothing it starts can escape the job.
    if (!AssignProcessToJobObject(job.h, process.h)) {
        DWORD code = GetLastError();
        TerminateProcess(process.h, 1);
        WaitForSingleObject(process.h, INFINITE);
        return start_failure(code);
    }
    ResumeThread(thread.h);
    out_write.reset();
    err_write.reset();
    null_in.reset();

    ProcessResult r;
    r.started = true;
    std::thread out_reader(drain, out_read.h, &r.out);
    std::thread err_reader(drain, err_read.h, &r.err);
    DWORD wait_ms = options.time_limit.count() > 0 ? DWORD(options.time_limit.count()) : INFINITE;
    if (WaitForSingleObject(process.h, wait_ms) == WAIT_TIMEOUT) {
        r.timed_out = true;
        TerminateJobObject(job.h, 1);
        WaitForSingleObject(process.h, INFINITE);
    } else {
        DWORD code = 1;
        GetExitCodeProcess(process.h, &code);
        r.exit_code = int(code);
    }
    // Whatever it left running would hold the pipes open and keep us waiting.
    job.reset();
    out_reader.join();
    err_reader.join();
    return r;
}

} // namespace nv::os
