#pragma once
#include <leptonica/allheaders.h>

#include <memory>

namespace nv::office {

// Owns one Leptonica picture.
struct PixFree {
    void operator()(PIX* p) const { pixDestroy(&p); }
};
using PixPtr = std::unique_ptr<PIX, PixFree>;

} // namespace nv::office
