/*
 * Runs a program with its output captured: a quoted command line, a job that kills the whole tree
 * when closed, pipes (or NUL for empty input) as standard handles, and inheritance limited to
 * exactly those three. The process is created suspended and resumed only after it joins the job.
 * Two reader threads drain output into the result and split lines for on_line through a shared
 * LineSink, while the calling thread waits in slices for exit, the time limit or a stop.
 */
#include "os/process.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cwchar>
#include <cwctype>
#include <mutex>
#include <thread>

#include "os/win/command_line.h"
#include "os/win/wide.h"

namespace nv::os {

namespace {

// Closes a handle when it goes out of scope.
struct Handle {
    HANDLE h = nullptr;
    Handle() = default;
    // INVALID_HANDLE_VALUE becomes null, so reset and the `!h` checks treat both failure values
    // the same.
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
    // The name is everything before the first '=' after the first character, so an entry like
    // "=C:=C:\x" keeps its leading '=' and gives "=C:"; upper-cased so names compare without case.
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
    // The block is NUL-terminated strings ending with an empty one; p steps past each string and
    // its terminator.
    for (const wchar_t* p = env; p && *p; p += wcslen(p) + 1) {
        std::wstring_view entry(p);
        bool replaced = false;
        // An entry of ours is dropped when any extra entry has the same name; every extra entry is
        // appended below, so new names are added too.
        for (const auto& a : add) replaced = replaced || upper_name(a) == upper_name(entry);
        if (!replaced) block.append(entry).push_back(L'\0');
    }
    if (env) FreeEnvironmentStringsW(env);
    for (const auto& a : add) block.append(a).push_back(L'\0');
    block.push_back(L'\0');
    return block;
}

// One reader per stream; `lines` is shared by the two readers so the caller's callback is
// never entered twice at once.
struct LineSink {
    const ProcessOptions& options;
    std::mutex lock;
    void emit(Stream s, std::string_view line) {
        // A CR before the LF is removed, so CRLF lines arrive without their line end.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        std::lock_guard hold(lock);
        try {
            options.on_line(s, line);
        } catch (...) {
            // A listener's fault must not leave the program running unwatched.
        }
    }
};

void drain(HANDLE pipe, std::string* into, Stream stream, LineSink* lines) {
    char buf[8192];
    DWORD got = 0;
    std::string pending;
    const bool split = bool(lines->options.on_line);
    // Ends when ReadFile fails, as it does once every write end of the pipe is closed, or returns
    // nothing.
    while (ReadFile(pipe, buf, sizeof buf, &got, nullptr) && got > 0) {
        into->append(buf, got);
        if (!split) continue;
        pending.append(buf, got);
        size_t start = 0;
        // Emits every complete line and keeps the rest: pending "ab\ncd" emits "ab" and leaves
        // "cd" for the next read.
        for (size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1)
            lines->emit(stream, std::string_view(pending).substr(start, nl - start));
        pending.erase(0, start);
    }
    // A final line without a line end is still emitted.
    if (split && !pending.empty()) lines->emit(stream, pending);
}

bool stop_asked(const ProcessOptions& o) { return o.stop && o.stop->load(); }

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
    // Empty when argv is empty or the program name holds a quote.
    if (line.empty()) return start_failure(ERROR_BAD_PATHNAME);

