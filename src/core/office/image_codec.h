#pragma once
#include <string>

#include "pdf_bytes.h"

namespace nv::office {

// Decodes PNG, BMP, GIF, WebP or TIFF (first frame), drops any alpha without blending and
// encodes a baseline JPEG of quality 90. Throws Failure with the tool's reason.
JpegImage reencode_as_jpeg(const std::string& bytes);

} // namespace nv::office
