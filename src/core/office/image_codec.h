#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace nv::office {

// One picture as it goes onto a page.
struct PdfImage {
    enum class Filter { Dct, Flate };
    Filter filter = Filter::Dct;
    std::string data;            // the JPEG file's bytes, or zlib-compressed pixels
    unsigned width = 0;
    unsigned height = 0;
    unsigned components = 3;     // 1 grey, 3 RGB, 4 CMYK; the palette's colours when indexed
    unsigned bits = 8;           // bits per sample of Flate pixels: 8, or as the source stores them
    bool png_rows = false;       // Flate data is a PNG's rows, each led by its filter byte
    std::string palette;         // RGB triples of an indexed picture (one sample a pixel), or ""
    bool adobe_inverted = false; // CMYK JPEG stored inverted, as Adobe writes it
    std::string icc;             // colour profile matching `components`, or ""
    unsigned orientation = 1;    // EXIF orientation still to be applied on the page
    double dpi_x = 0;            // 0 = unknown
    double dpi_y = 0;
};

// The pictures in an image file, decided by its content whatever its name says: a JPEG as it
// is, every page of a TIFF, any other format decoded losslessly with transparency laid on
// white. Throws Failure with the tool's reason.
std::vector<PdfImage> prepare_images(const std::string& bytes);

// zlib data for a Flate stream; throws Failure when it cannot be made.
std::string deflate(std::string_view raw);

// Reason for a file that is empty, cut short or not a picture at all.
inline constexpr const char* kDamagedImage = "图片数据坏了或不完整";

// Reason for a JPEG whose data stops before its end: its lower part would be missing.
inline constexpr const char* kCutJpeg = "这张 JPEG 不完整（文件后半截没了），没有放进去";

} // namespace nv::office
