/*
 * Compares two equally sized pictures by mean structural similarity of their brightness. luma
 * reduces both pictures to 8-bit grey. An 8 × 8 window then moves in steps of 4 over the pair, and
 * each window's means, variances and covariance give one similarity value. The result is the
 * average of those values.
 */
#include "image_similarity.h"

#include <leptonica/allheaders.h>

#include "pix_ptr.h"

namespace nv::office {

namespace {

// An 8-bit grey copy without colour map: brightness for RGB, the grey levels otherwise.
PixPtr luma(PIX* p)
{
    if (pixGetDepth(p) == 32) return PixPtr(pixConvertRGBToLuminance(p));
    if (pixGetDepth(p) == 8 && !pixGetColormap(p)) return PixPtr(pixClone(p));
    // Colour-mapped pictures and other depths go through Leptonica's general 8-bit conversion; a
    // null result makes ssim return -1.
    return PixPtr(pixConvertTo8(p, 0));
}

} // namespace

double ssim(PIX* a, PIX* b)
{
    if (!a || !b) return -1;
    const l_int32 w = pixGetWidth(a), h = pixGetHeight(a);
    if (w != pixGetWidth(b) || h != pixGetHeight(b)) return -1;
    PixPtr ga = luma(a), gb = luma(b);
    if (!ga || !gb) return -1;
    constexpr int kWin = 8, kStep = 4;
    // c1 ≈ 6.50 and c2 ≈ 58.52 keep flat or dark windows from dividing by nearly zero.
    constexpr double c1 = (0.01 * 255) * (0.01 * 255), c2 = (0.03 * 255) * (0.03 * 255);
    const l_int32 wpla = pixGetWpl(ga.get()), wplb = pixGetWpl(gb.get());
    const l_uint32* da = pixGetData(ga.get());
    const l_uint32* db = pixGetData(gb.get());
    // A picture smaller than one window is one window of its own size.
    const int win_w = w < kWin ? w : kWin, win_h = h < kWin ? h : kWin;
    const double n = static_cast<double>(win_w) * win_h;
    double total = 0;
    long windows = 0;
    // Windows start every 4 pixels while they fit: a 20-pixel-wide picture has windows at x = 0,
    // 4, 8 and 12.
    for (l_int32 y = 0; y + win_h <= h; y += kStep) {
        for (l_int32 x = 0; x + win_w <= w; x += kStep) {
            double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
            for (int j = 0; j < win_h; ++j) {
                const l_uint32* la = da + (y + j) * wpla;
                const l_uint32* lb = db + (y + j) * wplb;
                for (int i = 0; i < win_w; ++i) {
                    const double va = GET_DATA_BYTE(la, x + i), vb = GET_DATA_BYTE(lb, x + i);
                    sa += va;
                    sb += vb;
                    saa += va * va;
                    sbb += vb * vb;
                    sab += va * vb;
                }
            }
            const double ma = sa / n, mb = sb / n;
            // Population variance and covariance, divided by the window's pixel count.
            const double va = saa / n - ma * ma, vb = sbb / n - mb * mb, cov = sab / n - ma * mb;
            total += ((2 * ma * mb + c1) * (2 * cov + c2)) / ((ma * ma + mb * mb + c1) * (va + vb + c2));
            ++windows;
        }
    }
    // A picture of zero width or height has no window, so the result is -1.
    return windows ? total / windows : -1;
}

} // namespace nv::office
