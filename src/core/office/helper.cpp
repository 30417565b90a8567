/*
 * Runs the separate imaging helper program and interprets what it prints. helper_path picks the
 * executable, and run_helper builds its arguments, passes any password on standard input and
 * forwards "PAGE" progress lines to the watch. read_helper_answer turns the finished process's
 * output into an ok flag and a text. render_pages drives run_helper in "pdfimg" mode, reads the
 * page count it reports and collects the PNG files it finds; scale_text and temp_root supply a
 * formatted argument and the temporary folder.
 */
#include "helper.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "failure.h"
#include "names.h"
#include "text/ascii.h"
#include "text/utf8.h"
#include "tools.h"

namespace nv::office {

namespace {

// Lines as the contract reads them: "\n" ends a line, one "\r" before it is dropped.
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        // "a\r\nb\n" yields "a" and "b": a final "\n" adds no empty line, and a "\r" not directly
        // before "\n" stays in the line.
        size_t nl = text.find('\n', start);
        size_t end = nl == std::string::npos ? text.size() : nl;
        size_t stop = end;
        if (nl != std::string::npos && stop > start && text[stop - 1] == '\r') --stop;
        lines.push_back(text.substr(start, stop - start));
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    return lines;
}

// Installed: <prefix>/libexec/nookvale beside <prefix>/bin; in a build tree: beside the program.
std::string helper_path(const Env& env)
{
    // An explicit helper path wins without any check that it exists.
    if (!env.helper.empty()) return env.helper;
    const std::string dir = env.program_dir.empty() ? "." : env.program_dir;
    const std::string beside = join_path(dir, "nookvale-imaging");
    const std::string installed = join_path(dir, "../libexec/nookvale/nookvale-imaging");
    // The installed layout is tried first; if neither candidate is executable, the build-tree path
    // is returned anyway and the failed start reports it.
    for (const auto& p : {installed, beside})
        if (::access(p.c_str(), X_OK) == 0) return p;
    return beside;
}

// "PAGE 3 36": the helper starts page 3 of 36.
bool page_line(std::string_view line, std::size_t& page, std::size_t& pages)
{
    if (line.substr(0, 5) != "PAGE ") return false;
    line.remove_prefix(5);
    const size_t space = line.find(' ');
    if (space == std::string_view::npos) return false;
    auto p = text::parse_u64(line.substr(0, space));
    auto n = text::parse_u64(line.substr(space + 1));
    // Rejects page 0 and a page past the total, such as "PAGE 5 3".
    if (!p || !n || *p == 0 || *p > *n) return false;
    page = static_cast<std::size_t>(*p);
    pages = static_cast<std::size_t>(*n);
    return true;
}

} // namespace

HelperResult read_helper_answer(const ProcessResult& p)
{
    std::string last;
    // Only the last non-blank line of standard output decides the answer.
    const auto lines = lines_of(text::utf8_lossy(p.out));
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        std::string_view t = text::trim(*it);
        if (!t.empty()) {
            last = std::string(t);
            break;
        }
    }
    // An "ERR " line means failure even when the exit code is 0, so it is checked before the exit
    // code.
    if (last.rfind("ERR ", 0) == 0) return {false, last.substr(4)};
    // A non-zero exit without "ERR " takes its reason from the first line of standard error, with
    // fixed texts when that is empty or blank.
    if (p.exit_code != 0) {
        const auto err_lines = lines_of(text::utf8_lossy(p.err));
        if (err_lines.empty()) return {false, "系统这边没给原因"};
        std::string first(text::trim(err_lines.front()));
        if (first.empty()) return {false, "调用系统图形接口失败"};
        return {false, first};
    }
    // Exit 0 without an "OK " line still counts as success, with empty text.
    if (last.rfind("OK ", 0) == 0 && last.size() > 3) return {true, last.substr(3)};
    return {true, ""};
}

HelperResult run_helper(const Env& env, const std::string& mode, const std::string& in, const std::string& out,
                        const std::string& arg, const std::string& password, const HelperWatch& watch)
{
    std::vector<std::string> argv{helper_path(env), "-Mode", mode, "-In", in, "-Out", out};
    if (!arg.empty()) argv.insert(argv.end(), {"-Arg", arg});
    os::ProcessOptions options;
    // Limits OpenMP inside the helper to one thread.
    options.env_extra = {"OMP_THREAD_LIMIT=1"};
    if (!password.empty()) {
        argv.insert(argv.end(), {"-PassFrom", "stdin"});
        options.input = password;
    }
    options.stop = watch.stop;
    if (watch.page)
        options.on_line = [&watch](os::Stream s, std::string_view line) {
            std::size_t page = 0, pages = 0;
            if (s == os::Stream::Out && page_line(line, page, pages)) watch.page(page, pages);
        };
    ProcessResult p = os::run_process(argv, options);
    // Stopping is checked before start failure, so a stopped run always throws Cancelled.
    if (p.stopped) throw Cancelled{};
    if (!p.started) return {false, "图像助手起不来：" + p.start_error};
    return read_helper_answer(p);
}

std::string scale_text(double scale)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.6f", scale);
    std::string s(buf);
    // 1.5 prints "1.500000" and becomes "1.5"; 2 prints "2.000000", becomes "2." and then "2".
    s.erase(s.find_last_not_of('0') + 1);
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s;
}

std::string temp_root(const Env& env)
{
    if (!env.temp_dir.empty()) return env.temp_dir;
    std::error_code ec;
    auto t = std::filesystem::temp_directory_path(ec);
    // Falls back to "/tmp" when the standard library finds no temporary directory.
    return ec ? std::string("/tmp") : t.string();
}

std::vector<std::string> render_pages(const Env& env, const std::string& pdf, const std::string& folder, double scale,
                                      const std::string& password, const HelperWatch& watch)
{
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) throw Failure("建不了目录：" + ec.message());
    // The argument is the scale followed by "|", e.g. "2|" for scale 2.
    HelperResult r = run_helper(env, "pdfimg", pdf, folder, scale_text(scale) + "|", password, watch);
    if (!r.ok) throw Failure(r.text);
    std::string_view detail = text::trim(r.text);
    if (!detail.empty() && detail.front() == '+') detail.remove_prefix(1);
    unsigned long long count = 0;
    bool number = !detail.empty();
    for (char c : detail) {
        // Any non-digit voids the count; the bound stops growth before another digit could
        // overflow.
        if (c < '0' || c > '9' || count > 100000000ULL) {
            number = false;
            break;
        }
        count = count * 10 + static_cast<unsigned>(c - '0');
    }
    if (!number || count == 0) throw Failure("这份 PDF 读不出页面（可能坏了，或者需要密码）");
    std::vector<std::string> pages;
    // Names take at least three digits, so page 1000 is page-1000.png; missing files are skipped,
    // and only finding none fails.
    for (unsigned long long j = 1; j <= count; ++j) {
        char name[32];
        std::snprintf(name, sizeof name, "page-%03llu.png", j);
        const std::string path = join_path(folder, name);
        if (exists(path)) pages.push_back(path);
    }
    if (pages.empty()) throw Failure("渲染完了，但没找到图片");
    return pages;
}

} // namespace nv::office
