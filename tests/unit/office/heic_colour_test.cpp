/*
 * Encodes a 96 × 64 picture of six flat blocks into HEVC HEIC files at two chroma samplings, runs
 * the office heic tool on each, and checks the JPEG it writes. The check is done two ways: against
 * the known block colours, and pixel for pixel against heif-convert's output at quality 90.
 * make_coded_heic writes the photo, the parameterised test reads it back, and
 * INSTANTIATE_TEST_SUITE_P supplies one Coding per run, naming each run after Coding::name.
 */
#include <gtest/gtest.h>
#include <leptonica/allheaders.h>
#include <libheif/heif.h>

#include <cstdlib>

#include "support.h"

namespace nv::office {
namespace {

using nlohmann::json;

struct Colour {
    int r, g, b;
};
// Flat blocks of a 96 × 64 picture, 3 across and 2 down.
constexpr Colour kBlocks[] = {{230, 30, 30}, {32, 192, 64}, {32, 64, 224}, {240, 224, 32}, {128, 128, 128}, {224, 64, 192}};

// name labels the test instance; chroma is handed verbatim to the encoder as its "chroma"
// parameter string.
struct Coding {
    const char* name;
    const char* chroma;
};

// Lets gtest print a Coding by its name when it reports a failing parameter.
std::ostream& operator<<(std::ostream& os, const Coding& c) { return os << c.name; }

// A photo coded with the given chroma sampling, as cameras (4:2:0) and converters (4:4:4) write them.
void make_coded_heic(const std::string& path, const Coding& coding)
{
    const int w = 96, h = 64;
    heif_context* ctx = heif_context_alloc();
    heif_encoder* enc = nullptr;
    ASSERT_EQ(heif_context_get_encoder_for_format(ctx, heif_compression_HEVC, &enc).code, heif_error_Ok);
    heif_encoder_set_lossy_quality(enc, 95);
    heif_encoder_set_parameter_string(enc, "chroma", coding.chroma);
    heif_image* img = nullptr;
    heif_image_create(w, h, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &img);
    heif_image_add_plane(img, heif_channel_interleaved, w, h, 8);
    int stride = 0;
    uint8_t* p = heif_image_get_plane(img, heif_channel_interleaved, &stride);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Blocks are 32 pixels square, indexed row × 3 + column: pixel (50, 40) is in row 1,
            // column 1, so block 4, the grey (128, 128, 128).
            const Colour& c = kBlocks[(y / 32) * 3 + x / 32];
            // Rows are stepped by the stride libheif reports, which may be wider than 3 × w, not
            // by the picture width.
            uint8_t* px = p + y * stride + 3 * x;
            px[0] = static_cast<uint8_t>(c.r), px[1] = static_cast<uint8_t>(c.g), px[2] = static_cast<uint8_t>(c.b);
        }
    heif_image_handle* handle = nullptr;
    ASSERT_EQ(heif_context_encode_image(ctx, img, enc, nullptr, &handle).code, heif_error_Ok);
    ASSERT_EQ(heif_context_write_to_file(ctx, path.c_str()).code, heif_error_Ok);
    heif_image_handle_release(handle);
    heif_image_release(img);
    heif_encoder_release(enc);
    heif_context_free(ctx);
}

class HeicColours : public testing::TestWithParam<Coding> {};

// The JPEG shows the photo's colours, pixel for pixel what heif-convert writes at the same quality.
TEST_P(HeicColours, JpegShowsTheColoursThePhotoWasCodedWith)
{
    test::TempDir dir;
    make_coded_heic(dir / "photo.heic", GetParam());
    json r = test::office("heic", {dir / "photo.heic"}, "", "", Env{NV_BIN_DIR});
    ASSERT_EQ(r["done"], json::array({dir / "photo.jpg"})) << r.dump();
    PIX* jpg = pixRead((dir / "photo.jpg").c_str());
    ASSERT_NE(jpg, nullptr);
    for (int i = 0; i < 6; ++i) {
        l_int32 r8, g8, b8;
        // Probes the centre of each block, 16 pixels in from its edges, away from the block
        // borders; for i = 4 that is (48, 48).
        pixGetRGBPixel(jpg, (i % 3) * 32 + 16, (i / 3) * 32 + 16, &r8, &g8, &b8);
        const Colour& want = kBlocks[i];
        // The tolerance is the summed absolute error over all three channels, 15 levels in all, to
        // allow for lossy coding at quality 95.
        EXPECT_LE(std::abs(r8 - want.r) + std::abs(g8 - want.g) + std::abs(b8 - want.b), 15)
            << "block " << i << ": " << r8 << "," << g8 << "," << b8;
    }
    ASSERT_EQ(test::run_cmd({"heif-convert", "-q", "90", dir / "photo.heic", dir / "peer.jpg"}).status, 0);
    PIX* peer = pixRead((dir / "peer.jpg").c_str());
    ASSERT_NE(peer, nullptr);
    l_int32 same = 0;
    // pixEqual demands identical pixels, so the tool's decode and JPEG settings must come out
    // exactly as heif-convert's at -q 90.
    pixEqual(jpg, peer, &same);
    EXPECT_TRUE(same);
    pixDestroy(&peer);
    pixDestroy(&jpg);
}

INSTANTIATE_TEST_SUITE_P(Codings, HeicColours,
                         testing::Values(Coding{"Chroma420", "420"}, Coding{"Chroma444", "444"}),
                         [](const testing::TestParamInfo<Coding>& info) { return std::string(info.param.name); });

} // namespace
} // namespace nv::office
