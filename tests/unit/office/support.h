#pragma once
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "office.h"

namespace nv::office::test {

// A fresh folder per test, removed afterwards.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

struct Cmd {
    int status = -1;
    std::string out;
};
// Runs a program with an argument vector (no shell), capturing standard output.
Cmd run_cmd(const std::vector<std::string>& argv, bool merge_stderr = false);

void write_bytes(const std::string& path, const std::string& bytes);
std::string read_bytes(const std::string& path);
bool file_exists(const std::string& path);
std::vector<std::string> list_dir(const std::string& path);

// A PDF with `pages` pages whose text on page p is "<tag>-p<p>", written with our own writer.
void make_text_pdf(const std::string& path, const std::string& tag, unsigned pages);
// An image of w × h in one colour, in the format of the extension (png, jpg, bmp, tif, gif, webp).
void make_image(const std::string& path, unsigned w, unsigned h, unsigned rgb = 0x3366CC);

// A text PDF (page p says "<tag>-p<p>") with what leads into its pages: an outline item per
// page titled "<tag> chapter <p>" (odd pages by explicit destination, even ones by a named
// destination "<tag>-dest-<p>"), a link on page 1 to page 3, a text field "<tag>-field" with
// the value "<tag>-value" on page 2, and page labels. Streams are left uncompressed.
void make_linked_pdf(const std::string& path, const std::string& tag, unsigned pages);

int pdf_pages(const std::string& path);                 // pdfinfo; -1 when it fails
std::string pdf_text(const std::string& path, int first = 0, int last = 0);  // pdftotext
bool qpdf_check(const std::string& path);                // qpdf --check

// office_run as the command table calls it.
nlohmann::json office(const std::string& tool, const std::vector<std::string>& files, const std::string& range = "",
                      const std::string& password = "", const Env& env = Env{});

// LibreOffice headless converts a file to PDF in `outdir` with its own profile; returns the PDF path or "".
std::string soffice_to_pdf(const std::string& file, const std::string& outdir);

std::vector<std::string> zip_names(const std::string& path);
std::string zip_entry(const std::string& path, const std::string& name);

} // namespace nv::office::test
