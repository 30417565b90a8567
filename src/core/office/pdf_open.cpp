#include "pdf_open.h"

#include <qpdf/QPDFExc.hh>

#include "failure.h"

namespace nv::office {

namespace {

std::unique_ptr<QPDF> make_reader()
{
    auto pdf = std::make_unique<QPDF>();
    pdf->setSuppressWarnings(true);
    return pdf;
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
    auto pdf = make_reader();
    pdf->processFile(path.c_str(), password.c_str());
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
    } catch (const QPDFExc& e) {
        if (e.getErrorCode() == qpdf_e_password) {
            out.pdf.reset();
            out.encrypted = true;
            return out;
        }
        // The reader decrypts while loading, so an encryption it does not know shows up here.
        if (e.getErrorCode() == qpdf_e_unsupported && e.getObject() == "encryption dictionary") {
            out.pdf.reset();
            out.encrypted = true;
            out.unsupported_scheme = true;
            return out;
        }
        throw Failure("打不开：" + reader_text(e));
    } catch (const std::exception& e) {
        throw Failure("打不开：" + reader_text(e));
    }
    return out;
}

std::unique_ptr<QPDF> open_with_password(const std::string& path, const std::string& password)
{
    Loaded doc = load_pdf(path);
    if (!doc.encrypted) return std::move(doc.pdf);
    if (password.empty()) throw Failure("这份 PDF 有密码，得先填密码");
    try {
        auto pdf = load_pdf_with(path, password);
        pdf->getAllPages();
        return pdf;
    } catch (const std::exception&) {
        throw Failure("密码不对，解不开");
    }
}

} // namespace nv::office
