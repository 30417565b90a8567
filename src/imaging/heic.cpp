#include <leptonica/allheaders.h>
#include <libheif/heif.h>

#include <cstdio>
#include <memory>

#include "imaging.h"

namespace nv::imaging {

namespace {

void check(heif_error err)
{
    if (err.code != heif_error_Ok) throw Error(err.message ? err.message : "HEIF decoding failed");
}

} // namespace

void heic_to_jpeg(const std::string& in, const std::string& out)
{
    std::unique_ptr<heif_context, void (*)(heif_context*)> ctx(heif_context_alloc(), heif_context_free);
    check(heif_context_read_from_file(ctx.get(), in.c_str(), nullptr));
    heif_image_handle* raw_handle = nullptr;
    check(heif_context_get_primary_image_handle(ctx.get(), &raw_handle));
    std::unique_ptr<heif_image_handle, void (*)(const heif_image_handle*)> handle(raw_handle, heif_image_handle_release);
    heif_image* raw_img = nullptr;
    // The decoder applies the image's rotation and mirroring itself.
    check(heif_decode_image(handle.get(), &raw_img, heif_colorspace_RGB, heif_chroma_interleaved_RGB, nullptr));
    std::unique_ptr<heif_image, void (*)(const heif_image*)> img(raw_img, heif_image_release);
    int stride = 0;
    const uint8_t* data = heif_image_get_plane_readonly(img.get(), heif_channel_interleaved, &stride);
    const int w = heif_image_get_width(img.get(), heif_channel_interleaved);
    const int h = heif_image_get_height(img.get(), heif_channel_interleaved);
    if (!data || w <= 0 || h <= 0) throw Error("HEIF image has no pixels");
    PIX* pix = pixCreate(w, h, 32);
    if (!pix) throw Error("image too large");
    for (int y = 0; y < h; ++y) {
        l_uint32* line = pixGetData(pix) + y * pixGetWpl(pix);
        const uint8_t* row = data + static_cast<size_t>(y) * stride;
        for (int x = 0; x < w; ++x) composeRGBPixel(row[3 * x], row[3 * x + 1], row[3 * x + 2], line + x);
    }
    ::remove(out.c_str());
    const int rc = pixWriteJpeg(out.c_str(), pix, 90, 0);
    pixDestroy(&pix);
    if (rc != 0) throw Error("cannot write " + out);
}

} // namespace nv::imaging
