#include "pdf_open.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <qpdf/QPDFExc.hh>

#include "failure.h"
#include "sys_error.h"

namespace nv::office {

namespace {

// Opens the file ourselves so a missing or unreadable file gets the system's reason and an
// empty one the damaged-file text, before the reader sees it.
FILE* open_input(const std::string& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw Failure(read_failure(SysError::from_errno()));
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        int err = errno;
        ::close(fd);
        throw Failure(read_failure(SysError::from_errno(err)));
    }
    if (S_ISDIR(st.st_mode)) {
        ::close(fd);
        throw Failure(read_failure(SysError::from_errno(EISDIR)));
    }
    if (st.st_size == 0) {
        ::close(fd);
        throw Failure(kNotPdf);
    }
    FILE* f = ::fdopen(fd, "rb");
    if (!f) {
        int err = errno;
        ::close(fd);
        throw Failure(read_failure(SysError::from_errno(err)));
    }
    return f;
}

} // namespace

std::string reader_text(const std::exception& e)
{
    if (auto* q = dynamic_cast<const QPDFExc*>(&e)) {
        std::string detail = q->getMessageDetail();
        if (!detail.empty()) return detail;
    }
    return e.what();
}

std::unique_ptr<QPDF> load_pdf_with(const std::string& path, const std::string& password)
{
    auto pdf = std::make_unique<QPDF>();
    pdf->setSuppressWarnings(true);
    FILE* f = open_input(path);
    pdf->processFile(path.c_str(), f, true, password.c_str());
    return pdf;
}

Loaded load_pdf(const std::string& path)
{
    Loaded out;
    try {
        out.pdf = load_pdf_with(path, "");
        out.encrypted = out.pdf->isEncrypted();
        // Reading the page tree here turns a broken one into an open failure.
        out.pdf->getAllPages();
    } catch (const Failure&) {
        throw;
    } catch (const QPDFExc& e) {
        if (e.getErrorCode() == qpdf_e_password) {
            out.pdf.reset();
            out.encrypted = out.needs_password = true;
            return out;
        }
        // The reader decrypts while loading, so an encryption it does not know shows up here.
        if (e.getErrorCode() == qpdf_e_unsupported && e.getObject() == "encryption dictionary") {
            out.pdf.reset();
            out.encrypted = out.needs_password = out.unsupported_scheme = true;
            return out;
        }
        throw Failure(kNotPdf);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception&) {
        throw Failure(kNotPdf);
    }
    return out;
}

Opened open_with_password(const std::string& path, const std::string& password)
{
    Loaded doc = load_pdf(path);
    if (!doc.needs_password) return {std::move(doc.pdf), ""};
    if (password.empty()) throw Failure("这份 PDF 有密码，得先填密码");
    try {
        Opened out{load_pdf_with(path, password), password};
        out.pdf->getAllPages();
        // Opened with the owner password: the open password is the user's one where the
        // scheme lets it be recovered, else the one that was typed.
        if (!out.pdf->userPasswordMatched()) {
            std::string user = out.pdf->getTrimmedUserPassword();
            if (!user.empty()) out.open_password = user;
        }
        return out;
    } catch (const Failure&) {
        throw;
    } catch (const std::exception&) {
        throw Failure("密码不对，解不开");
    }
}

} // namespace nv::office
