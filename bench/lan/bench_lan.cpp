// Shares a 1 GiB file and fetches it over loopback; prints the throughput beside the
// single-core AES-256-GCM speed of `openssl speed`, and the fetching process's peak memory.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <regex>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "desk_state.h"
#include "lan/gcm.h"
#include "lan/lan.h"

namespace fs = std::filesystem;

namespace {

double cpu_now() {
    rusage ru{};
    ::getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

struct ChildReport {
    double seconds = 0;
    long max_rss_kib = 0;
    double cpu_seconds = 0;
    int ok = 0;
};

std::string loopback(const std::string& link) {
    auto host = link.find("://") + 3;
    return link.substr(0, host) + "127.0.0.1" + link.substr(link.find(':', host));
}

// The 16384-byte column of `openssl speed -evp aes-256-gcm`, in bytes per second.
double cipher_speed() {
    FILE* p = ::popen("openssl speed -evp aes-256-gcm -seconds 3 -bytes 16384 2>/dev/null", "r");
    if (!p) return 0;
    std::string out;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
    std::istringstream lines(out);
    std::string line;
    int column = -1;
    while (std::getline(lines, line)) {
        if (line.rfind("type", 0) == 0) {
            std::regex size_re(R"((\d+) bytes)");
            int i = 0;
            for (std::sregex_iterator it(line.begin(), line.end(), size_re), end; it != end; ++it, ++i)
                if ((*it)[1] == "16384") column = i;
        } else if (column >= 0 && line.rfind("AES-256-GCM", 0) == 0) {
            std::istringstream values(line.substr(11));
            std::string v;
            for (int i = 0; values >> v; ++i)
                if (i == column) return std::stod(v) * 1000.0;  // the figures are in 1000s of bytes
        }
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::uint64_t size = std::uint64_t{1} << 30;
    if (argc > 1) size = std::stoull(argv[1]) << 20;  // MiB, for a quick try

    // Memory-backed by default: a disk would measure itself, not the transfer.
    const char* tmp = std::getenv("TMPDIR");
    std::string base = tmp ? tmp : "/var/tmp";
    std::error_code space_ec;
    if (!tmp && fs::is_directory("/dev/shm") &&
        fs::space("/dev/shm", space_ec).available > 3 * size)
        base = "/dev/shm";
    std::string tmpl = base + "/nv-bench-lan-XXXXXX";
    if (!::mkdtemp(tmpl.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    fs::path dir = tmpl;
    fs::create_directory(dir / "Downloads");
    std::string source = (dir / "source.bin").string();
    double plain_write_seconds = 0;
    {
        auto start = std::chrono::steady_clock::now();
        std::vector<std::uint8_t> chunk(1 << 20);
        nv::lan::random_bytes(chunk.data(), chunk.size());
        FILE* f = std::fopen(source.c_str(), "wb");
        for (std::uint64_t left = size; left > 0;) {
            auto n = std::min<std::uint64_t>(left, chunk.size());
            std::fwrite(chunk.data(), 1, n, f);
            chunk[n % chunk.size() / 2] ^= 0x5a;  // no two chunks alike
            left -= n;
        }
        std::fclose(f);
        plain_write_seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

    // The fetching side is its own process, started before any thread, so its peak memory
    // is its own.
    int link_pipe[2], report_pipe[2];
    if (::pipe(link_pipe) != 0 || ::pipe(report_pipe) != 0) return 1;
    pid_t child = ::fork();
    if (child == 0) {
        ::close(link_pipe[1]);
        ::close(report_pipe[0]);
        std::string link;
        char c;
        while (::read(link_pipe[0], &c, 1) == 1 && c != '\n') link.push_back(c);
        ChildReport r;
        auto start = std::chrono::steady_clock::now();
        try {
            nv::lan::fetch(link, dir.string(), nullptr, nullptr);
            r.ok = 1;
        } catch (const std::exception& e) {
            std::cerr << "fetch failed: " << e.what() << "\n";
        }
        r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        rusage ru{};
        ::getrusage(RUSAGE_SELF, &ru);
        r.max_rss_kib = ru.ru_maxrss;
        r.cpu_seconds = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                        static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
        (void)::write(report_pipe[1], &r, sizeof r);
        ::_exit(0);
    }
    ::close(link_pipe[0]);
    ::close(report_pipe[1]);

    double parent_cpu = cpu_now();
    auto* state = new nv::DeskState;  // the listener lives until the process ends
    nv::lan::ensure_listener(*state);
    std::string link = loopback(nv::lan::share(*state, source)[1].get<std::string>()) + "\n";
    (void)::write(link_pipe[1], link.data(), link.size());
    ChildReport r;
    bool got = ::read(report_pipe[0], &r, sizeof r) == static_cast<ssize_t>(sizeof r);
    ::waitpid(child, nullptr, 0);
    double server_cpu = cpu_now() - parent_cpu;

    std::uintmax_t saved = 0;
    for (const auto& e : fs::directory_iterator(dir / "Downloads")) saved += fs::file_size(e);
    std::error_code ec;
    fs::remove_all(dir, ec);
    if (!got || !r.ok || saved != size) {
        std::cerr << "transfer failed (saved " << saved << " of " << size << " bytes)\n";
        return 1;
    }

    double speed = cipher_speed();
    double rate = static_cast<double>(size) / r.seconds;
    std::printf("folder: %s (writing the source there ran at %.1f MiB/s)\n", base.c_str(),
                static_cast<double>(size) / plain_write_seconds / 1048576.0);
    std::printf("lan transfer: %.0f MiB over loopback in %.2f s = %.1f MiB/s\n",
                static_cast<double>(size) / 1048576.0, r.seconds, rate / 1048576.0);
    if (speed > 0)
        std::printf("aes-256-gcm single core (openssl speed, 16384-byte blocks): %.1f MiB/s\n"
                    "ratio transfer / cipher: %.2f (aim >= 0.70)\n",
                    speed / 1048576.0, rate / speed);
    else
        std::printf("aes-256-gcm single core: openssl speed did not answer\n");
    // openssl speed divides by CPU time; on a busy machine the wall-clock rate above falls
    // behind for want of a core, so the receiving side's rate per CPU second is shown too.
    std::printf("fetch rate per CPU second of the receiving process: %.1f MiB/s (ratio %.2f)\n",
                static_cast<double>(size) / r.cpu_seconds / 1048576.0,
                speed > 0 ? static_cast<double>(size) / r.cpu_seconds / speed : 0.0);
    std::printf("serve rate per CPU second of the sending process: %.1f MiB/s (ratio %.2f)\n",
                static_cast<double>(size) / server_cpu / 1048576.0,
                speed > 0 ? static_cast<double>(size) / server_cpu / speed : 0.0);
    double load[1] = {0};
    if (::getloadavg(load, 1) == 1) std::printf("load average during the run: %.2f\n", load[0]);
    std::printf("fetch peak memory (ru_maxrss): %.1f MiB (aim < 64 MiB)\n", r.max_rss_kib / 1024.0);
    return 0;
}
