#pragma once
#include <cstddef>
#include <functional>

#include <qpdf/QPDF.hh>

namespace nv::office {

struct ImageSavings {
    std::size_t images = 0;    // image objects looked at
    std::size_t replaced = 0;  // of them stored anew
    unsigned long long bytes_before = 0;  // stored size of the replaced ones, before and after
    unsigned long long bytes_after = 0;
};

// Stores the document's grey and RGB images smaller where that pays, in place. A picture that
// covers its page (a scanned or photographed sheet) is stored for reading (see encode_scan).
// Other pictures drawn above about 200 ppi are brought down to 150 ppi at their largest size on any page; photos
// become JPEG at the lowest quality that keeps their structural similarity at or above
// `kMinSimilarity`; black-and-white pictures become CCITT G4 (lossless). An object keeps its
// old data whenever the new one is not smaller. Masks, images used as masks, CMYK, indexed and
// other colour spaces, 16-bit samples and inline images are left as they are.
// `each_page(page, pages)` is called before each page's images (it may throw to stop).
ImageSavings compress_images(QPDF& pdf, const std::function<void(std::size_t, std::size_t)>& each_page = {});

inline constexpr double kMinSimilarity = 0.985;

// Whether an output of `after` bytes is worth writing beside an input of `before`: a saving
// under 5 % does not pay for a second copy of the document.
inline bool saves_enough(unsigned long long before, unsigned long long after) { return after < before - before / 20; }

} // namespace nv::office
