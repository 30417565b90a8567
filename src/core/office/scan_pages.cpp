#include "scan_pages.h"

#include <leptonica/allheaders.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace nv::office {

namespace {

// Black-and-white sheets keep up to this much detail: G4 costs little for it and thin strokes stay.
constexpr double kBitonalPpi = 300;
// Clean paper costs nothing at these qualities; what remains is the type and the pictures.
constexpr int kGreyQuality = 45;
constexpr int kColourQuality = 40;
// A pixel whose channels differ by more than this carries colour, not the scanner's noise.
constexpr int kChroma = 40;
// A sheet with fewer coloured pixels than this share is grey.
constexpr double kColouredShare = 0.0005;
// Grey pixels away from any black allowed on a black-and-white sheet: specks of dust and noise.
constexpr double kStrayGrey = 0.0005;
// The most of a black-and-white sheet that is black.
constexpr double kMostInk = 0.5;

using Histogram = std::array<double, 256>;

Histogram histogram_of(Pix* grey)
{
    Histogram h{};
    NUMA* na = pixGetGrayHistogram(grey, 1);
    if (!na) return h;
    for (int v = 0; v < 256 && v < numaGetCount(na); ++v) {
        l_float32 f = 0;
        numaGetFValue(na, v, &f);
        h[v] = f;
    }
    numaDestroy(&na);
    return h;
}

PixPtr scaled(Pix* pix, double factor)
{
    if (factor >= 1) return PixPtr(pixClone(pix));
    const auto f = static_cast<l_float32>(factor);
    // Area averaging is for real reductions; close to full size, interpolation does the same.
    return PixPtr(factor < 0.7 ? pixScaleAreaMap(pix, f, f) : pixScaleGeneral(pix, f, f, 0, 0));
}

// Whether a colour scan holds colour at all: noise and JPEG fringes around black type do
// not count, a coloured line, picture or stamp does.
bool really_colour(Pix* rgb)
{
    const l_int32 w = pixGetWidth(rgb), h = pixGetHeight(rgb), wpl = pixGetWpl(rgb);
    const l_uint32* data = pixGetData(rgb);
    const double limit = kColouredShare * w * h;
    double coloured = 0;
    for (l_int32 y = 0; y < h; ++y) {
        const l_uint32* line = data + y * wpl;
        for (l_int32 x = 0; x < w; ++x) {
            l_int32 r, g, b;
            extractRGBValues(line[x], &r, &g, &b);
            const int spread = std::max({r, g, b}) - std::min({r, g, b});
            if (spread > kChroma && ++coloured > limit) return true;
        }
    }
    return false;
}

// Black type and lines on white paper: every grey pixel lies on the rim of something black
// (smoothed or blurred edges), none stands apart as a grey area (a photo, a grey fill).
// On a yes, `black` holds the sheet's black pixels.
bool black_and_white(Pix* grey, PixPtr& black_out)
{
    PixPtr dark(pixThresholdToBinary(grey, 128));
    PixPtr greyish(pixThresholdToBinary(grey, 192));
    if (!dark || !greyish) return false;
    PixPtr rims(pixDilateBrick(nullptr, dark.get(), 5, 5));
    if (!rims) return false;
    pixSubtract(greyish.get(), greyish.get(), rims.get());
    l_int32 stray = 0, black = 0;
    if (pixCountPixels(greyish.get(), &stray, nullptr) != 0 || pixCountPixels(dark.get(), &black, nullptr) != 0) return false;
    const double area = static_cast<double>(pixGetWidth(grey)) * pixGetHeight(grey);
    // Mostly dark is a picture (a night photo, a negative), not type on paper.
    if (black > kMostInk * area || stray > kStrayGrey * area) return false;
    black_out = std::move(dark);
    return true;
}

// Sets the paper's level and everything within its grain to white, and the darkest ink to
// black, so that the grain costs nothing to store. A picture without a clear paper level (a
// photograph) is left as it is.
void clear_paper(Pix* pix, const Histogram& h)
{
    double total = 0;
    for (double c : h) total += c;
    if (total == 0) return;
    // The paper: the most frequent light level.
    int paper = 128;
    for (int v = 128; v < 256; ++v)
        if (h[v] > h[paper]) paper = v;
    double near = 0;
    for (int v = std::max(0, paper - 24); v <= std::min(255, paper + 24); ++v) near += h[v];
    if (near < 0.3 * total) return;
    // The grain's spread, from the side of the paper level that type does not reach.
    double n = 0, sq = 0;
    if (paper <= 245) {
        for (int v = paper + 1; v < 256; ++v) n += h[v], sq += h[v] * (v - paper) * (v - paper);
    } else {
        for (int v = std::max(0, paper - 30); v < paper; ++v) n += h[v], sq += h[v] * (paper - v) * (paper - v);
    }
    const double sigma = n > 0 ? std::sqrt(sq / n) : 2;
    const int white = std::clamp(static_cast<int>(std::lround(paper - 3 * sigma - 2)), paper - 60, paper);
    // The ink: the level below which the darkest half percent lies, and its grain.
    double below = 0;
    int ink = 0;
    while (ink < 255 && below + h[ink] < 0.005 * total) below += h[ink++];
    const int black = std::clamp(static_cast<int>(std::lround(ink + 2 * sigma)), 0, std::min(96, white / 2));
    if (white <= black + 32) return;
    pixGammaTRC(pix, pix, 1.0, black, white);
}

std::string jpeg_of(Pix* pix, int quality)
{
    l_uint8* data = nullptr;
    size_t size = 0;
    if (pixWriteMemJpeg(&data, &size, pix, quality, 0) != 0 || !data) return {};
    std::string out(reinterpret_cast<const char*>(data), size);
    lept_free(data);
    return out;
}

} // namespace

