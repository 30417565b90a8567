/*
 * Tests `decode_jpeg_scaled`, which decodes JPEG bytes at a size of eighths/8 and optionally to
 * 8-bit grey. Each parameterised case encodes a 400 × 300 two-halves picture, decodes it, then
 * checks width, height, depth and the level on the middle row at a quarter and three quarters
 * across. The second test expects an empty result for truncated data, a scale outside 1–8,
 * non-JPEG bytes and a null buffer.
 */
#include <gtest/gtest.h>
#include <leptonica/allheaders.h>

#include <cmath>
#include <string>

#include "jpeg_scaled.h"

namespace nv::office {
namespace {

// A 400 × 300 JPEG: red on the left, a dark blue-grey on the right.
std::string two_halves(bool grey)
{
    PixPtr pix(pixCreate(400, 300, grey ? 8 : 32));
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 400; ++x) {
            if (grey) pixSetPixel(pix.get(), x, y, x < 200 ? 200 : 40);
            else {
                l_uint32 v = 0;
                composeRGBPixel(x < 200 ? 220 : 40, x < 200 ? 30 : 50, x < 200 ? 30 : 90, &v);
                pixSetPixel(pix.get(), x, y, v);
            }
        }
    l_uint8* data = nullptr;
    size_t size = 0;
    // Quality 92, baseline (not progressive).
    pixWriteMemJpeg(&data, &size, pix.get(), 92, 0);
    std::string out(reinterpret_cast<char*>(data), size);
    // The encoder's buffer belongs to Leptonica, so it is freed with lept_free once copied.
    lept_free(data);
    return out;
}

const unsigned char* bytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

struct Case {
    const char* name;
    bool grey_source;
    // The output is the source size times eighths/8, rounded up: 300·1/8 = 37.5 gives 38 and
    // 300·5/8 = 187.5 gives 188.
    int eighths;
    // Colour to grey gives 0.299·220 + 0.587·30 + 0.114·30 ≈ 87 on the red half.
    bool grey_out;
    int w, h, depth;
    int left, right;  // the red channel (or grey level) well inside each half
};

class Scaled : public ::testing::TestWithParam<Case> {};

TEST_P(Scaled, DecodesAtItsSizeWithItsColours)
{
    const Case& c = GetParam();
    const std::string jpeg = two_halves(c.grey_source);
    PixPtr pix = decode_jpeg_scaled(bytes(jpeg), jpeg.size(), c.eighths, c.grey_out);
    ASSERT_TRUE(pix);
    EXPECT_EQ(pixGetWidth(pix.get()), c.w);
    EXPECT_EQ(pixGetHeight(pix.get()), c.h);
    ASSERT_EQ(pixGetDepth(pix.get()), c.depth);
    auto level = [&](int x) {
        l_uint32 v = 0;
        pixGetPixel(pix.get(), x, c.h / 2, &v);
        // For 32-bit pixels, only the red byte is compared.
        return c.depth == 8 ? static_cast<int>(v) : static_cast<int>(GET_DATA_BYTE(&v, COLOR_RED));
    };
    EXPECT_NEAR(level(c.w / 4), c.left, 8);
    EXPECT_NEAR(level(c.w * 3 / 4), c.right, 8);
}

// grey out of colour is the JPEG's own light channel: 0.299 R + 0.587 G + 0.114 B
INSTANTIATE_TEST_SUITE_P(Jpeg, Scaled, ::testing::Values(
    Case{"colour_whole", false, 8, false, 400, 300, 32, 220, 40},
    Case{"colour_three_quarters", false, 6, false, 300, 225, 32, 220, 40},
    Case{"colour_half", false, 4, false, 200, 150, 32, 220, 40},
    Case{"colour_eighth", false, 1, false, 50, 38, 32, 220, 40},
    Case{"colour_as_grey", false, 6, true, 300, 225, 8, 87, 51},
    Case{"grey_five_eighths", true, 5, false, 250, 188, 8, 200, 40}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Scaled, RefusesWhatItCannotRead)
{
    const std::string jpeg = two_halves(false);
    // Half the file ends inside the compressed picture data.
    EXPECT_FALSE(decode_jpeg_scaled(bytes(jpeg), jpeg.size() / 2, 4, false)) << "cut in its picture data";
    // 0 and 9 fall outside the accepted scale range of 1 to 8.
    EXPECT_FALSE(decode_jpeg_scaled(bytes(jpeg), jpeg.size(), 0, false));
    EXPECT_FALSE(decode_jpeg_scaled(bytes(jpeg), jpeg.size(), 9, false));
    const std::string junk(1000, '\x55');
    EXPECT_FALSE(decode_jpeg_scaled(bytes(junk), junk.size(), 4, false));
    EXPECT_FALSE(decode_jpeg_scaled(nullptr, 0, 4, false));
}

} // namespace
} // namespace nv::office
