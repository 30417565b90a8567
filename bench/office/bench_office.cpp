// Times the office tools against the command-line programs doing the same job on the same
// inputs. Both sides run as whole processes (ours through nv_office_run), alternating, a few
// rounds each; every run's exit code and output are checked, and a failed run stops the bench
// instead of becoming a figure. Prints, per job, the median and minimum of ours / peer for
// wall time and CPU time (below 1: we are faster). Each side's bare start-up (ours: the driver
// loading every library the program links; the peer: its --version) is timed in the same rounds,
// and a second ratio compares the work after it, which is what a user of the running program waits for.
#include <leptonica/allheaders.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFOutlineDocumentHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "pdf_bytes.h"

extern char** environ;
namespace fs = std::filesystem;

namespace {

std::string g_dir;
std::string g_bin;     // folder of nv_office_run and the imaging helper
int g_rounds = 5;

std::string at(const std::string& name) { return g_dir + "/" + name; }

struct Run {
    int status = -1;
    double wall = 0;
    double cpu = 0;
    std::string out;
};

// One whole process: wall clock from spawn to reaped, CPU of it and its children.
Run spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env = {})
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
    int pipefd[2];
    if (::pipe(pipefd) != 0) return {};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, pipefd[1], 1);
    posix_spawn_file_actions_adddup2(&fa, pipefd[1], 2);
    posix_spawn_file_actions_addclose(&fa, pipefd[0]);
    Run r;
    const auto t0 = std::chrono::steady_clock::now();
    pid_t pid;
    int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    ::close(pipefd[1]);
    if (rc != 0) {
        ::close(pipefd[0]);
        r.out = std::string("cannot start ") + argv[0];
        return r;
    }
    char buf[4096];
    ssize_t n;
    while ((n = ::read(pipefd[0], buf, sizeof buf)) > 0)
        if (r.out.size() < 8192) r.out.append(buf, static_cast<size_t>(n));
    ::close(pipefd[0]);
    int st = 0;
    rusage u{};
    ::wait4(pid, &st, 0, &u);
    r.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.cpu = u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

[[noreturn]] void die(const std::string& what)
{
    std::fprintf(stderr, "bench_office: %s\n", what.c_str());
    std::exit(1);
}

// A run that failed, or whose output is missing or empty, is an error, not a figure.
void check(const char* side, const std::string& job, const Run& r, const std::string& output)
{
    if (r.status != 0) die(job + ": " + side + " exited " + std::to_string(r.status) + ": " + r.out);
    std::error_code ec;
    if (!fs::exists(output, ec)) die(job + ": " + side + " wrote nothing at " + output + "\n" + r.out);
    const bool empty = fs::is_directory(output, ec) ? fs::is_empty(output, ec) : fs::file_size(output, ec) == 0;
    if (empty) die(job + ": " + side + " wrote an empty " + output);
}

void rm(const std::string& path)
{
    std::error_code ec;
    fs::remove_all(path, ec);
}

