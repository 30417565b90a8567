#pragma once
#include <string>
#include <vector>

namespace nv::office {

// One picture as it goes onto a page.
struct PdfImage {
    enum class Filter { Dct, Flate };
    Filter filter = Filter::Dct;
    std::string data;            // the JPEG file's bytes, or zlib-compressed pixels
    unsigned width = 0;
    unsigned height = 0;
    unsigned components = 3;     // 1 grey, 3 RGB, 4 CMYK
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

// Reason for a file that is empty, cut short or not a picture at all.
inline constexpr const char* kDamagedImage = "图片数据坏了或不完整";

} // namespace nv::office
