// Shares a file (1 GiB by default) and fetches it over loopback, next to a plain loopback copy
// of the same file measured in the same run, and the cipher alone. CPU seconds per GiB are the
// figures that hold on a busy machine; wall-clock rates are shown beside them with the load.
#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <netinet/in.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "desk_state.h"
#include "lan/frames.h"
#include "lan/gcm.h"
#include "lan/lan.h"

namespace fs = std::filesystem;

namespace {

constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;
constexpr std::size_t kChunk = 1 << 20;

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }

double process_cpu() {
    rusage ru{};
    ::getrusage(RUSAGE_SELF, &ru);
    return seconds(ru.ru_utime) + seconds(ru.ru_stime);
}

double thread_cpu() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

double wall() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// What the receiving process tells the parent about one job.
struct Report {
    double seconds = 0;
    double cpu = 0;
    long max_rss_kib = 0;
    std::uint64_t bytes = 0;
    int ok = 0;
};

struct Side {
    double wall = 0;
    double send_cpu = 0;
    double recv_cpu = 0;
};

std::string loopback(const std::string& link) {
    auto host = link.find("://") + 3;
    return link.substr(0, host) + "127.0.0.1" + link.substr(link.find(':', host));
}

void write_exact(int fd, const void* p, std::size_t n) {
    auto b = static_cast<const char*>(p);
    while (n > 0) {
        ssize_t w = ::write(fd, b, n);
        if (w <= 0) throw std::runtime_error("write");
        b += w;
        n -= static_cast<std::size_t>(w);
    }
}

// The plain copy: the file's bytes over TCP into a file, no framing, no cipher.
std::uint64_t plain_receive(std::uint16_t port, const std::string& out_path) {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("connect");
    FILE* out = std::fopen(out_path.c_str(), "wb");
    std::vector<char> buf(kChunk);
    std::uint64_t total = 0;
    for (;;) {
        ssize_t r = ::recv(s, buf.data(), buf.size(), 0);
        if (r <= 0) break;
        write_exact(fileno(out), buf.data(), static_cast<std::size_t>(r));
        total += static_cast<std::uint64_t>(r);
    }
    std::fclose(out);
    ::close(s);
    return total;
}

void plain_send(int listener, const std::string& path) {
    int c = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    FILE* in = std::fopen(path.c_str(), "rb");
    std::vector<char> buf(kChunk);
    for (;;) {
        ssize_t r = ::read(fileno(in), buf.data(), buf.size());
        if (r <= 0) break;
        write_exact(c, buf.data(), static_cast<std::size_t>(r));
    }
    std::fclose(in);
    ::close(c);
}

// The receiving process: one job per line ("lan <link>" or "plain <port>"), one Report each.
[[noreturn]] void receiver(int jobs, int reports, const fs::path& dir) {
    std::string line;
    for (char c; ::read(jobs, &c, 1) == 1;) {
        if (c != '\n') {
            line.push_back(c);
            continue;
        }
        Report r;
        double cpu0 = process_cpu();
        double t0 = wall();
        try {
            if (line.rfind("lan ", 0) == 0) {
                r.bytes = fs::file_size(nv::lan::fetch(line.substr(4), dir.string(), nullptr, nullptr));
            } else {
                r.bytes = plain_receive(static_cast<std::uint16_t>(std::stoi(line.substr(6))),
                                        (dir / "Downloads" / "plain.bin").string());
            }
            r.ok = 1;
        } catch (const std::exception& e) {
            std::cerr << "receiving failed: " << e.what() << "\n";
        }
        r.seconds = wall() - t0;
        r.cpu = process_cpu() - cpu0;
        rusage ru{};
        ::getrusage(RUSAGE_SELF, &ru);
        r.max_rss_kib = ru.ru_maxrss;
        for (const auto& e : fs::directory_iterator(dir / "Downloads")) fs::remove(e.path());
        (void)::write(reports, &r, sizeof r);
        line.clear();
    }
    ::_exit(0);
}

// CPU seconds per GiB of AES-256-GCM over 1 MiB messages on this thread, sealing or opening.
std::pair<double, double> cipher_cpu_per_gib(std::uint64_t bytes) {
    nv::lan::Key key{};
    nv::lan::random_bytes(key.data(), key.size());
    nv::lan::Gcm gcm(key);
    std::vector<std::uint8_t> buf(kChunk), tag(nv::lan::kTagSize), nonce(nv::lan::kNonceSize);
    nv::lan::random_bytes(buf.data(), buf.size());
    std::uint64_t rounds = std::max<std::uint64_t>(1, bytes / kChunk);
    double t0 = thread_cpu();
    for (std::uint64_t i = 0; i < rounds; ++i) gcm.seal(nonce.data(), buf.data(), buf.size(), buf.data(), tag.data());
    double seal = thread_cpu() - t0;
    // Open what was just sealed last, again and again; the tag check fails after the first,
    // which costs the same work.
    t0 = thread_cpu();
    for (std::uint64_t i = 0; i < rounds; ++i) gcm.open(nonce.data(), buf.data(), buf.size(), tag.data(), buf.data());
    double open = thread_cpu() - t0;
    double gib = static_cast<double>(rounds * kChunk) / kGiB;
    return {seal / gib, open / gib};
}

