/*
 * Turns an in-memory GIF into a sequence of whole-screen RGBA pictures using giflib. read_bytes
 * serves giflib's reads from a Source cursor over the caller's bytes, and GifClose releases the
 * decoder handle. gif_frames draws each frame onto one shared screen buffer, copies that buffer
 * out through to_pix, then applies the frame's disposal before the next frame is drawn. Any
 * failure along the way yields an empty list, never partial frames.
 */
#include "gif_frames.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

namespace nv::office {

namespace {

// Refers to the caller's bytes, so it must not outlive the string given to gif_frames; `at` is the
// read cursor.
struct Source {
    const std::string& bytes;
    std::size_t at = 0;
};

int read_bytes(GifFileType* gif, GifByteType* into, int wanted)
{
    auto* src = static_cast<Source*>(gif->UserData);
    // Negative requests count as zero, and reads never pass the end: with 10 bytes left and 4096
    // wanted, 10 are copied and 10 returned.
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(std::max(wanted, 0)), src->bytes.size() - src->at);
    std::memcpy(into, src->bytes.data() + src->at, n);
    src->at += n;
    return static_cast<int>(n);
}

struct GifClose {
    void operator()(GifFileType* g) const
    {
        int error = 0;
        DGifCloseFile(g, &error);
    }
};

// One screen of RGBA pixels (R in the high byte, as Leptonica keeps them; 0 = transparent).
PixPtr to_pix(const std::vector<std::uint32_t>& screen, int w, int h)
{
    PixPtr pix(pixCreate(w, h, 32));
    if (!pix) return nullptr;
    pixSetSpp(pix.get(), 4);
    for (int y = 0; y < h; ++y) {
        l_uint32* line = pixGetData(pix.get()) + y * pixGetWpl(pix.get());
        std::copy_n(screen.begin() + static_cast<std::ptrdiff_t>(y) * w, w, line);
    }
    return pix;
}

} // namespace

std::vector<PixPtr> gif_frames(const std::string& bytes)
{
    Source src{bytes};
    int error = 0;
    std::unique_ptr<GifFileType, GifClose> gif(DGifOpen(&src, read_bytes, &error));
    if (!gif || DGifSlurp(gif.get()) != GIF_OK || gif->ImageCount < 2) return {};
    const int w = gif->SWidth, h = gif->SHeight;
    if (w < 1 || h < 1 || w > 65535 || h > 65535) return {};
    // The screen starts fully transparent (0); `before` is filled only for frames that dispose to
    // previous.
    std::vector<std::uint32_t> screen(static_cast<std::size_t>(w) * h, 0), before;
    std::vector<PixPtr> frames;
    for (int i = 0; i < gif->ImageCount; ++i) {
        const SavedImage& image = gif->SavedImages[i];
        const GifImageDesc& at = image.ImageDesc;
        GraphicsControlBlock gcb{};
        gcb.TransparentColor = NO_TRANSPARENT_COLOR;
        DGifSavedExtensionToGCB(gif.get(), i, &gcb);
        const ColorMapObject* colours = at.ColorMap ? at.ColorMap : gif->SColorMap;
        if (!colours || !image.RasterBits) return {};
        // The snapshot is taken before drawing, so restoring it later removes this frame alone.
        if (gcb.DisposalMode == DISPOSE_PREVIOUS) before = screen;
        // The frame's rectangle, clipped to the screen.
        const int x0 = std::max(at.Left, 0), y0 = std::max(at.Top, 0);
        // A frame at Left -5, Width 20 on a 10-wide screen draws columns 0 to 9, while RasterBits
        // offsets still use the unclipped Left, Top and Width.
        const int x1 = std::min(at.Left + at.Width, w), y1 = std::min(at.Top + at.Height, h);
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                const int index = image.RasterBits[static_cast<std::size_t>(y - at.Top) * at.Width + (x - at.Left)];
                // Transparent or out-of-palette indices leave the pixel underneath as it was.
                if (index == gcb.TransparentColor || index >= colours->ColorCount) continue;
                const GifColorType& c = colours->Colors[index];
                screen[static_cast<std::size_t>(y) * w + x] =
                    (std::uint32_t(c.Red) << 24) | (std::uint32_t(c.Green) << 16) | (std::uint32_t(c.Blue) << 8) | 0xFF;
            }
        PixPtr pix = to_pix(screen, w, h);
        if (!pix) return {};
        frames.push_back(std::move(pix));
        // Disposal runs after the frame was captured, so it affects only later frames; background
        // disposal clears the clipped rectangle to transparent.
        if (gcb.DisposalMode == DISPOSE_BACKGROUND) {
            for (int y = y0; y < y1; ++y)
                std::fill_n(screen.begin() + static_cast<std::ptrdiff_t>(y) * w + x0, x1 - x0, 0u);
        } else if (gcb.DisposalMode == DISPOSE_PREVIOUS) {
            screen = before;
        }
    }
    return frames;
}

} // namespace nv::office
