#pragma once
#include <cstddef>

#include "pix_ptr.h"

namespace nv::office {

// Decodes a grey or colour JPEG at eighths/8 of its size (1 … 8), the scaling done inside the
// inverse DCT, which costs less than decoding whole and resampling. `grey` asks for the light
// channel only, even of a colour JPEG. An 8-bit grey or a 32-bit RGB picture, or null for a JPEG
// this does not read (CMYK, damaged data): the caller then takes the general route.
PixPtr decode_jpeg_scaled(const unsigned char* data, std::size_t size, int eighths, bool grey);

} // namespace nv::office