std::vector<std::string> ours(const std::string& tool, const std::vector<std::string>& files, const std::string& range = "")
{
    std::vector<std::string> argv{g_bin + "/nv_office_run", tool};
    if (!range.empty()) argv.insert(argv.end(), {"--range", range});
    argv.insert(argv.end(), files.begin(), files.end());
    return argv;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Job {
    std::string name;
    std::vector<std::string> our_argv;
    std::string our_output;
    std::vector<std::string> peer_argv;
    std::string peer_output;
    std::string peer_name;
    std::vector<std::string> peer_env = {};
    std::function<void()> before_peer = {};
    // The peer doing nothing but start (its version query); empty: not measured.
    std::vector<std::string> peer_startup = {};
    // Whether the time ratio is held to the aim (ours no slower than the peer).
    bool speed_aim = true;
};

constexpr double kSpeedAim = 1.0;

const char* verdict(bool met) { return met ? "met" : "NOT met"; }

// qpdf ends with 3 when the input had flaws it warned about and repaired; our side does not
// complain about them either.
std::vector<std::string> qpdf(std::vector<std::string> args)
{
    args.insert(args.begin(), {"qpdf", "--no-warn", "--warning-exit-0"});
    return args;
}

// Alternates ours and the peer, `g_rounds` times each, and prints the ratios. Returns the
// median wall-time ratio ours / peer.
double bench(const Job& j)
{
    std::vector<double> wall, cpu, our_wall, peer_wall, our_start, peer_start;
    unsigned long long our_size = 0, peer_size = 0;
    for (int i = 0; i < g_rounds; ++i) {
        if (!j.peer_startup.empty()) {
            Run s = spawn({g_bin + "/nv_office_run", "--startup"});
            if (s.status != 0) die(j.name + ": the driver does not start: " + s.out);
            Run t = spawn(j.peer_startup);
            if (t.status != 0) die(j.name + ": " + j.peer_startup[0] + " does not start: " + t.out);
            our_start.push_back(s.wall);
            peer_start.push_back(t.wall);
        }
        rm(j.our_output);
        Run a = spawn(j.our_argv);
        check("ours", j.name, a, j.our_output);
        our_size = fs::is_directory(j.our_output) ? 0 : fs::file_size(j.our_output);
        rm(j.our_output);
        rm(j.peer_output);
        if (j.before_peer) j.before_peer();
        Run b = spawn(j.peer_argv, j.peer_env);
        check("peer", j.name, b, j.peer_output);
        peer_size = fs::is_directory(j.peer_output) ? 0 : fs::file_size(j.peer_output);
        rm(j.peer_output);
        wall.push_back(a.wall / b.wall);
        cpu.push_back(a.cpu / std::max(b.cpu, 1e-3));
        our_wall.push_back(a.wall);
        peer_wall.push_back(b.wall);
    }
    std::printf("%-34s ours %7.3f s  %-28s %7.3f s  ratio median %.2f min %.2f  (cpu median %.2f min %.2f)",
                j.name.c_str(), median(our_wall), j.peer_name.c_str(), median(peer_wall), median(wall),
                *std::min_element(wall.begin(), wall.end()), median(cpu), *std::min_element(cpu.begin(), cpu.end()));
    if (j.speed_aim) std::printf("  aim <= %.2f: %s", kSpeedAim, verdict(median(wall) <= kSpeedAim));
    std::printf("\n");
    if (!our_start.empty()) {
        const double os = median(our_start), ps = median(peer_start);
        const double ow = std::max(median(our_wall) - os, 1e-4), pw = std::max(median(peer_wall) - ps, 1e-4);
        std::printf("%-34s start-up ours %.3f s, peer %.3f s; after start-up ours %.3f s, peer %.3f s: ratio %.2f\n", "",
                    os, ps, ow, pw, ow / pw);
    }
    if (our_size && peer_size)
        std::printf("%-34s output ours %llu bytes, peer %llu bytes (size ratio %.2f)\n", "", our_size, peer_size,
                    static_cast<double>(our_size) / static_cast<double>(peer_size));
    std::fflush(stdout);
    return median(wall);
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

int pages_of(const std::string& pdf)
{
    Run r = spawn(qpdf({"--show-npages", pdf}));
    if (r.status != 0) die("qpdf cannot count the pages of " + pdf);
    return std::atoi(r.out.c_str());
}

void copy_in(const std::string& from, const std::string& to)
{
    std::error_code ec;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec) die("cannot copy " + from);
}

// The real manuals: split, merge, compress and text, each against the program a user would use.
void real_manuals()
{
    struct Manual {
        const char* path;
        const char* name;
    };
    const Manual manuals[] = {{"/usr/share/doc/libtasn1-doc/libtasn1.pdf", "libtasn1 (36-page manual, outline)"},
                              {"/usr/share/doc/xfig/xfig_ref_en.pdf", "xfig_ref_en (colour manual, images)"}};
    std::vector<std::string> present;
    for (const auto& m : manuals) {
        if (!fs::exists(m.path)) {
            std::printf("%s: not installed (scripts/setup installs it), skipped\n", m.path);
            continue;
        }
        const std::string in = at(std::string(m.name).substr(0, std::string(m.name).find(' ')) + ".pdf");
        copy_in(m.path, in);
        present.push_back(in);
        const int n = pages_of(in);
        const std::string stem = fs::path(in).stem().string();
        std::printf("-- %s: %d pages, %llu bytes\n", m.name, n, static_cast<unsigned long long>(fs::file_size(in)));
        const std::string last = std::to_string(n);
        bench({"split: keep the last page", ours("split", {in}, last), at(stem + "-" + last + "-1页.pdf"),
               qpdf({in, "--pages", in, last, "--", at("q-split.pdf")}), at("q-split.pdf"), "qpdf --pages N", {}, {}, {"qpdf", "--version"}});
        const std::string half = "1-" + std::to_string(n / 2);
        bench({"split: first half", ours("split", {in}, half), at(stem + "-1-" + std::to_string(n / 2) + "页.pdf"),
               qpdf({in, "--pages", in, half, "--", at("q-half.pdf")}), at("q-half.pdf"), "qpdf --pages 1-N/2", {}, {}, {"qpdf", "--version"}});
        bench({"pdf2txt", ours("pdf2txt", {in}), at(stem + ".txt"), {"pdftotext", in, at("q.txt")}, at("q.txt"),
               "pdftotext", {}, {}, {"pdftotext", "-v"}});
    }
    if (present.size() == 2) {
        const std::string stem = fs::path(present[0]).stem().string();
        std::vector<std::string> q = qpdf({"--empty", "--pages", present[0], present[1], "--", at("q-merge.pdf")});
        bench({"merge the two manuals", ours("merge", present), at(stem + "-合并.pdf"), q, at("q-merge.pdf"),
               "qpdf --empty --pages", {}, {}, {"qpdf", "--version"}});
    }
}

// Gaussian noise of the given spread on every sample, the same every run: a scanner's sensor.
void add_noise(PIX* pix, double sigma, unsigned seed)
{
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0, sigma);
    auto shake = [&](int v) { return std::clamp(static_cast<int>(std::lround(v + noise(rng))), 0, 255); };
    const l_int32 w = pixGetWidth(pix), h = pixGetHeight(pix), wpl = pixGetWpl(pix);
    for (l_int32 y = 0; y < h; ++y) {
        l_uint32* line = pixGetData(pix) + y * wpl;
        for (l_int32 x = 0; x < w; ++x) {
            if (pixGetDepth(pix) == 8) {
                SET_DATA_BYTE(line, x, shake(GET_DATA_BYTE(line, x)));
            } else {
                l_int32 r, g, b;
                extractRGBValues(line[x], &r, &g, &b);
                composeRGBPixel(shake(r), shake(g), shake(b), &line[x]);
            }
        }
    }
}

