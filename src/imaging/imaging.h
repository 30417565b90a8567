#pragma once
#include <stdexcept>
#include <string>
#include <vector>

#include <poppler/cpp/poppler-document.h>

namespace nv::imaging {

// Ends the run with "ERR " + the text.
struct Error : std::runtime_error {
    explicit Error(const std::string& text) : std::runtime_error(text) {}
};

// The one text for an image file that is empty, cut short or not an image.
inline constexpr const char* kDamagedImageText = "图片数据坏了或不完整";

// Tells the program which page is in hand: the line "PAGE <page> <pages>", sent at once.
void announce_page(int page, int pages);

// What the user reads when an output cannot be written (the path is ours, never shown).
std::string write_error_text(int err);

// Opens a new file at `path` for writing: refuses a name that exists, a link among them, so the
// output can never land somewhere else. Throws Error with the user's text.
int create_new_file(const std::string& path);
// The same, written whole and closed.
void write_new_file(const std::string& path, const std::string& bytes);

// Opens a PDF with the password (may be empty); throws Error with the user's text.
std::unique_ptr<poppler::document> open_pdf(const std::string& path, const std::string& password);

// pdfimg: every page at 72 dpi × scale to folder/page-001.png …; returns the page count.
int render_to_folder(const std::string& pdf, const std::string& folder, double scale, const std::string& password);

// ocr: the recognised text of a PDF's pages or of one image, written to `out`; returns the images read.
int recognise(const std::string& in, const std::string& out, const std::string& password);

// A searchable copy of a document whose every page already holds text.
inline constexpr const char* kAlreadyText = "每一页本来就有文字，可以直接搜索，不用再识别";

// textpdf: a PDF of invisible text, one page for each page of `pdf` and of its visible size,
// the words where the page shows them (none on a page that holds text of its own); returns
// the page count.
int text_layer(const std::string& pdf, const std::string& out, const std::string& password);

// heic: the primary image (rotation applied) as a JPEG with the photo's EXIF (orientation
// set to upright) and colour profile.
void heic_to_jpeg(const std::string& in, const std::string& out);

} // namespace nv::imaging
