#include <leptonica/allheaders.h>
#include <libheif/heif.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "imaging.h"

namespace nv::imaging {

namespace {

void check(heif_error err)
{
    if (err.code == heif_error_Ok) return;
    switch (err.code) {
    case heif_error_Input_does_not_exist: throw Error("打不开：找不到这个文件");
    case heif_error_Memory_allocation_error: throw Error("内存不够了");
    case heif_error_Unsupported_feature: throw Error("这张 HEIF 图用了还不支持的编码");
    default: throw Error(kDamagedImageText);
    }
}

// A JPEG segment: marker, big-endian length (which counts itself), payload.
std::string segment(unsigned char marker, const std::string& payload)
{
    const size_t len = payload.size() + 2;
    std::string s{'\xFF', static_cast<char>(marker), static_cast<char>(len >> 8), static_cast<char>(len & 0xFF)};
    return s + payload;
}

// The EXIF block as a JPEG keeps it: the TIFF structure after "Exif\0\0". When the decoder has
// already turned the pixels the orientation is set to upright, so viewers do not turn them again.
std::string exif_payload(heif_image_handle* handle, bool turned)
{
    heif_item_id id = 0;
    if (heif_image_handle_get_list_of_metadata_block_IDs(handle, "Exif", &id, 1) < 1) return {};
    const size_t size = heif_image_handle_get_metadata_size(handle, id);
    std::string block(size, '\0');
    if (size < 4 || heif_image_handle_get_metadata(handle, id, block.data()).code != heif_error_Ok) return {};
    // HEIF puts the offset of the TIFF header in front of the block.
    const unsigned long skip = (static_cast<unsigned char>(block[0]) << 24) | (static_cast<unsigned char>(block[1]) << 16) |
                               (static_cast<unsigned char>(block[2]) << 8) | static_cast<unsigned char>(block[3]);
    if (skip > size - 4) return {};
    std::string tiff = block.substr(4 + skip);
    if (tiff.size() < 8) return {};
    const bool little = tiff.compare(0, 2, "II") == 0;
    auto u16 = [&](size_t at) -> unsigned {
        const auto a = static_cast<unsigned char>(tiff[at]), b = static_cast<unsigned char>(tiff[at + 1]);
        return little ? a | (b << 8) : (a << 8) | b;
    };
    const unsigned long ifd = (static_cast<unsigned long>(u16(little ? 6 : 4)) << 16) | u16(little ? 4 : 6);
    if (turned && ifd + 2 <= tiff.size()) {
        const unsigned count = u16(ifd);
        for (unsigned i = 0; i < count && ifd + 2 + 12 * (i + 1) <= tiff.size(); ++i) {
            const size_t e = ifd + 2 + 12 * i;
            if (u16(e) == 274 && u16(e + 2) == 3) {
                tiff[e + 8] = static_cast<char>(little ? 1 : 0);
                tiff[e + 9] = static_cast<char>(little ? 0 : 1);
            }
        }
    }
    return std::string("Exif\0\0", 6) + tiff;
}

std::string icc_profile(heif_image_handle* handle)
{
    const heif_color_profile_type type = heif_image_handle_get_color_profile_type(handle);
    if (type != heif_color_profile_type_prof && type != heif_color_profile_type_rICC) return {};
    std::string icc(heif_image_handle_get_raw_color_profile_size(handle), '\0');
    if (icc.empty() || heif_image_handle_get_raw_color_profile(handle, icc.data()).code != heif_error_Ok) return {};
    return icc;
}

// SOI, the JFIF segment when there is one, then the photo's EXIF and colour profile.
std::string with_metadata(const std::string& jpeg, const std::string& exif, const std::string& icc)
{
    size_t at = 2;
    if (jpeg.size() > 6 && static_cast<unsigned char>(jpeg[2]) == 0xFF && static_cast<unsigned char>(jpeg[3]) == 0xE0)
        at = 4 + ((static_cast<unsigned char>(jpeg[4]) << 8) | static_cast<unsigned char>(jpeg[5]));
    std::string extra;
    if (!exif.empty() && exif.size() <= 65533) extra += segment(0xE1, exif);
    // A profile longer than one segment is split into numbered parts.
    constexpr size_t kPart = 65533 - 14;
    const size_t parts = (icc.size() + kPart - 1) / kPart;
    if (!icc.empty() && parts <= 255)
        for (size_t i = 0; i < parts; ++i)
            extra += segment(0xE2, std::string("ICC_PROFILE\0", 12) + static_cast<char>(i + 1) +
                                       static_cast<char>(parts) + icc.substr(i * kPart, kPart));
    return jpeg.substr(0, at) + extra + jpeg.substr(at);
}

} // namespace

void heic_to_jpeg(const std::string& in, const std::string& out)
{
    std::unique_ptr<heif_context, void (*)(heif_context*)> ctx(heif_context_alloc(), heif_context_free);
    check(heif_context_read_from_file(ctx.get(), in.c_str(), nullptr));
    heif_image_handle* raw_handle = nullptr;
    check(heif_context_get_primary_image_handle(ctx.get(), &raw_handle));
    std::unique_ptr<heif_image_handle, void (*)(const heif_image_handle*)> handle(raw_handle, heif_image_handle_release);
    const bool alpha = heif_image_handle_has_alpha_channel(handle.get());
    heif_image* raw_img = nullptr;
    // The decoder applies the image's rotation and mirroring itself.
    check(heif_decode_image(handle.get(), &raw_img, heif_colorspace_RGB,
                            alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, nullptr));
    std::unique_ptr<heif_image, void (*)(const heif_image*)> img(raw_img, heif_image_release);
    int stride = 0;
    const uint8_t* data = heif_image_get_plane_readonly(img.get(), heif_channel_interleaved, &stride);
    const int w = heif_image_get_width(img.get(), heif_channel_interleaved);
    const int h = heif_image_get_height(img.get(), heif_channel_interleaved);
    if (!data || w <= 0 || h <= 0) throw Error(kDamagedImageText);
    PIX* pix = pixCreate(w, h, 32);
    if (!pix) throw Error("内存不够了");
    const int step = alpha ? 4 : 3;
    for (int y = 0; y < h; ++y) {
        l_uint32* line = pixGetData(pix) + y * pixGetWpl(pix);
        const uint8_t* row = data + static_cast<size_t>(y) * stride;
        for (int x = 0; x < w; ++x) {
            const uint8_t* p = row + step * x;
            // JPEG has no transparency: transparent parts lie on white.
            const unsigned a = alpha ? p[3] : 255;
            auto on_white = [a](unsigned c) { return static_cast<l_int32>((c * a + 255 * (255 - a) + 127) / 255); };
            composeRGBPixel(on_white(p[0]), on_white(p[1]), on_white(p[2]), line + x);
        }
    }
    l_uint8* encoded = nullptr;
    size_t size = 0;
    const int rc = pixWriteMemJpeg(&encoded, &size, pix, 90, 0);
    pixDestroy(&pix);
    if (rc != 0 || !encoded) throw Error("内存不够了");
    // A quarter turn shows in the size; the file's own rotation is what the decoder applied.
    const bool turned = w != h && w == heif_image_handle_get_ispe_height(handle.get()) &&
                        h == heif_image_handle_get_ispe_width(handle.get());
    const std::string jpeg =
        with_metadata(std::string(reinterpret_cast<const char*>(encoded), size), exif_payload(handle.get(), turned),
                      icc_profile(handle.get()));
    std::free(encoded);
    ::remove(out.c_str());
    FILE* f = std::fopen(out.c_str(), "wb");
    if (!f) throw Error(write_error_text(errno));
    const bool written = std::fwrite(jpeg.data(), 1, jpeg.size(), f) == jpeg.size();
    const int write_err = errno;
    if (std::fclose(f) != 0 || !written) throw Error(write_error_text(written ? errno : write_err));
}

} // namespace nv::imaging
