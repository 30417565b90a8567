/*
 * Extracts the text of PDFs with poppler and writes it out as a .txt file or a .docx package.
 * text_of_document joins the pages' text in order. text_of turns a document poppler cannot open
 * into the shared open routine's messages. extract_text returns an empty string instead of
 * failing. Each tool takes its files one at a time and records a Failure against that file's name,
 * then goes on to the next file.
 */
#include "pdf_text.h"

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>

#include <memory>

#include "failure.h"
#include "names.h"
#include "package_file.h"
#include "pdf_open.h"
#include "staging.h"
#include "sys_error.h"
#include "text/utf8.h"
#include "tools.h"

namespace nv::office {

namespace {

void quiet_poppler()
{
    static const bool once = [] {
        // Installed once for the process, this handler discards poppler's error output.
        poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr);
        return true;
    }();
    (void)once;
}

std::string text_of_document(poppler::document& doc)
{
    std::string text;
    const int pages = doc.pages();
    for (int i = 0; i < pages; ++i) {
        std::unique_ptr<poppler::page> page(doc.create_page(i));
        // A page poppler cannot create is skipped and adds no separator.
        if (!page) continue;
        auto bytes = page->text().to_utf8();
        // A line break goes between pages only when the text so far is non-empty and does not
        // already end in one.
        if (i > 0 && !text.empty() && text.back() != '\n') text += '\n';
        text.append(bytes.begin(), bytes.end());
    }
    return text::utf8_lossy(text);
}

// The text reader opens the file itself; only when it cannot does the shared routine open it,
// for its messages (password missing or wrong, not a PDF).
std::string text_of(const std::string& path, const std::string& password, bool need_pages)
{
    quiet_poppler();
    // The password is passed as both the owner and the user password, so either one unlocks the
    // file.
    std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(path, password, password));
    if (!doc || doc->is_locked()) {
        doc.reset();
        // Called only for its Failure texts. If it opens the file after all, kNotPdf is thrown.
        open_with_password(path, password);
        throw Failure(kNotPdf);
    }
    // Only the txt tool refuses a document with no pages. For docx, such a document reaches the
    // empty-text failure instead.
    if (need_pages && doc->pages() == 0) throw Failure("这份 PDF 没有页");
    std::string text(text::trim(text_of_document(*doc)));
    if (text.empty()) throw Failure("取不到文字，可能是扫描件（用「扫描件识字」）");
    return text;
}

} // namespace

std::string extract_text(const std::string& path, const std::string& password)
{
    quiet_poppler();
    std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(path, password, password));
    if (!doc || doc->is_locked()) return {};
    return text_of_document(*doc);
}

void tool_pdf2txt(const ToolInput& job, ToolReport& out)
{
    for (std::size_t i = 0; i < job.files.size(); ++i) {
        const std::string& path = job.files[i];
        job.starting(i);
        try {
            const std::string text = text_of(path, job.password, true);
            const std::string target = output_path(path, "", "txt");
            try {
                write_file_staged(target, text);
            } catch (const SysError& e) {
                throw Failure(write_failure(e, target));
            }
            out.done.push_back(target);
        } catch (const Failure& e) {
            out.fail(bare_name(path), e.what());
        }
    }
}

void tool_pdf2docx(const ToolInput& job, ToolReport& out)
{
    for (std::size_t i = 0; i < job.files.size(); ++i) {
        const std::string& path = job.files[i];
        job.starting(i);
        try {
            const std::string text = text_of(path, job.password, false);
            const std::string target = output_path(path, "", "docx");
            write_package(target, docx_entries(stem_of(path), text));
            out.done.push_back(target);
        } catch (const Failure& e) {
            out.fail(bare_name(path), e.what());
        }
    }
}

} // namespace nv::office
