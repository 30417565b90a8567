// nookvale-imaging -Mode <pdfimg|ocr|textpdf|heic> -In <path> -Out <path> [-Arg <text>] [-PassFrom stdin]
// Prints lines ("PAGE <page> <pages>" as each page starts) and ends with "OK <detail>" (exit 0)
// or "ERR <reason>" (exit 1).
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>

#include "imaging.h"

namespace {

// Line breaks become spaces so the reason stays on the single ERR line the reader matches.
[[noreturn]] void fail(std::string text)
{
    for (char& c : text)
        if (c == '\r' || c == '\n') c = ' ';
    std::printf("ERR %s\n", text.c_str());
    std::fflush(stdout);
    std::exit(1);
}

// "scale|password" or "scale"; anything else means scale 2 without password.
void parse_pdfimg_arg(const std::string& arg, double& scale, std::string& password)
{
    // with_pass is anchored only at the start, so the password is everything after the first bar
    // up to a line break. For example, "1.5|ab|c" gives scale 1.5 and password "ab|c".
    static const std::regex with_pass("^([0-9.]+)\\|([^\\r\\n]*)"), only_scale("^([0-9.]+)$");
    std::smatch m;
    if (std::regex_search(arg, m, with_pass)) {
        scale = std::atof(m[1].str().c_str());
        password = m[2];
    } else if (std::regex_match(arg, m, only_scale)) {
        scale = std::atof(m[1].str().c_str());
    }
    // atof reads a valid prefix, so "1.2.3" gives 1.2. Any result outside (0, 50], such as 0 from
    // ".", falls back to 2.
    if (!(scale > 0 && scale <= 50)) scale = 2.0;
}

// Everything on standard input, as it came (a password may hold any byte but NUL).
std::string read_all_stdin()
{
    std::string all;
    char buf[4096];
    for (;;) {
        // A read interrupted by a signal is retried; end of input or any other error ends the
        // password.
        const ssize_t n = ::read(0, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        all.append(buf, static_cast<size_t>(n));
    }
    return all;
}

} // namespace

namespace nv::imaging {

void announce_page(int page, int pages)
{
    std::printf("PAGE %d %d\n", page, pages);
    std::fflush(stdout);
}

std::string write_error_text(int err)
{
    // Several errno values share one text. EEXIST and ELOOP come from create_new_file's O_EXCL and
    // O_NOFOLLOW refusals.
    switch (err) {
    case ENOSPC:
    case EDQUOT: return "磁盘满了，腾点地方再来";
    case EROFS:
    case EACCES:
    case EPERM: return "这个文件夹不能写";
    case EEXIST:
    case ELOOP: return "要写的文件已经存在，没有覆盖它";
    default: return "写不出来：系统出错了（错误码 " + std::to_string(err) + "）";
    }
}

int create_new_file(const std::string& path)
{
    // O_EXCL fails if the name exists and O_NOFOLLOW fails if it is a symbolic link, so only a
    // freshly made file is opened; 0666 is narrowed by the umask.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) throw Error(write_error_text(errno));
    return fd;
}

void write_new_file(const std::string& path, const std::string& bytes)
{
    const int fd = create_new_file(path);
    size_t at = 0;
    // write may accept fewer bytes than asked, so the loop advances by what it wrote until all are
    // out.
    while (at < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // errno is saved before close, which may overwrite it.
            const int err = errno;
            ::close(fd);
            throw Error(write_error_text(err));
        }
        at += static_cast<size_t>(n);
    }
    // close's own error is reported as well, so a write failure that only shows at close still
    // fails the run.
    if (::close(fd) != 0) throw Error(write_error_text(errno));
}

} // namespace nv::imaging

// When OMP_THREAD_LIMIT is unset, the process sets it to 1 and re-executes itself with the same
// arguments, and the second run sees it and goes on. If execv fails, this run simply continues
// with the variable set.
int main(int argc, char** argv)
{
    // tesseract's thread pool reads this when the program loads: set it, then start again.
    if (!std::getenv("OMP_THREAD_LIMIT")) {
        ::setenv("OMP_THREAD_LIMIT", "1", 1);
        ::execv("/proc/self/exe", argv);
    }
    std::string mode, in, out, arg, pass_from;
    // Arguments are read as key/value pairs with case-insensitive keys. A trailing key without a
    // value is ignored, and a later repeat overrides an earlier one.
    for (int i = 1; i + 1 < argc; i += 2) {
        const char* key = argv[i];
        if (!strcasecmp(key, "-Mode")) mode = argv[i + 1];
        else if (!strcasecmp(key, "-In")) in = argv[i + 1];
        else if (!strcasecmp(key, "-Out")) out = argv[i + 1];
        else if (!strcasecmp(key, "-Arg")) arg = argv[i + 1];
        else if (!strcasecmp(key, "-PassFrom")) pass_from = argv[i + 1];
        else fail(std::string("unknown parameter ") + key);
    }
    // -Arg and -PassFrom are optional; the other three are required.
    if (mode.empty() || in.empty() || out.empty()) fail("usage: -Mode <pdfimg|ocr|textpdf|heic> -In <path> -Out <path> [-Arg <text>] [-PassFrom stdin]");
    // The program hands a PDF password over on standard input, never where `ps` shows it.
    std::string stdin_password;
    // Only the literal "stdin" is accepted as a password source.
    if (pass_from == "stdin") stdin_password = read_all_stdin();
    else if (!pass_from.empty()) fail("unknown password source " + pass_from);
    try {
        if (mode == "pdfimg") {
            double scale = 2.0;
            std::string password;
            parse_pdfimg_arg(arg, scale, password);
            // A password inside -Arg wins, and stdin supplies one only when -Arg has none.
            if (password.empty()) password = stdin_password;
            int pages = nv::imaging::render_to_folder(in, out, scale, password);
            std::printf("OK %d\n", pages);
        } else if (mode == "ocr") {
            int images = nv::imaging::recognise(in, out, stdin_password);
            std::printf("OK %d\n", images);
        } else if (mode == "textpdf") {
            int pages = nv::imaging::text_layer(in, out, stdin_password);
            std::printf("OK %d\n", pages);
        } else if (mode == "heic") {
            nv::imaging::heic_to_jpeg(in, out);
            // heic always reports a count of 1, while the other modes report the count their
            // function returned.
            std::printf("OK 1\n");
        } else {
            fail("unknown mode " + mode);
        }
    } catch (const std::exception& e) {
        // Any exception, not only Error, ends the run through fail with its message as the reason.
        fail(e.what());
    }
    return 0;
}
