// Times the office tools against the command-line programs doing the same job on the same inputs.
// Prints seconds (best of a few runs) and the ratio ours / peer; below 1 means we are faster.
#include <leptonica/allheaders.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "office.h"
#include "pdf_bytes.h"

extern char** environ;
namespace fs = std::filesystem;
using nv::office::Env;
using nv::office::Request;

namespace {

std::string g_dir;
Env g_env;

std::string at(const std::string& name) { return g_dir + "/" + name; }

int spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env = {})
{
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> env_store;
    for (char** e = environ; *e; ++e) env_store.emplace_back(*e);
    for (const auto& e : extra_env) env_store.push_back(e);
    std::vector<char*> envp;
    for (auto& e : env_store) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return -1;
    int st;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// CPU seconds of this process and of the programs it waited for.
double cpu_now()
{
    double t = 0;
    for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        rusage u{};
        getrusage(who, &u);
        t += u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    }
    return t;
}

struct Timing {
    double wall = 1e9;
    double cpu = 1e9;
};

// Best of `runs` timings (wall clock and CPU); `cleanup` runs between them, untimed.
// On a shared, loaded machine the CPU figure is the steadier one.
Timing best(int runs, const std::function<void()>& fn, const std::function<void()>& cleanup)
{
    Timing b;
    for (int i = 0; i < runs; ++i) {
        cleanup();
        const double c0 = cpu_now();
        auto t0 = std::chrono::steady_clock::now();
        fn();
        b.wall = std::min(b.wall, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        b.cpu = std::min(b.cpu, cpu_now() - c0);
    }
    cleanup();
    return b;
}

void report(const char* what, Timing ours, Timing peer, const char* peer_name)
{
    std::printf("%-30s ours %7.3f s (cpu %7.3f)  %-30s %7.3f s (cpu %7.3f)  ratio %.2f (cpu %.2f)\n", what, ours.wall,
                ours.cpu, peer_name, peer.wall, peer.cpu, ours.wall / peer.wall, ours.cpu / peer.cpu);
}

void office(const std::string& tool, const std::vector<std::string>& files, const std::string& range = "")
{
    auto r = nv::office::run(Request{tool, files, range, std::nullopt}, g_env);
    if (!r["failed"].empty()) std::fprintf(stderr, "%s failed: %s\n", tool.c_str(), r["failed"].dump().c_str());
}

void rm(const std::vector<std::string>& names)
{
    for (const auto& n : names) fs::remove_all(at(n));
}

// A text PDF of `pages` full pages, like a long report.
void make_pdf(const std::string& path, const std::string& tag, unsigned pages)
{
    std::vector<std::string> lines;
    for (unsigned p = 1; p <= pages; ++p)
        for (unsigned l = 0; l < nv::office::kTextLinesPerPage; ++l)
            lines.push_back(tag + " page " + std::to_string(p) + " line " + std::to_string(l) +
                            " the quick brown fox jumps over the lazy dog");
    std::ofstream(path, std::ios::binary) << nv::office::build_text_pdf(lines);
}

// A large photo-like JPEG: smooth gradients with some texture.
void make_jpeg(const std::string& path, int w, int h, int seed)
{
    PIX* pix = pixCreate(w, h, 32);
    l_uint32* data = pixGetData(pix);
    const int wpl = pixGetWpl(pix);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            unsigned r = (x * 255 / w + seed * 40) & 0xFF, g = (y * 255 / h) & 0xFF, b = ((x ^ y) + seed) & 0xFF;
            data[y * wpl + x] = (r << 24) | (g << 16) | (b << 8);
        }
    pixWriteJpeg(path.c_str(), pix, 85, 0);
    pixDestroy(&pix);
}

} // namespace