// The words of a text, letters and digits only, in sorted order: the reading order a page's
// layout gives (columns, leaders, page numbers) does not count, what each word reads as does.
std::string sorted_words(const std::string& text)
{
    std::vector<std::string> words;
    std::string word;
    for (char ch : text + " ") {
        if (std::isalnum(static_cast<unsigned char>(ch))) {
            word.push_back(ch);
        } else if (!word.empty()) {
            words.push_back(word);
            word.clear();
        }
    }
    std::sort(words.begin(), words.end());
    std::string out;
    for (const auto& w : words) out += w + " ";
    return out;
}

size_t edit_distance(const std::string& a, const std::string& b)
{
    std::vector<size_t> prev(b.size() + 1), cur(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) prev[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        cur[0] = i;
        for (size_t j = 1; j <= b.size(); ++j)
            cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (a[i - 1] != b[j - 1])});
        std::swap(prev, cur);
    }
    return prev[b.size()];
}

std::string slurp(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Character error rate (per cent) of tesseract reading each page of `pdf` drawn at 300 dpi,
// against the manual's own text of the same pages.
double ocr_errors(const std::string& pdf, const std::string& source, int first, int pages)
{
    size_t errors = 0, total = 0;
    for (int p = 1; p <= pages; ++p) {
        if (spawn({"pdftoppm", "-r", "300", "-gray", "-f", std::to_string(p), "-l", std::to_string(p), "-singlefile", pdf,
                   at("cer")}).status != 0)
            die("pdftoppm cannot draw page " + std::to_string(p) + " of " + pdf);
        if (spawn({"tesseract", at("cer.pgm"), at("cer"), "-l", "eng"}, {"OMP_THREAD_LIMIT=1"}).status != 0)
            die("tesseract cannot read page " + std::to_string(p) + " of " + pdf);
        const std::string src = std::to_string(first + p - 1);
        if (spawn({"pdftotext", "-f", src, "-l", src, source, at("cer-ref.txt")}).status != 0) die("pdftotext cannot read " + source);
        const std::string ref = sorted_words(slurp(at("cer-ref.txt"))), got = sorted_words(slurp(at("cer.txt")));
        errors += edit_distance(ref, got);
        total += ref.size();
    }
    return total ? 100.0 * errors / total : 0;
}

std::vector<std::string> gs_ebook(const std::string& in, const std::string& out)
{
    return {"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite", "-dPDFSETTINGS=/ebook", "-sOutputFile=" + out, in};
}

// Scanned manuals (pages of the real manuals drawn at 200-300 dpi with a sensor's noise added,
// wrapped by img2pdf as a scanner's PDF holds them): compress against Ghostscript's /ebook
// preset, by size, by time and by how well OCR still reads the pages.
void scanned_compress()
{
    if (spawn({"gs", "--version"}).status != 0) {
        std::printf("gs: not installed (scripts/setup installs it), scanned compress skipped\n");
        return;
    }
    enum class Store { Grey, BlackAndWhiteInGrey, GreyInColour, Colour };
    struct Scan {
        const char* name;
        const char* source;
        int first, last;
        int dpi;
        Store store;
    };
    const char* tasn1 = "/usr/share/doc/libtasn1-doc/libtasn1.pdf";
    const char* xfig = "/usr/share/doc/xfig/xfig_ref_en.pdf";
    // The manual's body pages: on its contents pages tesseract reads the dot leaders as made-up
    // words, which swamps what the measure is for.
    const Scan scans[] = {
        {"scan-grey", tasn1, 5, 12, 300, Store::Grey},
        {"scan-bw", tasn1, 5, 12, 300, Store::BlackAndWhiteInGrey},
        {"scan-grey-in-colour", tasn1, 5, 10, 200, Store::GreyInColour},
        {"scan-colour", xfig, 1, 6, 300, Store::Colour},
        {"scan-colour-200", xfig, 1, 6, 200, Store::Colour},
    };
    for (const auto& s : scans) {
        if (!fs::exists(s.source)) continue;
        const std::string dir = at(std::string(s.name) + "-pages");
        fs::create_directories(dir);
        std::vector<std::string> argv{"pdftoppm", "-r", std::to_string(s.dpi), "-f", std::to_string(s.first), "-l",
                                      std::to_string(s.last), s.store == Store::BlackAndWhiteInGrey ? "-mono"
                                                              : s.store == Store::Grey         ? "-gray"
                                                                                               : "-png",
                                      s.source, dir + "/p"};
        if (spawn(argv).status != 0) die(std::string("pdftoppm cannot scan ") + s.source);
        std::vector<std::string> drawn;
        for (const auto& e : fs::directory_iterator(dir)) drawn.push_back(e.path().string());
        std::sort(drawn.begin(), drawn.end());
        // Grey scanners hand over lossless grey, colour ones JPEG.
        const bool jpeg = s.store == Store::GreyInColour || s.store == Store::Colour;
        std::vector<std::string> images;
        for (size_t i = 0; i < drawn.size(); ++i) {
            PIX* page = pixRead(drawn[i].c_str());
            if (!page) die("cannot read " + drawn[i]);
            PIX* conv = jpeg ? pixConvertTo32(page) : pixConvertTo8(page, 0);
            pixDestroy(&page);
            if (s.store == Store::GreyInColour) {
                PIX* grey = pixConvertRGBToLuminance(conv);
                pixDestroy(&conv);
                conv = pixConvertTo32(grey);
                pixDestroy(&grey);
            }
            add_noise(conv, 5, static_cast<unsigned>(i + 1));
            images.push_back(drawn[i] + (jpeg ? ".jpg" : ".png"));
            const int bad = jpeg ? pixWriteJpeg(images.back().c_str(), conv, 90, 0) : pixWrite(images.back().c_str(), conv, IFF_PNG);
            pixDestroy(&conv);
            if (bad) die("cannot write " + images.back());
        }
        const std::string in = at(std::string(s.name) + ".pdf");
        std::vector<std::string> wrap{"img2pdf", "--imgsize", std::to_string(s.dpi) + "dpi", "-o", in};
        wrap.insert(wrap.end(), images.begin(), images.end());
        if (spawn(wrap).status != 0) die("img2pdf cannot wrap the scan");
        fs::remove_all(dir);
        const int pages = static_cast<int>(images.size());
        const std::string ours_out = at(std::string(s.name) + "-压缩.pdf"), gs_out = at(std::string(s.name) + "-gs.pdf");
        const double time_ratio = bench({std::string("compress ") + s.name + " (" + std::to_string(pages) + " pages, " +
                                             std::to_string(s.dpi) + " dpi)",
                                         ours("compress", {in}), ours_out, gs_ebook(in, gs_out), gs_out,
                                         "gs -dPDFSETTINGS=/ebook", {}, {}, {"gs", "--version"}});
        if (spawn(ours("compress", {in})).status != 0) die("compress failed on " + in);
        if (spawn(gs_ebook(in, gs_out)).status != 0) die("gs failed on " + in);
        const double size_in = fs::file_size(in), size_ours = fs::file_size(ours_out), size_gs = fs::file_size(gs_out);
        std::printf("   %s sizes: scan %.0f KB, ours %.0f KB (%.1f %% of it), gs /ebook %.0f KB (%.1f %%); ours / gs %.2f\n",
                    s.name, size_in / 1024, size_ours / 1024, 100 * size_ours / size_in, size_gs / 1024,
                    100 * size_gs / size_in, size_ours / size_gs);
        const double cer_in = ocr_errors(in, s.source, s.first, pages), cer_ours = ocr_errors(ours_out, s.source, s.first, pages),
                     cer_gs = ocr_errors(gs_out, s.source, s.first, pages);
        std::printf("   %s OCR character errors at 300 dpi: scan %.2f %%, ours %.2f %%, gs /ebook %.2f %%\n", s.name, cer_in,
                    cer_ours, cer_gs);
        std::printf("   %s aims: size <= gs /ebook %s, OCR errors within 0.5 points of the scan's %s, time <= 1.0 x gs %s\n",
                    s.name, verdict(size_ours <= size_gs), verdict(cer_ours <= cer_in + 0.5), verdict(time_ratio <= 1.0));
        std::fflush(stdout);
    }
}

// What a reader navigates by, counted: outline entries, page-label ranges, link annotations.
struct Navigation {
    size_t outline = 0, labels = 0, links = 0;
    bool operator==(const Navigation&) const = default;
};

Navigation navigation(const std::string& pdf)
{
    Navigation n;
    QPDF q;
    q.processFile(pdf.c_str());
    std::function<void(const std::vector<QPDFOutlineObjectHelper>&)> walk = [&](const auto& items) {
        for (auto item : items) {
            ++n.outline;
            walk(item.getKids());
        }
    };
    walk(QPDFOutlineDocumentHelper(q).getTopLevelOutlines());
    auto labels = q.getRoot().getKey("/PageLabels");
    if (labels.isDictionary() && labels.getKey("/Nums").isArray()) n.labels = labels.getKey("/Nums").getArrayNItems() / 2;
    for (auto& page : QPDFPageDocumentHelper(q).getAllPages()) n.links += page.getAnnotations("/Link").size();
    return n;
}

// A text manual stored with raw streams: compress against gs /ebook, and what each keeps.
void text_manual_compress()
{
    const char* source = "/usr/share/doc/libtasn1-doc/libtasn1.pdf";
    if (!fs::exists(source)) return;
    const std::string in = at("manual-raw.pdf");
    if (spawn({"qpdf", "--stream-data=uncompress", "--object-streams=disable", source, in}).status != 0)
        die("qpdf cannot store the manual raw");
    const std::string ours_out = at("manual-raw-压缩.pdf"), gs_out = at("manual-raw-gs.pdf");
    bench({"compress text manual (raw streams)", ours("compress", {in}), ours_out, gs_ebook(in, gs_out), gs_out,
           "gs -dPDFSETTINGS=/ebook", {}, {}, {"gs", "--version"}});
    if (spawn(ours("compress", {in})).status != 0) die("compress failed on " + in);
    if (spawn(gs_ebook(in, gs_out)).status != 0) die("gs failed on " + in);
    const Navigation src = navigation(in), o = navigation(ours_out), g = navigation(gs_out);
    std::printf("   manual outline / labels / links: source %zu / %zu / %zu, ours %zu / %zu / %zu, gs /ebook %zu / %zu / %zu\n",
                src.outline, src.labels, src.links, o.outline, o.labels, o.links, g.outline, g.labels, g.links);
    if (spawn({"pdftotext", in, at("m-in.txt")}).status != 0 || spawn({"pdftotext", ours_out, at("m-ours.txt")}).status != 0)
        die("pdftotext cannot read the manual");
    std::printf("   manual aims: ours keeps the text %s, outline, labels and links %s\n",
                verdict(slurp(at("m-in.txt")) == slurp(at("m-ours.txt"))), verdict(o == src));
}

// Longer manuals from three producers (pdfTeX, xdvipdfmx, ReportLab): split each long one and
// merge them all, against qpdf --pages.
void long_manuals()
{
    const char* paths[] = {"/usr/share/doc/gnuplot/gnuplot.pdf", "/usr/share/debian-reference/debian-reference.en.pdf",
                           "/usr/share/doc/python-reportlab-doc/reportlab-userguide.pdf",
                           "/usr/share/doc/maint-guide/maint-guide.en.pdf"};
    std::vector<std::string> present;
    int total = 0;
    for (const char* p : paths) {
        if (!fs::exists(p)) {
            std::printf("%s: not installed (scripts/setup installs it), skipped\n", p);
            continue;
        }
        const std::string stem = fs::path(p).stem().string();
        const std::string in = at(stem + ".pdf");
        copy_in(p, in);
        present.push_back(in);
        const int n = pages_of(in);
        total += n;
        std::printf("-- %s: %d pages, %llu bytes\n", stem.c_str(), n, static_cast<unsigned long long>(fs::file_size(in)));
        if (n < 200) continue;
        const std::string half = "1-" + std::to_string(n / 2);
        bench({"split " + std::to_string(n) + " pages: first half", ours("split", {in}, half),
               at(stem + "-1-" + std::to_string(n / 2) + "页.pdf"), qpdf({in, "--pages", in, half, "--", at("q-half.pdf")}),
               at("q-half.pdf"), "qpdf --pages 1-N/2", {}, {}, {"qpdf", "--version"}});
    }
    if (present.size() < 2) return;
    std::vector<std::string> q{"--empty", "--pages"};
    q.insert(q.end(), present.begin(), present.end());
    q.insert(q.end(), {"--", at("q-merge.pdf")});
    bench({"merge " + std::to_string(present.size()) + " manuals (" + std::to_string(total) + " pages)", ours("merge", present),
           at(fs::path(present[0]).stem().string() + "-合并.pdf"), qpdf(q), at("q-merge.pdf"), "qpdf --empty --pages", {}, {},
           {"qpdf", "--version"}});
}


// Searchable PDF from a scan: 8 pages of a manual at 300 dpi in grey, wrapped as a scanner's PDF.
// Ours keeps the page images and adds an invisible text layer; the figures are the bytes added
// per page and the pages recognised per minute of CPU, against tesseract's own whole-page PDF.
void searchable_rows()
{
    const std::string source = "/usr/share/doc/xfig/xfig_ref_en.pdf";
    if (!fs::exists(source)) {
        std::printf("%s: not installed (scripts/setup installs it), searchable PDF skipped\n", source.c_str());
        return;
    }
    const std::string dir = at("ocr-scan");
    fs::create_directories(dir);
    if (spawn({"pdftoppm", "-r", "300", "-gray", "-png", "-f", "20", "-l", "27", source, dir + "/p"}).status != 0)
        die("pdftoppm cannot scan the manual");
    std::vector<std::string> images;
    for (const auto& e : fs::directory_iterator(dir)) images.push_back(e.path().string());
    std::sort(images.begin(), images.end());
    const std::string in = at("ocr-scan.pdf");
    std::vector<std::string> wrap{"img2pdf", "--imgsize", "300dpi", "-o", in};
    wrap.insert(wrap.end(), images.begin(), images.end());
    if (spawn(wrap).status != 0) die("img2pdf cannot wrap the scan");
    const double pages = static_cast<double>(images.size());

    const std::string out = at("ocr-scan（可搜索）.pdf");
    rm(out);
    const Run r = spawn(ours("ocrpdf", {in}), {"OMP_THREAD_LIMIT=1"});
    check("ours", "ocrpdf", r, out);
    {
        std::ofstream list(at("ocr-list.txt"));
        for (const auto& i : images) list << i << "\n";
    }
    const Run t = spawn({"tesseract", at("ocr-list.txt"), at("t-ocr"), "-l", "chi_sim+eng", "pdf"}, {"OMP_THREAD_LIMIT=1"});
    check("peer", "tesseract pdf", t, at("t-ocr.pdf"));

    const double size_in = fs::file_size(in), size_ours = fs::file_size(out), size_t_pdf = fs::file_size(at("t-ocr.pdf"));
    const double added = (size_ours - size_in) / pages, per_min = pages / (r.cpu / 60), t_per_min = pages / (t.cpu / 60);
    std::printf("-- searchable PDF, %.0f scanned pages at 300 dpi (%.0f KB)\n", pages, size_in / 1024);
    std::printf("   ours: %.0f KB, %.1f KB per page added; %.1f s CPU, %.1f pages per minute per core (wall %.1f s)\n",
                size_ours / 1024, added / 1024, r.cpu, per_min, r.wall);
    std::printf("   tesseract ... pdf (whole pages again): %.0f KB, %.1f KB per page; %.1f pages per minute per core\n",
                size_t_pdf / 1024, size_t_pdf / pages / 1024, t_per_min);
    std::printf("   aims: <= 8 KB per page added %s, >= 15 pages per minute per core %s\n", verdict(added <= 8192),
                verdict(per_min >= 15));
    std::fflush(stdout);
}

} // namespace

