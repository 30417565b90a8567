#pragma once
#include <functional>
#include <string>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

namespace nv::office {

// Writes the document to a staged file beside the target (through its descriptor alone),
// unencrypted unless `setup` asks for more, and hands `check` a path that reaches that very file
// before committing. Throws Failure with the texts of write_failure(). `check` may throw Failure
// to refuse the output (nothing is left behind then).
void save_pdf(QPDF& pdf, const std::string& target, const std::function<void(QPDFWriter&)>& setup = {},
              const std::function<void(const std::string& staged)>& check = {});

// AES-256 with `password` to open it and every permission granted (the owner password is the
// same); for encrypt and for what is made from a protected input.
void protect(QPDFWriter& w, const std::string& password);

} // namespace nv::office
