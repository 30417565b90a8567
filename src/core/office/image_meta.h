#pragma once
#include <string>
#include <string_view>

namespace nv::office {

// What an image file says about itself beyond its pixels.
struct ImageMeta {
    unsigned orientation = 1;  // EXIF/TIFF 1 … 8; 1 = stored upright
    double dpi_x = 0;          // 0 = the file names no resolution
    double dpi_y = 0;
    std::string icc;           // embedded colour profile, "" when there is none
};

// Reads JFIF density, EXIF orientation and resolution, and the ICC profile of a JPEG.
ImageMeta jpeg_meta(std::string_view jpeg);

// Reads the iCCP, eXIf and pHYs chunks of a PNG.
ImageMeta png_meta(std::string_view png);

// The ICC profile of the n-th page (0-based) of a TIFF.
std::string tiff_icc(std::string_view tiff, unsigned page);

// The colour space an ICC profile describes: its component count 1, 3 or 4, or 0 when unknown.
unsigned icc_components(std::string_view icc);

// What an image file is by its first bytes, whatever its name says.
enum class ImageKind { Unknown, Jpeg, Png, Gif, Heif };
ImageKind sniff_image(std::string_view head);

// Valid resolutions only: a unit and a value a person could have meant.
double sane_dpi(double dpi);

} // namespace nv::office