ScanImage encode_scan(Pix* pix, double ppi, const std::function<PixPtr()>& full, double full_ppi)
{
    ScanImage out;
    if (!pix || !(ppi > 0) || (pixGetDepth(pix) != 8 && pixGetDepth(pix) != 32) || pixGetColormap(pix)) return out;
    const double factor = ppi > kScanKeepBelow ? kScanPpi / ppi : 1;
    PixPtr small, full_grey;
    const bool stored_grey = pixGetDepth(pix) == 8;
    bool grey = stored_grey;
    double grey_ppi = ppi;
    // The sharpest grey copy there is, for a sheet that may be black and white.
    auto sharpest_grey = [&]() -> PixPtr {
        if (full && full_ppi > ppi) {
            if (PixPtr whole = full()) {
                grey_ppi = full_ppi;
                return PixPtr(pixGetDepth(whole.get()) == 8 ? pixClone(whole.get()) : pixConvertRGBToLuminance(whole.get()));
            }
        }
        return PixPtr(stored_grey ? pixClone(pix) : pixConvertRGBToLuminance(pix));
    };
    if (!grey) {
        // Colour is looked for on a half-size average, where the grain is lower and the look is quick.
        PixPtr probe(factor <= 0.75 ? pixScaleAreaMap2(pix) : pixClone(pix));
        if (!probe) return out;
        grey = !really_colour(probe.get());
    }
    if (grey) {
        full_grey = sharpest_grey();
        if (!full_grey) return out;
        if (PixPtr black; black_and_white(full_grey.get(), black)) {
            if (grey_ppi > kBitonalPpi) {
                PixPtr sheet = scaled(full_grey.get(), kBitonalPpi / grey_ppi);
                if (sheet) out.bits.reset(pixThresholdToBinary(sheet.get(), 128));
            } else {
                out.bits = std::move(black);
            }
            if (!out.bits) return {};
            out.width = pixGetWidth(out.bits.get());
            out.height = pixGetHeight(out.bits.get());
            out.grey = true;
            return out;
        }
        // Scaled in grey: a third of the work of scaling colour.
        PixPtr base(grey_ppi == ppi ? pixClone(full_grey.get())
                    : stored_grey   ? pixClone(pix)
                                    : pixConvertRGBToLuminance(pix));
        full_grey.reset();
        if (!base) return {};
        small = scaled(base.get(), factor);
    } else {
        small = scaled(pix, factor);
    }
    if (!small) return {};
    // Area averaging has already halved the grain; the paper's level is read from what remains.
    PixPtr luma(grey ? pixClone(small.get()) : pixConvertRGBToLuminance(small.get()));
    if (!luma) return {};
    clear_paper(small.get(), histogram_of(luma.get()));
    luma.reset();
    out.jpeg = jpeg_of(small.get(), grey ? kGreyQuality : kColourQuality);
    if (out.jpeg.empty()) return {};
    out.width = pixGetWidth(small.get());
    out.height = pixGetHeight(small.get());
    out.grey = grey;
    return out;
}

} // namespace nv::office
