#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "failure.h"
#include "text/utf8.h"
#include "helper.h"
#include "names.h"
#include "os/files.h"
#include "os/process.h"
#include "pdf_text.h"
#include "staging.h"
#include "sys_error.h"
#include "tools.h"

namespace nv::office {

namespace {

const char* const kNoConverter = "这台机器上没有 LibreOffice，也没找到能用的 Word。装上任意一个再来转。";
const char* const kDamaged = "打不开：不是能转的文档，或者文件坏了";
const char* const kTextLost = "转出来的 PDF 里没有这份文本的字，已经删掉了";

// The office suite makes a blank page out of an empty file and reads a broken package as
// plain text: refuse what cannot be the document its name says.
void check_document(const std::string& path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) throw Failure(read_failure(SysError::from_errno()));
    if (S_ISDIR(st.st_mode)) throw Failure(read_failure(SysError::from_errno(EISDIR)));
    if (st.st_size == 0) throw Failure(kDamaged);
    const std::string ext = ext_lower(path);
    if (ext != "docx" && ext != "odt") return;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw Failure(read_failure(SysError::from_errno()));
    char head[4] = {};
    const ssize_t n = ::read(fd, head, sizeof head);
    ::close(fd);
    // Both are ZIP packages.
    if (n != 4 || std::string(head, 4) != std::string("PK\x03\x04", 4)) throw Failure(kDamaged);
}

// The suite's own complaint about an input it cannot load, in the words the other tools use.
std::string suite_failure(const std::string& err, const std::string& staged_dir)
{
    if (err.find("source file could not be loaded") != std::string::npos) return kDamaged;
    std::string text = text::utf8_lossy(err);
    // The private output folder is ours, not the user's: its path never reaches a message.
    for (size_t at; !staged_dir.empty() && (at = text.find(staged_dir)) != std::string::npos;)
        text.replace(at, staged_dir.size(), "…");
    return text;
}

struct TempFolder {
    std::string path;
    explicit TempFolder(const std::string& parent)
    {
        os::OsError e;
        auto made = os::make_private_dir_in(parent, "nookvale-soffice-", &e);
        if (!made) throw SysError::from_errno(e.code);
        path = *made;
    }
    ~TempFolder() { remove_all_quiet(path); }
};

// One candidate converts the input; true when the output is in place. `check` sees the PDF
// before it is, and may refuse it.
bool convert_with(const std::string& soffice, const std::string& input, const std::string& target, const Env& env,
                  const std::atomic<bool>& stop, const std::function<void(const std::string&)>& check)
{
    // The suite writes into a private folder of ours away from the target's folder, with its own
    // profile in the temporary folder, so an existing "stem.pdf" is never replaced, nobody else
    // can point its output elsewhere, and a user's running LibreOffice is not disturbed.
    TempFolder profile(temp_root(env));
    WorkFolder outdir;
    os::ProcessOptions options;
    options.env_extra = {"HOME=" + profile.path};
    options.time_limit = std::chrono::seconds(env.suite_timeout_s);
    options.stop = &stop;
    os::ProcessResult p = os::run_process({soffice, "-env:UserInstallation=file://" + profile.path, "--headless",
                                           "--convert-to", "pdf", "--outdir", outdir.path(), input},
                                          options);
    if (p.stopped) throw Cancelled{};
    if (!p.started) throw Failure("LibreOffice 起不来：" + p.start_error);
    if (p.timed_out)
        throw Failure("LibreOffice 转换超时（超过 " + std::to_string(env.suite_timeout_s) + " 秒），已经停掉了");
    if (p.exit_code != 0) throw Failure(suite_failure(p.err, outdir.path()));
    const std::string produced = stem_of(input) + ".pdf";
    const int fd = outdir.open_file(produced);
    if (fd < 0) {
        // It reports an input it cannot load this way and still ends with 0.
        if (p.err.find("source file could not be loaded") != std::string::npos) throw Failure(kDamaged);
        return false;
    }
    ::close(fd);
    if (check) check(join_path(outdir.path(), produced));
    try {
        commit_copy(outdir, produced, target);
    } catch (const SysError& e) {
        throw Failure(write_failure(e, target));
    }
    return true;
}

} // namespace

void tool_doc2pdf(const ToolInput& job, ToolReport& out)
{
    for (std::size_t i = 0; i < job.files.size(); ++i) {
        const std::string& path = job.files[i];
        job.starting(i);
        std::string no_converter = kNoConverter;
        std::optional<SuiteText> text;
        if (ext_lower(path) == "txt") {
            // Text the plain writer cannot draw goes to the office suite like any document.
            text = text_to_pdf_file(path, out);
            if (!text) continue;
            no_converter = text->reason;
        }
        std::string target;
        try {
            check_document(path);
            target = output_path(path, "", "pdf");
            // The suite guesses a text's encoding from the machine's locale: it gets the decoded
            // text as UTF-8 with a mark, under the input's stem.
            std::optional<TempFolder> copy;
            std::string source = path;
            if (text) {
                copy.emplace(temp_root(job.env));
                source = join_path(copy->path, stem_of(path) + ".txt");
                write_file_staged(source, "\xEF\xBB\xBF" + text->utf8);
            }
            // A page without the text is no conversion of it.
            const auto check = [&](const std::string& pdf) {
                if (text && !text::is_blank(text->utf8) && text::is_blank(extract_text(pdf, "")))
                    throw Failure(kTextLost);
            };
            bool done = false;
            for (const auto& soffice : job.env.office_suites ? *job.env.office_suites : os::office_suite_places()) {
                // a folder named like the program is no program
                if (!exists(soffice) || os::is_directory(soffice)) continue;
                if (convert_with(soffice, source, target, job.env, job.stop, check)) {
                    done = true;
                    break;
                }
            }
            if (!done && job.env.word) {
                HelperOutput pdf(target);
                if (job.env.word(source, pdf.path()) && pdf.written()) {
                    check(pdf.path());
                    pdf.commit();
                    done = true;
                }
            }
            if (!done) throw Failure(no_converter);
            out.done.push_back(target);
        } catch (const Failure& e) {
            out.fail(bare_name(path), e.what());
        } catch (const SysError& e) {
            out.fail(bare_name(path), write_failure(e, target.empty() ? path : target));
        }
    }
}

} // namespace nv::office
