#pragma once
#include <string>
#include <vector>

#include "image_codec.h"

namespace nv::office {

// A PDF with one page per image: the page is the image at its own resolution (96 pixels per
// inch when it names none), turned upright by its orientation.
std::string build_images_pdf(const std::vector<PdfImage>& images);

} // namespace nv::office
