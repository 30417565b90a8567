#pragma once
#include <memory>
#include <string>

#include <qpdf/QPDF.hh>

namespace nv::office {

// The one text for an input that is empty, damaged or not a PDF at all.
inline constexpr const char* kNotPdf = "打不开：不是 PDF，或者文件坏了";

// A loaded document. `needs_password` is set instead when the file does not open without one;
// a file restricted only by an owner password opens with the empty user password and has
// `encrypted` set and `needs_password` clear.
struct Loaded {
    std::unique_ptr<QPDF> pdf;
    bool encrypted = false;
    bool needs_password = false;
    bool unsupported_scheme = false;  // encrypted in a way the reader cannot decrypt
};

// Loads without a password. Throws Failure("打不开：…") when the file cannot be read.
Loaded load_pdf(const std::string& path);

// Loads and decrypts with a password; throws QPDFExc, SysError or std::exception.
std::unique_ptr<QPDF> load_pdf_with(const std::string& path, const std::string& password);

// A document opened by the shared routine, with the password that opens it ("" when none
// does), so what is made from it can keep the same protection.
struct Opened {
    std::unique_ptr<QPDF> pdf;
    std::string open_password;
};

// The shared open: "打不开：…", "这份 PDF 有密码，得先填密码", "密码不对，解不开" as Failure.
Opened open_with_password(const std::string& path, const std::string& password);

// The reader's own text of an error, without the file name it likes to put first.
std::string reader_text(const std::exception& e);

} // namespace nv::office
