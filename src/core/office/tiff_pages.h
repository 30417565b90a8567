#pragma once
#include <optional>
#include <string>
#include <vector>

#include "image_codec.h"

namespace nv::office {

// The pages of a TIFF that the general decoder would refuse or spoil, read with libtiff: tiled
// pages, 16-bit samples (kept at 16 bits) and pages with an alpha channel, associated or not,
// laid on white. nullopt when every page is plain and the general decoder does them well.
// Throws Failure when the file is damaged.
std::optional<std::vector<PdfImage>> read_special_tiff(const std::string& bytes);

} // namespace nv::office