int main(int argc, char** argv)
{
    char tmpl[] = "/tmp/nv-bench-office-XXXXXX";
    g_dir = mkdtemp(tmpl);
    g_env.program_dir = argc > 1 ? argv[1] : fs::path(argv[0]).parent_path().string();
    std::printf("inputs in %s\n", g_dir.c_str());

    // merge: 50 files of 10 pages.
    std::vector<std::string> parts;
    for (int i = 0; i < 50; ++i) {
        parts.push_back(at("part" + std::to_string(100 + i) + ".pdf"));
        make_pdf(parts.back(), "part" + std::to_string(i), 10);
    }
    Timing ours = best(3, [&] { office("merge", parts); }, [&] { rm({"part100-合并.pdf"}); });
    std::vector<std::string> qargs{"qpdf", "--empty", "--pages"};
    qargs.insert(qargs.end(), parts.begin(), parts.end());
    qargs.insert(qargs.end(), {"--", at("q-merge.pdf")});
    Timing peer = best(3, [&] { spawn(qargs); }, [&] { rm({"q-merge.pdf"}); });
    report("merge 50 files x 10 pages", ours, peer, "qpdf --empty --pages");

    // split and compress: the 500 pages in one file, streams stored raw.
    const std::string big = at("big.pdf");
    qargs.back() = at("joined.pdf");
    spawn(qargs);
    spawn({"qpdf", "--stream-data=uncompress", "--object-streams=disable", at("joined.pdf"), big});
    ours = best(3, [&] { office("split", {big}, "1-250"); }, [&] { rm({"big-1-250页.pdf"}); });
    peer = best(3, [&] { spawn({"qpdf", big, "--pages", big, "1-250", "--", at("q-split.pdf")}); },
                [&] { rm({"q-split.pdf"}); });
    report("split 500 pages -> 1-250", ours, peer, "qpdf --pages 1-250");

    unsigned long long our_size = 0, peer_size = 0;
    ours = best(3, [&] {
        office("compress", {big});
        our_size = fs::file_size(at("big-压缩.pdf"));
    }, [&] { rm({"big-压缩.pdf"}); });
    peer = best(3, [&] {
        spawn({"qpdf", "--object-streams=generate", "--compression-level=9", big, at("q-compress.pdf")});
        peer_size = fs::file_size(at("q-compress.pdf"));
    }, [&] { rm({"q-compress.pdf"}); });
    report("compress 500 pages", ours, peer, "qpdf --object-streams=generate");
    std::printf("%-34s ours %llu bytes   qpdf %llu bytes   input %llu bytes   size ratio %.3f\n", "compress output size",
                our_size, peer_size, static_cast<unsigned long long>(fs::file_size(big)),
                static_cast<double>(our_size) / static_cast<double>(peer_size));

    ours = best(3, [&] { office("pdf2txt", {big}); }, [&] { rm({"big.txt"}); });
    peer = best(3, [&] { spawn({"pdftotext", big, at("q-big.txt")}); }, [&] { rm({"q-big.txt"}); });
    report("pdf2txt 500 pages", ours, peer, "pdftotext");

    // images to PDF: ten large JPEGs.
    std::vector<std::string> photos;
    for (int i = 0; i < 10; ++i) {
        photos.push_back(at("photo" + std::to_string(i) + ".jpg"));
        make_jpeg(photos.back(), 4000, 3000, i);
    }
    ours = best(3, [&] { office("img2pdf", photos); }, [&] { rm({"photo0-合成.pdf"}); });
    std::vector<std::string> cargs{"convert"};
    cargs.insert(cargs.end(), photos.begin(), photos.end());
    cargs.push_back(at("c-photos.pdf"));
    peer = best(1, [&] { spawn(cargs); }, [&] { rm({"c-photos.pdf"}); });
    report("img2pdf 10 JPEGs 4000x3000", ours, peer, "ImageMagick convert");

    // pages to PNG at 144 dpi: the first 20 pages of the big file.
    const std::string twenty = at("twenty.pdf");
    spawn({"qpdf", big, "--pages", big, "1-20", "--", twenty});
    ours = best(3, [&] { office("pdf2img", {twenty}); }, [&] { rm({"twenty_图片"}); });
    fs::create_directories(at("ppm"));
    peer = best(3, [&] { spawn({"pdftoppm", "-r", "144", "-png", twenty, at("ppm/page")}); },
                [&] { fs::remove_all(at("ppm")); fs::create_directories(at("ppm")); });
    report("pdf2img 20 pages", ours, peer, "pdftoppm -r 144 -png");

    // OCR of one scanned page (a 300 dpi image of text), seconds per page.
    const std::string page = at("scan.png");
    spawn({"convert", "-density", "300", "-size", "2480x1200", "xc:white", "-font", "DejaVu-Sans", "-pointsize", "14",
           "-fill", "black", "-annotate", "+150+300",
           "The office tools work entirely on the local machine.\nNothing is uploaded anywhere.\n"
           "Scans become text that can be copied and searched.",
           page});
    ours = best(3, [&] { office("ocr", {page}); }, [&] { rm({"scan.txt"}); });
    peer = best(3, [&] { spawn({"tesseract", page, at("t-scan"), "-l", "eng"}, {"OMP_THREAD_LIMIT=1"}); },
                [&] { rm({"t-scan.txt"}); });
    report("ocr one page (s/page)", ours, peer, "tesseract CLI (eng)");

    fs::remove_all(g_dir);
    return 0;
}