// The framing alone, in memory: a sender's frames for `bytes` of plaintext, then a receiver
// reading them back. CPU seconds per GiB of each, for one frame form.
struct Framing {
    double send = 0;
    double recv = 0;
};

class Repeat : public nv::lan::ByteSource {
public:
    explicit Repeat(std::uint64_t left) : m_left(left) {}
    std::size_t read_some(std::uint8_t* buf, std::size_t n) override {
        n = static_cast<std::size_t>(std::min<std::uint64_t>(n, m_left));
        m_left -= n;
        (void)buf;  // the bytes' values do not change the cost
        return n;
    }

private:
    std::uint64_t m_left;
};

// Frames on their way from sender to receiver; its memory is kept from one part to the next,
// so page faults do not count as framing.
class Collect : public nv::lan::ByteSink, public nv::lan::ByteSource {
public:
    void reset() {
        m_data.clear();
        m_at = 0;
    }
    void write_all(const std::uint8_t* buf, std::size_t n) override { m_data.insert(m_data.end(), buf, buf + n); }
    std::size_t read_some(std::uint8_t* buf, std::size_t n) override {
        n = std::min(n, m_data.size() - m_at);
        std::copy_n(m_data.data() + m_at, n, buf);
        m_at += n;
        return n;
    }

private:
    std::vector<std::uint8_t> m_data;
    std::size_t m_at = 0;
};

class Discard : public nv::lan::ByteSink {
public:
    void write_all(const std::uint8_t*, std::size_t) override {}
};

Framing framing_cpu_per_gib(std::uint64_t bytes, nv::lan::FrameForm form) {
    nv::lan::Key key{};
    nv::lan::random_bytes(key.data(), key.size());
    nv::lan::Gcm gcm(key);
    Framing f;
    static Collect wire;
    for (std::uint64_t done = 0; done < bytes; done += 64 * kChunk) {
        std::uint64_t part = std::min<std::uint64_t>(bytes - done, 64 * kChunk);
        Repeat plain(part);
        wire.reset();
        double t0 = thread_cpu();
        nv::lan::send_frames(plain, gcm, wire, form, part);
        f.send += thread_cpu() - t0;
        nv::lan::BufferedReader in(wire);
        Discard out;
        t0 = thread_cpu();
        nv::lan::receive_frames(in, gcm, part, out, nullptr, form);
        f.recv += thread_cpu() - t0;
    }
    double gib = static_cast<double>(bytes) / kGiB;
    return {f.send / gib, f.recv / gib};
}

} // namespace

