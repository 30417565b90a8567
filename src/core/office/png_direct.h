#pragma once
#include <optional>
#include <string_view>

#include "image_codec.h"

namespace nv::office {

// A PNG whose compressed rows a PDF can carry as they are: not interlaced, no transparency,
// grey, RGB or palette colours. The rows are checked (every chunk's CRC, the zlib stream, each
// row's filter, the exact size) so a damaged file is never passed on; nullopt sends the file
// to the decoder, which also says why it cannot be read.
std::optional<PdfImage> png_direct(std::string_view png);

} // namespace nv::office
