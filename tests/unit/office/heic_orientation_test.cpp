#include <gtest/gtest.h>
#include <leptonica/allheaders.h>
#include <libheif/heif.h>

#include <cstdlib>

#include "support.h"

namespace nv::office {
namespace {

using nlohmann::json;

// The stored picture: 4 × 3 flat blocks of 16 pixels, every one its own colour, so each of
// the eight transforms gives a different picture.
constexpr int kW = 64, kH = 48, kBlock = 16;
constexpr unsigned kColours[12] = {0xE01E1E, 0x20C040, 0x2040E0, 0xF0E020, 0x808080, 0xE040C0,
                                   0x20E0E0, 0x101010, 0xF0F0F0, 0x904010, 0x60A0F0, 0xA0F060};

unsigned stored_colour(int x, int y) { return kColours[(y / kBlock) * (kW / kBlock) + x / kBlock]; }

// Where the displayed pixel (x, y) comes from in the stored picture, for EXIF orientation o.
void source_of(int o, int x, int y, int& sx, int& sy)
{
    switch (o) {
    case 1: sx = x, sy = y; break;
    case 2: sx = kW - 1 - x, sy = y; break;
    case 3: sx = kW - 1 - x, sy = kH - 1 - y; break;
    case 4: sx = x, sy = kH - 1 - y; break;
    case 5: sx = y, sy = x; break;
    case 6: sx = y, sy = kH - 1 - x; break;
    case 7: sx = kW - 1 - y, sy = kH - 1 - x; break;
    default: sx = kW - 1 - y, sy = x; break;
    }
}

// EXIF as a phone writes it beside the transform: a little-endian TIFF with the orientation.
std::string exif_with_orientation(int o)
{
    std::string t("II*\0\x08\0\0\0", 8);
    t += std::string("\x01\0", 2);                                        // one entry
    t += std::string("\x12\x01\x03\0\x01\0\0\0", 8);                      // 274, SHORT, count 1
    t += static_cast<char>(o), t += std::string("\0\0\0", 3);             // value
    t += std::string("\0\0\0\0", 4);                                      // no next IFD
    return t;
}

// A HEIC stored as phones store it: the pixels as the sensor saw them, an irot/imir transform
// and the matching EXIF orientation.
void make_turned_heic(const std::string& path, int o)
{
    heif_context* ctx = heif_context_alloc();
    heif_encoder* enc = nullptr;
    ASSERT_EQ(heif_context_get_encoder_for_format(ctx, heif_compression_HEVC, &enc).code, heif_error_Ok);
    heif_encoder_set_lossy_quality(enc, 95);
    heif_image* img = nullptr;
    heif_image_create(kW, kH, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &img);
    heif_image_add_plane(img, heif_channel_interleaved, kW, kH, 8);
    int stride = 0;
    uint8_t* p = heif_image_get_plane(img, heif_channel_interleaved, &stride);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const unsigned c = stored_colour(x, y);
            uint8_t* px = p + y * stride + 3 * x;
            px[0] = static_cast<uint8_t>(c >> 16), px[1] = static_cast<uint8_t>(c >> 8), px[2] = static_cast<uint8_t>(c);
        }
    heif_encoding_options* options = heif_encoding_options_alloc();
    options->image_orientation = static_cast<heif_orientation>(o);
    heif_image_handle* handle = nullptr;
    ASSERT_EQ(heif_context_encode_image(ctx, img, enc, options, &handle).code, heif_error_Ok);
    const std::string exif = exif_with_orientation(o);
    ASSERT_EQ(heif_context_add_exif_metadata(ctx, handle, exif.data(), static_cast<int>(exif.size())).code, heif_error_Ok);
    ASSERT_EQ(heif_context_write_to_file(ctx, path.c_str()).code, heif_error_Ok);
    heif_encoding_options_free(options);
    heif_image_handle_release(handle);
    heif_image_release(img);
    heif_encoder_release(enc);
    heif_context_free(ctx);
}

class HeicOrientation : public testing::TestWithParam<int> {};

// Every transform comes out as displayed, with orientation 1, so no viewer turns it again.
TEST_P(HeicOrientation, JpegIsUprightAndSaysSo)
{
    const int o = GetParam();
    test::TempDir dir;
    make_turned_heic(dir / "photo.heic", o);
    json r = test::office("heic", {dir / "photo.heic"}, "", "", Env{NV_BIN_DIR});
    ASSERT_EQ(r["done"], json::array({dir / "photo.jpg"})) << r.dump();
    PIX* jpg = pixRead((dir / "photo.jpg").c_str());
    ASSERT_NE(jpg, nullptr);
    const bool quarter = o >= 5;
    const int dw = quarter ? kH : kW, dh = quarter ? kW : kH;
    ASSERT_EQ(pixGetWidth(jpg), dw);
    ASSERT_EQ(pixGetHeight(jpg), dh);
    // The middle of every displayed block.
    for (int y = kBlock / 2; y < dh; y += kBlock)
        for (int x = kBlock / 2; x < dw; x += kBlock) {
            int sx = 0, sy = 0;
            source_of(o, x, y, sx, sy);
            const unsigned want = stored_colour(sx, sy);
            l_int32 r8, g8, b8;
            pixGetRGBPixel(jpg, x, y, &r8, &g8, &b8);
            const int diff = std::abs(r8 - static_cast<int>(want >> 16)) +
                             std::abs(g8 - static_cast<int>((want >> 8) & 0xFF)) + std::abs(b8 - static_cast<int>(want & 0xFF));
            EXPECT_LE(diff, 30) << "orientation " << o << " at " << x << "," << y;
        }
    pixDestroy(&jpg);
    const auto tag = test::run_cmd({"exiftool", "-n", "-s3", "-Orientation", dir / "photo.jpg"});
    ASSERT_EQ(tag.status, 0);
    EXPECT_EQ(tag.out, "1\n");
}

INSTANTIATE_TEST_SUITE_P(AllEight, HeicOrientation, testing::Range(1, 9));

} // namespace
} // namespace nv::office