int main(int argc, char** argv) {
    std::uint64_t size = std::uint64_t{1} << 30;
    if (argc > 1) size = std::stoull(argv[1]) << 20;  // MiB, for a quick try
    int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;

    // Memory-backed by default: a disk would measure itself, not the transfer.
    const char* tmp = std::getenv("TMPDIR");
    std::string base = tmp ? tmp : "/var/tmp";
    std::error_code space_ec;
    if (!tmp && fs::is_directory("/dev/shm") && fs::space("/dev/shm", space_ec).available > 3 * size)
        base = "/dev/shm";
    std::string tmpl = base + "/nv-bench-lan-XXXXXX";
    if (!::mkdtemp(tmpl.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    fs::path dir = tmpl;
    fs::create_directory(dir / "Downloads");
    std::string source = (dir / "source.bin").string();
    {
        std::vector<std::uint8_t> chunk(kChunk);
        nv::lan::random_bytes(chunk.data(), chunk.size());
        FILE* f = std::fopen(source.c_str(), "wb");
        for (std::uint64_t left = size; left > 0;) {
            auto n = std::min<std::uint64_t>(left, chunk.size());
            std::fwrite(chunk.data(), 1, n, f);
            chunk[n % chunk.size() / 2] ^= 0x5a;  // no two chunks alike
            left -= n;
        }
        std::fclose(f);
    }

    // The receiving side is its own process, started before any thread, so its CPU time and
    // peak memory are its own.
    int job_pipe[2], report_pipe[2];
    if (::pipe(job_pipe) != 0 || ::pipe(report_pipe) != 0) return 1;
    pid_t child = ::fork();
    if (child == 0) {
        ::close(job_pipe[1]);
        ::close(report_pipe[0]);
        receiver(job_pipe[0], report_pipe[1], dir);
    }
    ::close(job_pipe[0]);
    ::close(report_pipe[1]);

    auto* state = new nv::DeskState;  // the listener lives until the process ends
    nv::lan::ensure_listener(*state);
    std::string link = loopback(nv::lan::share(*state, source)[1].get<std::string>());

    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t alen = sizeof a;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener, 4) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &alen) != 0)
        return 1;
    std::uint16_t plain_port = ntohs(a.sin_port);

    auto run = [&](const std::string& job, bool plain) -> std::pair<Side, Report> {
        std::string line = job + "\n";
        double cpu0 = process_cpu();
        write_exact(job_pipe[1], line.data(), line.size());
        if (plain) plain_send(listener, source);
        Report r;
        if (::read(report_pipe[0], &r, sizeof r) != static_cast<ssize_t>(sizeof r) || !r.ok || r.bytes != size) {
            std::cerr << job.substr(0, job.find(' ')) << " transfer failed (" << r.bytes << " of " << size
                      << " bytes)\n";
            std::exit(1);
        }
        // The server's connection thread has finished once the receiver saw the end.
        return {Side{r.seconds, process_cpu() - cpu0, r.cpu}, r};
    };

    // Alternated, so both see the same machine; the best round of each is kept.
    Side plain{1e30, 1e30, 1e30}, lan{1e30, 1e30, 1e30};
    long rss = 0;
    for (int i = 0; i < rounds; ++i) {
        auto [p, pr] = run("plain " + std::to_string(plain_port), true);
        auto [l, lr] = run("lan " + link, false);
        plain = {std::min(plain.wall, p.wall), std::min(plain.send_cpu, p.send_cpu), std::min(plain.recv_cpu, p.recv_cpu)};
        lan = {std::min(lan.wall, l.wall), std::min(lan.send_cpu, l.send_cpu), std::min(lan.recv_cpu, l.recv_cpu)};
        rss = std::max(rss, lr.max_rss_kib);
    }
    ::close(job_pipe[1]);
    ::waitpid(child, nullptr, 0);
    std::uint64_t alone = std::min<std::uint64_t>(size, std::uint64_t{1} << 30);
    auto [seal, open] = cipher_cpu_per_gib(alone);
    // Alternated like the transfers; the best of each is kept.
    Framing first{1e30, 1e30}, ordered{1e30, 1e30};
    framing_cpu_per_gib(64 * kChunk, nv::lan::FrameForm::Plain);  // grows the buffer once
    for (int i = 0; i < rounds; ++i) {
        auto p = framing_cpu_per_gib(alone / 2, nv::lan::FrameForm::Plain);
        auto o = framing_cpu_per_gib(alone / 2, nv::lan::FrameForm::Ordered);
        first = {std::min(first.send, p.send), std::min(first.recv, p.recv)};
        ordered = {std::min(ordered.send, o.send), std::min(ordered.recv, o.recv)};
    }
    std::error_code ec;
    fs::remove_all(dir, ec);

    double gib = static_cast<double>(size) / kGiB;
    double mib = static_cast<double>(size) / 1048576.0;
    std::printf("folder: %s; %.0f MiB, best of %d alternated rounds\n", base.c_str(), mib, rounds);
    std::printf("%-34s %10s %14s %14s\n", "", "MiB/s", "send CPU s/GiB", "recv CPU s/GiB");
    std::printf("%-34s %10.1f %14.3f %14.3f\n", "plain loopback copy", mib / plain.wall, plain.send_cpu / gib,
                plain.recv_cpu / gib);
    std::printf("%-34s %10.1f %14.3f %14.3f\n", "lan share + fetch", mib / lan.wall, lan.send_cpu / gib,
                lan.recv_cpu / gib);
    std::printf("%-34s %10s %14.3f %14.3f\n", "aes-256-gcm alone (seal / open)", "", seal, open);
    std::printf("%-34s %10s %14.3f %14.3f\n", "frames in memory, first form", "", first.send, first.recv);
    std::printf("%-34s %10s %14.3f %14.3f\n", "frames in memory, ordered form", "", ordered.send, ordered.recv);
    std::printf("ratio lan / plain copy: wall time %.2f, send CPU %.2f, recv CPU %.2f\n", lan.wall / plain.wall,
                lan.send_cpu / plain.send_cpu, lan.recv_cpu / plain.recv_cpu);
    std::printf("ratio lan / cipher alone: send CPU %.2f, recv CPU %.2f\n", lan.send_cpu / gib / seal,
                lan.recv_cpu / gib / open);
    std::printf("ratio (lan - plain copy) / cipher alone, near 1 when the cipher is all lan adds: send %.2f, recv %.2f\n",
                (lan.send_cpu - plain.send_cpu) / gib / seal, (lan.recv_cpu - plain.recv_cpu) / gib / open);
    std::printf("ratio ordered / first frame form (in memory): send CPU %.3f, recv CPU %.3f\n",
                ordered.send / first.send, ordered.recv / first.recv);
    double load[1] = {0};
    if (::getloadavg(load, 1) == 1) std::printf("load average: %.2f on %ld cores\n", load[0], ::sysconf(_SC_NPROCESSORS_ONLN));
    std::printf("fetch peak memory (ru_maxrss): %.1f MiB (aim < 64 MiB)\n", rss / 1024.0);
    return 0;
}
