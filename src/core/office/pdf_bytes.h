#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nv::office {

// One JPEG as it goes into a page: the file's bytes unchanged and what its frame header says.
struct JpegImage {
    std::string data;
    unsigned width = 0;
    unsigned height = 0;
    unsigned components = 3;     // 1 grey, 3 colour, 4 CMYK
    bool adobe_inverted = false; // CMYK stored inverted, as Adobe writes it
};

// The common skeleton: objects in ascending number, then the table and the trailer.
class PdfOut {
public:
    // `version` as in the header, "1.4"; a file using a later feature names its version.
    explicit PdfOut(std::string_view version = "1.4");
    void object(size_t number, std::string_view body);
    // A stream object whose data may be binary.
    void stream(size_t number, std::string_view dict_head, std::string_view data);
    std::string finish();

private:
    std::string m_bytes;
    std::vector<size_t> m_offsets;
};

// Finds the size in the first start-of-frame segment; nullopt when the scan runs out.
std::optional<JpegImage> scan_jpeg(std::string data);


// Plain-text layout: Helvetica 11, 46 lines a page, A4. Lines are WinAnsi bytes.
std::string build_text_pdf(const std::vector<std::string>& lines);

// Lines of a text: "\n" ends a line, one "\r" before it is dropped, a final "\n" opens no line.
std::vector<std::string> split_lines(std::string_view text);

// Escapes backslash and parentheses for a PDF literal string; bytes above ASCII become \ooo.
std::string escape_pdf_string(std::string_view line);

constexpr size_t kTextLinesPerPage = 46;

} // namespace nv::office
