#pragma once
#include <memory>
#include <string>

#include <qpdf/QPDF.hh>

namespace nv::office {

// A loaded document; `encrypted` is set instead when the file needs a password to open.
struct Loaded {
    std::unique_ptr<QPDF> pdf;
    bool encrypted = false;
    bool unsupported_scheme = false;  // encrypted in a way the reader cannot decrypt
};

// Loads without a password. Throws Failure("打不开：" + reader text) when the file cannot be read.
Loaded load_pdf(const std::string& path);

// Loads and decrypts with a password; throws QPDFExc or std::exception as the reader does.
std::unique_ptr<QPDF> load_pdf_with(const std::string& path, const std::string& password);

// The shared open: "打不开：…", "这份 PDF 有密码，得先填密码", "密码不对，解不开" as Failure.
std::unique_ptr<QPDF> open_with_password(const std::string& path, const std::string& password);

// The reader's own text of an error, without the file name it likes to put first.
std::string reader_text(const std::exception& e);

} // namespace nv::office
