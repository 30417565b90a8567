#pragma once
#include <functional>
#include <string>

#include "pix_ptr.h"

namespace nv::office {

// A picture that fills its page (a scanned or photographed sheet), stored for reading: brought
// down to `kScanPpi`, the paper's grain cleared to white, then as grey or colour JPEG; a sheet
// that is only black on white becomes black-and-white pixels instead.
struct ScanImage {
    PixPtr bits;       // black and white (1 = black), for CCITT G4; null when `jpeg` is set
    std::string jpeg;  // the JPEG file's bytes
    long width = 0, height = 0;
    bool grey = false;  // one component: grey JPEG or black and white
};

// `pix` is 8-bit grey or 32-bit RGB, drawn at `ppi` on its page. When it was decoded at a
// reduced size, `full` gives it at its stored size, drawn at `full_ppi` (black-and-white sheets
// are kept sharper than the rest). Returns an empty result (no bits, no JPEG) when the picture
// cannot be worked on.
ScanImage encode_scan(Pix* pix, double ppi, const std::function<PixPtr()>& full = {}, double full_ppi = 0);

inline constexpr double kScanPpi = 150;
// Near enough to the aim that resampling would only blur.
inline constexpr double kScanKeepBelow = 165;
// Share of its page a picture covers to count as the page itself.
inline constexpr double kScanCover = 0.8;

} // namespace nv::office
