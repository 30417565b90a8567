/*
 * Creates scratch folders, runs external programs and captures their output, builds sample PDFs
 * and images, and inspects results through pdfinfo, pdftotext, qpdf, LibreOffice and libzip.
 * run_cmd is the one path to the command line: it spawns without a shell, pipes standard output
 * back and reports the exit code, and the PDF and LibreOffice helpers only build an argument
 * vector and read its Cmd. make_linked_pdf starts from make_text_pdf's output and reopens it with
 * QPDF. TempDir owns a folder for its lifetime and removes it with its contents.
 */
#include "support.h"

#include <fcntl.h>
#include <leptonica/allheaders.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "names.h"
#include "pdf_bytes.h"

extern char** environ;

namespace nv::office::test {

namespace fs = std::filesystem;

// mkdtemp replaces the six X characters in place, so it gets a writable NUL-terminated copy of the
// pattern; the folder is created for the owner only, and failure throws.
TempDir::TempDir()
{
    std::string pattern = (fs::temp_directory_path() / "nv-office-test-XXXXXX").string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    m_path = buf.data();
}

TempDir::~TempDir()
{
    std::error_code ec;
    fs::remove_all(m_path, ec);
}

// The pipe is drained to end of file before waitpid, so a child that writes more than the pipe
// holds is never left blocked. status stays -1 if the pipe or spawn fails or the child dies by a
// signal.
Cmd run_cmd(const std::vector<std::string>& argv, bool merge_stderr)
{
    int pipefd[2];
    // O_CLOEXEC keeps both pipe ends out of the child; only the dup2 copies on descriptors 1 and 2
    // survive the exec.
    if (::pipe2(pipefd, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, pipefd[1], 1);
    if (merge_stderr) posix_spawn_file_actions_adddup2(&fa, pipefd[1], 2);
    else posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid;
    Cmd cmd;
    int rc = ::posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(pipefd[1]);
    if (rc == 0) {
        char buf[65536];
        ssize_t n;
        while ((n = ::read(pipefd[0], buf, sizeof buf)) > 0) cmd.out.append(buf, static_cast<size_t>(n));
        int st;
        ::waitpid(pid, &st, 0);
        cmd.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    ::close(pipefd[0]);
    return cmd;
}

void write_bytes(const std::string& path, const std::string& bytes)
{
    std::ofstream f(path, std::ios::binary);
    f << bytes;
}

std::string read_bytes(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

bool file_exists(const std::string& path) { return nv::office::exists(path); }

// Bare names sorted for comparison with fixed lists; an unreadable folder or an error mid-listing
// ends the list early.
std::vector<std::string> list_dir(const std::string& path)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Page p's tag goes at index (p-1)*kTextLinesPerPage and the resize pads with empty lines to
// p*kTextLinesPerPage, so each block of kTextLinesPerPage lines starts with its page's tag.
void make_text_pdf(const std::string& path, const std::string& tag, unsigned pages)
{
    std::vector<std::string> lines;
    for (unsigned p = 1; p <= pages; ++p) {
        lines.push_back(tag + "-p" + std::to_string(p));
        lines.resize(p * kTextLinesPerPage);
    }
    write_bytes(path, build_text_pdf(lines));
}

void make_image(const std::string& path, unsigned w, unsigned h, unsigned rgb)
{
    // At 32 bits per pixel the colour sits in the top three bytes, so the default 0x3366CC is
    // stored as 0x3366CC00.
    PIX* pix = pixCreate(static_cast<l_int32>(w), static_cast<l_int32>(h), 32);
    pixSetAllArbitrary(pix, rgb << 8);
    const std::string ext = ext_lower(path);
    int format = ext == "png" ? IFF_PNG : ext == "bmp" ? IFF_BMP : ext == "gif" ? IFF_GIF
               : ext == "webp" ? IFF_WEBP : (ext == "tif" || ext == "tiff") ? IFF_TIFF_ZIP : IFF_JFIF_JPEG;
    if (format == IFF_GIF) {
        // GIF holds a palette: hand it a grey image.
        PIX* grey = pixConvertRGBToLuminance(pix);
        pixDestroy(&pix);
        pix = grey;
    }
    pixWrite(path.c_str(), pix, format);
    pixDestroy(&pix);
}

// The plain PDF is written beside the target with a ".plain" suffix, edited in memory with QPDF,
// written to path and then deleted.
void make_linked_pdf(const std::string& path, const std::string& tag, unsigned pages)
{
    make_text_pdf(path + ".plain", tag, pages);
    QPDF pdf;
    pdf.processFile((path + ".plain").c_str());
    auto all = pdf.getAllPages();
    auto name = [](const char* n) { return QPDFObjectHandle::newName(n); };
    auto fit = [&](QPDFObjectHandle page) {
        auto a = QPDFObjectHandle::newArray();
        a.appendItem(page);
        a.appendItem(name("/Fit"));
        return a;
    };
    QPDFObjectHandle root = pdf.getRoot();
    // Named destinations for the even pages.
    auto dests = QPDFObjectHandle::newArray();
    // The /Names array alternates keys and destinations: for pages = 4 it is ["<tag>-dest-2",
    // [page 2 /Fit], "<tag>-dest-4", [page 4 /Fit]]; all[p - 1] turns the 1-based page into the
    // 0-based index.
    for (unsigned p = 2; p <= pages; p += 2) {
        dests.appendItem(QPDFObjectHandle::newString(tag + "-dest-" + std::to_string(p)));
        dests.appendItem(fit(all[p - 1]));
    }
    auto tree = QPDFObjectHandle::newDictionary();
    tree.replaceKey("/Names", dests);
    auto names = QPDFObjectHandle::newDictionary();
    names.replaceKey("/Dests", pdf.makeIndirectObject(tree));
    root.replaceKey("/Names", names);
    // The outline.
    auto outlines = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
    outlines.replaceKey("/Type", name("/Outlines"));
    std::vector<QPDFObjectHandle> items;
    // Items are chained with /Next and /Prev as they are made; /Count equals pages because every
    // item is top-level and has no children.
    for (unsigned p = 1; p <= pages; ++p) {
        auto item = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
        item.replaceKey("/Title", QPDFObjectHandle::newString(tag + " chapter " + std::to_string(p)));
        item.replaceKey("/Parent", outlines);
        if (p % 2) item.replaceKey("/Dest", fit(all[p - 1]));
        else item.replaceKey("/Dest", QPDFObjectHandle::newString(tag + "-dest-" + std::to_string(p)));
        if (!items.empty()) {
            items.back().replaceKey("/Next", item);
            item.replaceKey("/Prev", items.back());
        }
        items.push_back(item);
    }
    outlines.replaceKey("/First", items.front());
    outlines.replaceKey("/Last", items.back());
    outlines.replaceKey("/Count", QPDFObjectHandle::newInteger(pages));
    root.replaceKey("/Outlines", outlines);
    // A link from page 1 to page 3.
    if (pages >= 3) {
        auto link = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Annot /Subtype /Link /Rect [50 700 200 720] >>"));
        link.replaceKey("/Dest", fit(all[2]));
        auto annots = QPDFObjectHandle::newArray();
        annots.appendItem(link);
        all[0].replaceKey("/Annots", annots);
    }
    // A text field on page 2.
    if (pages >= 2) {
        // The same widget is listed in page 2's /Annots and in the form's /Fields, and /P points
        // back to page 2; /F 4 is the print flag.
        auto field = pdf.makeIndirectObject(QPDFObjectHandle::parse(
            "<< /Type /Annot /Subtype /Widget /FT /Tx /Rect [50 600 300 620] /F 4 /DA (/Helv 10 Tf 0 g) >>"));
        field.replaceKey("/T", QPDFObjectHandle::newString(tag + "-field"));
        field.replaceKey("/V", QPDFObjectHandle::newString(tag + "-value"));
        field.replaceKey("/P", all[1]);
        auto annots = QPDFObjectHandle::newArray();
        annots.appendItem(field);
        all[1].replaceKey("/Annots", annots);
        auto form = QPDFObjectHandle::newDictionary();
        auto fields = QPDFObjectHandle::newArray();
        fields.appendItem(field);
        form.replaceKey("/Fields", fields);
        form.replaceKey("/DA", QPDFObjectHandle::newString("/Helv 0 Tf 0 g"));
        root.replaceKey("/AcroForm", form);
    }
    // One range from page index 0 with style /r labels every page in lowercase Roman numerals.
    root.replaceKey("/PageLabels", QPDFObjectHandle::parse("<< /Nums [0 << /S /r >>] >>"));
    QPDFWriter w(pdf, path.c_str());
    // Uncompressed streams and no object streams leave page content and every object readable as
    // plain bytes in the file.
    w.setStreamDataMode(qpdf_s_uncompress);
    w.setObjectStreamMode(qpdf_o_disable);
    w.write();
    std::filesystem::remove(path + ".plain");
}

// stoi skips the padding after the colon, so "Pages:          3" gives 3; a failed run or a
// missing line gives -1.
int pdf_pages(const std::string& path)
{
    Cmd c = run_cmd({"pdfinfo", path});
    if (c.status != 0) return -1;
    auto at = c.out.find("Pages:");
    return at == std::string::npos ? -1 : std::stoi(c.out.substr(at + 6));
}

// first and last are 1-based page bounds, 0 leaving that end open; "-" sends the text to standard
// output for run_cmd to capture.
std::string pdf_text(const std::string& path, int first, int last)
{
    std::vector<std::string> argv{"pdftotext", "-q"};
    if (first) argv.insert(argv.end(), {"-f", std::to_string(first)});
    if (last) argv.insert(argv.end(), {"-l", std::to_string(last)});
    argv.insert(argv.end(), {path, "-"});
    return run_cmd(argv).out;
}

bool qpdf_check(const std::string& path) { return run_cmd({"qpdf", "--check", path}).status == 0; }

nlohmann::json office(const std::string& tool, const std::vector<std::string>& files, const std::string& range,
                      const std::string& password, const Env& env)
{
    return run(Request{tool, files, range, password}, env);
}

std::string soffice_to_pdf(const std::string& file, const std::string& outdir)
{
    TempDir profile;
    // HOME and the profile are private to this run; the time limit keeps a hang from stalling the suite.
    Cmd c = run_cmd({"env", "HOME=" + profile.path(), "timeout", "150", "/usr/lib/libreoffice/program/soffice",
                     "-env:UserInstallation=file://" + profile.path() + "/lo", "--headless", "--convert-to", "pdf",
                     "--outdir", outdir, file},
                    true);
    // The exit status is not used: the expected file decides, so /x/report.docx with outdir /o
    // must leave /o/report.pdf, else the result is empty.
    std::string pdf = outdir + "/" + stem_of(file) + ".pdf";
    return file_exists(pdf) ? pdf : std::string();
}

std::vector<std::string> zip_names(const std::string& path)
{
    std::vector<std::string> names;
    int err = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_RDONLY, &err);
    if (!za) return names;
    for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) names.emplace_back(zip_get_name(za, i, 0));
    zip_close(za);
    return names;
}

// The buffer is sized from zip_stat before reading; an archive that cannot be opened or lacks the
// entry gives an empty string.
std::string zip_entry(const std::string& path, const std::string& name)
{
    int err = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_RDONLY, &err);
    if (!za) return {};
    std::string data;
    zip_stat_t st;
    if (zip_stat(za, name.c_str(), 0, &st) == 0) {
        zip_file_t* f = zip_fopen(za, name.c_str(), 0);
        data.resize(st.size);
        if (f) {
            zip_fread(f, data.data(), st.size);
            zip_fclose(f);
        }
    }
    zip_close(za);
    return data;
}

} // namespace nv::office::test
