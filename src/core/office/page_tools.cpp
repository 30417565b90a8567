/*
 * Implements the split, compress, encrypt and decrypt tools on PDFs with the qpdf reader and
 * writer. Each tool does its per-file work in a lambda handed to each_pdf, opens the input through
 * the pdf_open routines, names the output with output_path and writes through save_pdf. It pushes
 * the target onto out.done only after the save returns. Problems are thrown as Failure from inside
 * the lambda. Split and compress carry an input's open password over to the output through
 * same_protection, while encrypt and decrypt set the protection themselves.
 */
#include <openssl/rand.h>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <functional>
#include <memory>
#include <vector>

#include "compress_images.h"
#include "each_pdf.h"
#include "failure.h"
#include "kept_pages.h"
#include "names.h"
#include "page_range.h"
#include "pdf_open.h"
#include "pdf_save.h"
#include "staging.h"
#include "tools.h"

namespace nv::office {

namespace {

// What is made from a protected input opens with the same password.
std::function<void(QPDFWriter&)> same_protection(const Opened& doc)
{
    // An empty function means save_pdf gets no setup and writes the output unencrypted. The lambda
    // captures the password by value, so it stays valid after doc is gone.
    if (doc.open_password.empty()) return {};
    return [pw = doc.open_password](QPDFWriter& w) { protect(w, pw); };
}

std::string random_id()
{
    // Sixteen bytes from OpenSSL's generator, returned as a raw binary string, not hex. If the
    // generator fails, the save is refused rather than going on without an identifier.
    unsigned char id[16];
    if (RAND_bytes(id, sizeof id) != 1) throw Failure("写不出来：系统给不出随机数");
    return std::string(reinterpret_cast<char*>(id), sizeof id);
}

} // namespace

// Keeps only the pages the range picks and names the output after the first kept page and the kept
// count. For example, range "3-5" on a 10-page file keeps pages 3, 4 and 5, and the suffix is
// "-3-3页".
void tool_split(const ToolInput& job, ToolReport& out)
{
    each_pdf(job, out, [&](const std::string& path) {
        Opened doc = open_with_password(path, job.password);
        const auto count = static_cast<unsigned>(doc.pdf->getAllPages().size());
        if (count == 0) throw Failure("这份 PDF 没有页");
        const PageChoice choice = choose_pages(job.range, count);
        // A page number past the end gets its own message only when nothing is kept. A range with
        // some pages inside and some past the end goes on with the pages that exist.
        if (choice.kept.empty() && choice.past_end) throw Failure("这份只有 " + std::to_string(count) + " 页");
        if (choice.kept.empty()) throw Failure("页码填得不对，比如 1-3,5");
        // Because kept is unique and within 1..count, a kept size equal to count means every page.
        if (choice.kept.size() == count) throw Failure("这几页就是全部，没得拆");
        keep_only_pages(*doc.pdf, choice.kept);
        const std::string target = output_path(
            path, "-" + std::to_string(choice.kept.front()) + "-" + std::to_string(choice.kept.size()) + "页", "pdf");
        save_pdf(*doc.pdf, target, same_protection(doc));
        out.done.push_back(target);
    });
}

// Recompresses images, then saves with stream compression and object streams. The output is kept
// only if the staged file is enough smaller than the input.
void tool_compress(const ToolInput& job, ToolReport& out)
{
    each_pdf(job, out, [&](const std::string& path) {
        Opened doc = open_with_password(path, job.password);
        // The input's size, taken before anything is written, for the comparison in the check
        // below.
        const unsigned long long before = size_of(path);
        const auto keep = same_protection(doc);
        const std::string target = output_path(path, "-压缩", "pdf");
        // The progress callback also calls check_stop on every page report, so a stop request is
        // checked between pages.
        compress_images(*doc.pdf, [&](std::size_t page, std::size_t pages) {
            job.check_stop();
            job.page(page, pages);
        });
        // Checked once more before the write, which reports no progress of its own.
        job.check_stop();
        // The writer keeps only what the trailer reaches, deflates what is stored raw and packs
        // objects into object streams.
        save_pdf(
            *doc.pdf, target,
            [&](QPDFWriter& w) {
                // The protection setup runs first, so an input with an open password is still
                // protected after compressing.
                if (keep) keep(w);
                w.setCompressStreams(true);
                w.setDecodeLevel(qpdf_dl_generalized);
                w.setObjectStreamMode(qpdf_o_generate);
            },
            [&](const std::string& staged) {
                // The check sees the staged file before commit, and throwing Failure here leaves
                // no output. A zero size on either side skips the comparison, and the output is
                // kept.
                const unsigned long long after = size_of(staged);
                if (before != 0 && after != 0 && !saves_enough(before, after)) throw Failure("这份本来就很紧凑，压不小");
            });
        out.done.push_back(target);
    });
}

void tool_encrypt(const ToolInput& job, ToolReport& out)
{
    // With no password, the whole job is refused once rather than per file.
    if (job.password.empty()) {
        out.fail("加密", "先设一个打开密码");
        return;
    }
    each_pdf(job, out, [&](const std::string& path) {
        Loaded doc = load_pdf(path);
        // A file restricted only by an owner password opens without one: it gets its open password.
        if (doc.needs_password) throw Failure("这份已经有密码了，先解掉再重设");
        // A fresh random identifier per file; the writer keeps the first element we set.
        auto id = QPDFObjectHandle::newArray();
        // The same random string goes into both elements of /ID.
        const std::string fresh = random_id();
        id.appendItem(QPDFObjectHandle::newString(fresh));
        id.appendItem(QPDFObjectHandle::newString(fresh));
        doc.pdf->getTrailer().replaceKey("/ID", id);
        const std::string target = output_path(path, "-已加密", "pdf");
        // protect uses the job's password as both the open and the owner password.
        save_pdf(*doc.pdf, target, [&](QPDFWriter& w) { protect(w, job.password); });
        out.done.push_back(target);
    });
}

void tool_decrypt(const ToolInput& job, ToolReport& out)
{
    each_pdf(job, out, [&](const std::string& path) {
        Loaded doc = load_pdf(path);
        if (!doc.encrypted) throw Failure("这份本来就没有密码");
        const std::string target = output_path(path, "-已解密", "pdf");
        if (!doc.needs_password) {
            // Restricted by an owner password only: it opens as it is, and is saved without the restrictions.
            save_pdf(*doc.pdf, target);
            out.done.push_back(target);
            return;
        }
        if (job.password.empty()) throw Failure("要先输入这份 PDF 的密码");
        // A scheme the reader cannot decrypt is refused before the password is tried.
        if (doc.unsupported_scheme) throw Failure("解不开：the document uses an encryption scheme that is not supported");
        std::unique_ptr<QPDF> pdf;
        try {
            // load_pdf_with lets QPDFExc through, so its error code can tell a wrong password from
            // an unsupported scheme.
            pdf = load_pdf_with(path, job.password);
        } catch (const QPDFExc& e) {
            if (e.getErrorCode() == qpdf_e_password) throw Failure("解不开：the supplied password is incorrect");
            if (e.getErrorCode() == qpdf_e_unsupported)
                throw Failure("解不开：the document uses an encryption scheme that is not supported");
            throw Failure("解不开：" + reader_text(e));
        } catch (const Failure&) {
            // A Failure, such as one from opening the file, keeps its own text rather than getting
            // the prefix.
            throw;
        } catch (const std::exception& e) {
            throw Failure("解不开：" + reader_text(e));
        }
        // save_pdf turns encryption off unless setup asks for it, so the output has no password.
        save_pdf(*pdf, target);
        out.done.push_back(target);
    });
}

} // namespace nv::office