    // Everything the program starts stays in this job, so a time-out (or our own exit) ends
    // the whole tree, not just the first process.
    Handle job(CreateJobObjectW(nullptr, nullptr));
    if (!job.h) return start_failure(GetLastError());
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    // Closing the last job handle kills every process in it.
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job.h, JobObjectExtendedLimitInformation, &limits, sizeof limits))
        return start_failure(GetLastError());

    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE out_r = nullptr, out_w = nullptr, err_r = nullptr, err_w = nullptr;
    if (!CreatePipe(&out_r, &out_w, &inherit, 0)) return start_failure(GetLastError());
    Handle out_read(out_r), out_write(out_w);
    if (!CreatePipe(&err_r, &err_w, &inherit, 0)) return start_failure(GetLastError());
    Handle err_read(err_r), err_write(err_w);
    // The pipes were made inheritable; our read ends are now excluded so the child gets only the
    // write ends.
    SetHandleInformation(out_r, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(err_r, HANDLE_FLAG_INHERIT, 0);
    Handle null_in;
    if (options.input.empty()) {
        null_in.h = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                                nullptr);
        if (null_in.h == INVALID_HANDLE_VALUE) null_in.h = nullptr;
    } else {
        // The input fills a pipe before the program starts; its read end is the standard input.
        HANDLE in_r = nullptr, in_w = nullptr;
        // The whole input is written before the program runs, so it must fit in the pipe's buffer,
        // asked for as 65536 bytes.
        if (options.input.size() > 65536) return start_failure(ERROR_INSUFFICIENT_BUFFER);
        if (!CreatePipe(&in_r, &in_w, &inherit, 65536)) return start_failure(GetLastError());
        null_in.h = in_r;
        // Our write end closes at the end of this block, so the program reads end of file right
        // after the input.
        Handle in_write(in_w);
        SetHandleInformation(in_w, HANDLE_FLAG_INHERIT, 0);
        DWORD put = 0;
        if (!WriteFile(in_w, options.input.data(), static_cast<DWORD>(options.input.size()), &put, nullptr) ||
            put != options.input.size())
            return start_failure(GetLastError());
    }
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
    // Taken before DeleteProcThreadAttributeList can change the last error.
    DWORD start_code = ok ? 0 : GetLastError();
    DeleteProcThreadAttributeList(attrs);
    if (!ok) return start_failure(start_code);
    Handle process(pi.hProcess), thread(pi.hThread);
    // It runs only once it is in the job, so nothing it starts can escape the job.
    if (!AssignProcessToJobObject(job.h, process.h)) {
        DWORD code = GetLastError();
        // The suspended process never ran; it is killed and waited for before returning.
        TerminateProcess(process.h, 1);
        WaitForSingleObject(process.h, INFINITE);
        return start_failure(code);
    }
    ResumeThread(thread.h);
    // Our copies of the child's ends are closed, so the readers see end of file once the program
    // and what it started close theirs.
    out_write.reset();
    err_write.reset();
    null_in.reset();

    ProcessResult r;
    r.started = true;
    // Lives on this stack; both readers are joined before return, so it outlives them.
    LineSink lines{options, {}};
    std::thread out_reader(drain, out_read.h, &r.out, Stream::Out, &lines);
    std::thread err_reader(drain, err_read.h, &r.err, Stream::Err, &lines);
    using Clock = std::chrono::steady_clock;
    // A zero limit means no deadline: the slice stays INFINITE unless a stop flag is given.
    const bool bounded = options.time_limit.count() > 0;
    const auto deadline = Clock::now() + options.time_limit;
    for (;;) {
        DWORD slice = INFINITE;
        if (bounded) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            // With 120 ms left the slice is 120 ms; a passed deadline gives 0, which returns at
            // once.
            slice = DWORD(std::max<long long>(0, left));
        }
        // A stop request is looked at every 50 ms.
        if (options.stop) slice = std::min<DWORD>(slice, 50);
        // Any result other than a time-out ends the wait; the exit code stays 1 if it cannot be
        // read.
        if (WaitForSingleObject(process.h, slice) != WAIT_TIMEOUT) {
            DWORD code = 1;
            GetExitCodeProcess(process.h, &code);
            r.exit_code = int(code);
            break;
        }
        // A stop is checked first, so when both apply only `stopped` is set and exit_code stays
        // -1.
        if (stop_asked(options)) r.stopped = true;
        else if (bounded && Clock::now() >= deadline) r.timed_out = true;
        if (r.stopped || r.timed_out) {
            TerminateJobObject(job.h, 1);
            WaitForSingleObject(process.h, INFINITE);
            break;
        }
    }
    // Whatever it left running would hold the pipes open and keep us waiting.
    job.reset();
    out_reader.join();
    err_reader.join();
    return r;
}

std::vector<std::string> office_suite_places() {
    return {"C:\\Program Files\\LibreOffice\\program\\soffice.exe",
            "C:\\Program Files (x86)\\LibreOffice\\program\\soffice.exe"};
}

} // namespace nv::os