// The 1-minute load average, so every figure can be read beside how busy the machine was.
void print_load(const char* when)
{
    std::ifstream in("/proc/loadavg");
    std::string one;
    if (in >> one) std::printf("load average (1 min) %s: %s\n", when, one.c_str());
}

int main(int argc, char** argv)
{
    g_bin = argc > 1 ? argv[1] : fs::path(argv[0]).parent_path().string();
    if (const char* r = std::getenv("NV_BENCH_ROUNDS")) g_rounds = std::max(1, std::atoi(r));
    if (!fs::exists(g_bin + "/nv_office_run")) die("no nv_office_run in " + g_bin);
    char tmpl[] = "/tmp/nv-bench-office-XXXXXX";
    if (!mkdtemp(tmpl)) die("mkdtemp");
    g_dir = tmpl;
    std::printf("inputs in %s; %d alternating rounds per job, whole processes on both sides\n", g_dir.c_str(), g_rounds);
    std::printf("aims: every time ratio (ours / peer) <= 1.00; compress on scanned pages no larger than gs /ebook, OCR "
                "character errors within 0.5 points of the scan's; text manuals keep text, outline, labels and links\n");
    print_load("at the start");
    std::atexit([] { print_load("at the end"); });

    // "searchable" or "compress" as the second argument runs only those rows.
    if (argc > 2 && std::string(argv[2]) == "searchable") {
        searchable_rows();
        fs::remove_all(g_dir);
        return 0;
    }
    if (argc > 2 && std::string(argv[2]) == "compress") {
        text_manual_compress();
        scanned_compress();
        fs::remove_all(g_dir);
        return 0;
    }
    real_manuals();
    long_manuals();
    searchable_rows();
    text_manual_compress();
    scanned_compress();

    std::printf("-- generated inputs\n");
    // merge: 50 files of 10 pages.
    std::vector<std::string> parts;
    for (int i = 0; i < 50; ++i) {
        parts.push_back(at("part" + std::to_string(100 + i) + ".pdf"));
        make_pdf(parts.back(), "part" + std::to_string(i), 10);
    }
    std::vector<std::string> qargs{"qpdf", "--empty", "--pages"};
    qargs.insert(qargs.end(), parts.begin(), parts.end());
    qargs.insert(qargs.end(), {"--", at("q-merge.pdf")});
    bench({"merge 50 files x 10 pages", ours("merge", parts), at("part100-合并.pdf"), qargs, at("q-merge.pdf"),
           "qpdf --empty --pages", {}, {}, {"qpdf", "--version"}});

    // split and compress: the 500 pages in one file, streams stored raw.
    const std::string big = at("big.pdf");
    qargs.back() = at("joined.pdf");
    if (spawn(qargs).status != 0) die("qpdf cannot join the parts");
    if (spawn({"qpdf", "--stream-data=uncompress", "--object-streams=disable", at("joined.pdf"), big}).status != 0)
        die("qpdf cannot write the big file");
    bench({"split 500 pages -> 1-250", ours("split", {big}, "1-250"), at("big-1-250页.pdf"),
           {"qpdf", big, "--pages", big, "1-250", "--", at("q-split.pdf")}, at("q-split.pdf"), "qpdf --pages 1-250", {}, {},
           {"qpdf", "--version"}});
    bench({"compress 500 pages", ours("compress", {big}), at("big-压缩.pdf"),
           {"qpdf", "--object-streams=generate", "--compression-level=9", big, at("q-compress.pdf")},
           at("q-compress.pdf"), "qpdf --object-streams=generate", {}, {}, {"qpdf", "--version"}});
    bench({"pdf2txt 500 pages", ours("pdf2txt", {big}), at("big.txt"), {"pdftotext", big, at("q-big.txt")},
           at("q-big.txt"), "pdftotext", {}, {}, {"pdftotext", "-v"}});

    // images to PDF: ten large JPEGs.
    std::vector<std::string> photos;
    for (int i = 0; i < 10; ++i) {
        photos.push_back(at("photo" + std::to_string(i) + ".jpg"));
        make_jpeg(photos.back(), 4000, 3000, i);
    }
    std::vector<std::string> iargs{"img2pdf", "-o", at("i-photos.pdf")};
    iargs.insert(iargs.end(), photos.begin(), photos.end());
    bench({"img2pdf 10 JPEGs 4000x3000", ours("img2pdf", photos), at("photo0-合成.pdf"), iargs, at("i-photos.pdf"),
           "img2pdf", {}, {}, {"img2pdf", "--version"}});

    // images to PDF: ten PNG screenshots (pages of the big file drawn at a screen's 96 dpi, as
    // flat as screens are), lossless on both sides.
    if (spawn({"pdftoppm", "-r", "96", "-png", "-f", "1", "-l", "10", big, at("shot")}).status != 0) die("pdftoppm cannot draw the shots");
    std::vector<std::string> shots;
    for (const auto& e : fs::directory_iterator(g_dir))
        if (e.path().filename().string().rfind("shot", 0) == 0 && e.path().extension() == ".png") shots.push_back(e.path().string());
    std::sort(shots.begin(), shots.end());
    std::vector<std::string> sargs{"img2pdf", "-o", at("i-shots.pdf")};
    sargs.insert(sargs.end(), shots.begin(), shots.end());
    bench({"img2pdf 10 PNG screenshots", ours("img2pdf", shots), at(fs::path(shots.front()).stem().string() + "-合成.pdf"), sargs,
           at("i-shots.pdf"), "img2pdf", {}, {}, {"img2pdf", "--version"}});

    // HEIC to JPEG: a 12-megapixel phone-sized photo, the same quality on both sides.
    const std::string heic = at("photo.heic");
    if (spawn({"heif-enc", "-q", "80", photos[0], "-o", heic}).status != 0) die("heif-enc cannot write the photo");
    bench({"heic one 4000x3000 photo", ours("heic", {heic}), at("photo.jpg"),
           {"heif-convert", "-q", "90", heic, at("h-photo.jpg")}, at("h-photo.jpg"), "heif-convert -q 90", {}, {},
           {"heif-convert", "-h"}});

    // pages to PNG at 144 dpi: the first 20 pages of the big file.
    const std::string twenty = at("twenty.pdf");
    if (spawn({"qpdf", big, "--pages", big, "1-20", "--", twenty}).status != 0) die("qpdf cannot cut twenty pages");
    bench({"pdf2img 20 pages", ours("pdf2img", {twenty}), at("twenty_图片"),
           {"pdftoppm", "-r", "144", "-png", twenty, at("ppm/page")}, at("ppm"), "pdftoppm -r 144 -png", {},
           [] { fs::create_directories(at("ppm")); }, {"pdftoppm", "-v"}});

    // OCR of one scanned page (a 300 dpi image of text, saying so as a scanner's file does),
    // with the same languages on both sides.
    const std::string page = at("scan.png");
    if (spawn({"convert", "-units", "PixelsPerInch", "-density", "300", "-size", "2480x1200", "xc:white", "-font", "DejaVu-Sans", "-pointsize",
               "14", "-fill", "black", "-annotate", "+150+300",
               "The office tools work entirely on the local machine.\nNothing is uploaded anywhere.\n"
               "Scans become text that can be copied and searched.",
               page}).status != 0)
        die("convert cannot draw the scan");
    bench({"ocr one page", ours("ocr", {page}), at("scan.txt"),
           {"tesseract", page, at("t-scan"), "-l", "chi_sim+eng"}, at("t-scan.txt"), "tesseract -l chi_sim+eng",
           {"OMP_THREAD_LIMIT=1"}, {}, {"tesseract", "--version"}});

    fs::remove_all(g_dir);
    return 0;
}
