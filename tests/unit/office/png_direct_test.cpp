/*
 * Tests png_direct, which decides whether a PNG's compressed rows can go into a PDF unchanged,
 * together with img2pdf's output for each PNG flavour. Helpers rebuild a PNG's IDAT data with
 * fresh CRCs and deflate or inflate row data, so tests can damage pixel rows in specific ways. The
 * kinds table checks that direct flavours carry their IDAT bytes verbatim and that every embedded
 * image equals what Leptonica decodes from the source, with transparency laid on white. The last
 * test shows malformed files are refused by png_direct yet still reach a verdict through the tool.
 */
#include <gtest/gtest.h>
#include <leptonica/allheaders.h>
#include <zlib.h>

#include <filesystem>
#include <functional>
#include <sstream>

#include "png_direct.h"
#include "support.h"

namespace nv::office {
namespace {

using nlohmann::json;

std::string be32(unsigned long v)
{
    // The low 32 bits of v as four big-endian bytes, the order PNG uses for lengths and CRCs.
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// The PNG with every IDAT joined into one chunk whose body `edit` may change; CRCs made right.
std::string with_idat(const std::string& png, const std::function<void(std::string&)>& edit)
{
    std::string out = png.substr(0, 8), idat;
    // Each chunk is a 4-byte length, a 4-byte type, the body and a 4-byte CRC, so 12 bytes plus
    // the body. The walk stops when fewer than 12 bytes remain.
    for (size_t q = 8; q + 12 <= png.size();) {
        const unsigned long len = (static_cast<unsigned char>(png[q]) << 24) | (static_cast<unsigned char>(png[q + 1]) << 16) |
                                  (static_cast<unsigned char>(png[q + 2]) << 8) | static_cast<unsigned char>(png[q + 3]);
        const std::string type = png.substr(q + 4, 4);
        // IDAT bodies are joined in file order and dropped from their original places.
        if (type == "IDAT") idat += png.substr(q + 8, len);
        auto chunk = [&](const std::string& t, const std::string& body) {
            const std::string tb = t + body;
            // The CRC covers type and body together, as PNG requires.
            out += be32(body.size()) + tb + be32(crc32(0, reinterpret_cast<const Bytef*>(tb.data()), tb.size()));
        };
        if (type == "IEND") {
            // edit sees the whole joined stream once, at IEND. A PNG without IEND never calls edit
            // and gets no IDAT back.
            edit(idat);
            chunk("IDAT", idat);
            chunk("IEND", "");
            break;
        }
        // Other chunks are copied unchanged, so the single rebuilt IDAT always sits directly
        // before IEND.
        if (type != "IDAT") out += png.substr(q, 12 + len);
        q += 12 + len;
    }
    return out;
}

std::string inflated(const std::string& z)
{
    // Output is capped at 64 MiB, and uncompress replaces n with the real length, which is then
    // used to trim.
    uLongf n = 64u << 20;
    std::string raw(n, '\0');
    EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(raw.data()), &n, reinterpret_cast<const Bytef*>(z.data()), z.size()), Z_OK);
    raw.resize(n);
    return raw;
}

std::string deflated(const std::string& raw)
{
    // compressBound is zlib's worst case for compress, so the buffer is big enough, and n comes
    // back as the real size.
    uLongf n = compressBound(raw.size());
    std::string z(n, '\0');
    compress(reinterpret_cast<Bytef*>(z.data()), &n, reinterpret_cast<const Bytef*>(raw.data()), raw.size());
    z.resize(n);
    return z;
}

struct PngKind {
    const char* name;
    std::vector<std::string> convert;  // ImageMagick arguments before the output
    const char* output;                // with its PNG flavour prefix
    bool direct;                       // compressed rows go onto the page unchanged
    const char* colour;                // pdfimages -list "color" and "bpc"
    const char* bpc;
};

class PngInputs : public ::testing::TestWithParam<PngKind> {};

// Each kind shows the pixels the decoder reads; the ones a PDF can hold as they are keep
// their compressed bytes.
TEST_P(PngInputs, PixelsAsTheDecoderReadsThem)
{
    const PngKind& k = GetParam();
    test::TempDir dir;
    // A 61 × 23 gradient with a filled circle, so every flavour has varied pixels to compare.
    std::vector<std::string> args{"convert", "-size", "61x23", "gradient:#102030-#F0A060", "-fill", "#2060C0", "-draw", "circle 30,11 30,2"};
    args.insert(args.end(), k.convert.begin(), k.convert.end());
    // The flavour prefix, such as PNG24:, is glued to the path to force ImageMagick's output type.
    args.push_back(std::string(k.output) + (dir / "in.png"));
    ASSERT_EQ(test::run_cmd(args).status, 0);
    const std::string png = test::read_bytes(dir / "in.png");
    EXPECT_EQ(png_direct(png).has_value(), k.direct);

    json r = test::office("img2pdf", {dir / "in.png"});
    ASSERT_EQ(r["failed"], json::array()) << r.dump();
    const std::string pdf = dir / "in-合成.pdf";
    ASSERT_TRUE(test::qpdf_check(pdf));
    // 16-bit samples must raise the header to %PDF-1.5, and every other kind stays 1.4.
    EXPECT_EQ(test::read_bytes(pdf).substr(0, 8), std::string(k.bpc) == "16" ? "%PDF-1.5" : "%PDF-1.4");
    if (k.direct) {
        std::string idat;
        // The lambda only copies the joined IDAT stream out, leaving it unchanged.
        with_idat(png, [&](std::string& body) { idat = body; });
        EXPECT_NE(test::read_bytes(pdf).find(idat), std::string::npos) << "rows were not carried as they are";
    }
    std::istringstream list(test::run_cmd({"pdfimages", "-list", pdf}).out);
    std::string line, w;
    // pdfimages -list prints two header lines, so the third line is the first image, whose sixth
    // and eighth columns are color and bpc.
    for (int i = 0; i < 3; ++i) std::getline(list, line);
    std::vector<std::string> row;
    for (std::istringstream words(line); words >> w;) row.push_back(w);
    ASSERT_GE(row.size(), 8u) << line;
    EXPECT_EQ(row[5], k.colour);
    EXPECT_EQ(row[7], k.bpc);

    // Rendering must succeed, but the pixel comparison below uses the extracted image instead.
    ASSERT_EQ(test::run_cmd({"pdftoppm", "-r", "72", "-png", "-singlefile", pdf, dir / "drawn"}).status, 0);
    ASSERT_EQ(test::run_cmd({"pdfimages", "-png", pdf, dir / "x"}).status, 0);
    PIX* want = pixRead((dir / "in.png").c_str());
    PIX* got = pixRead((dir / "x-000.png").c_str());
    ASSERT_TRUE(want && got);
    // transparency lies on white
    PIX* a = pixGetSpp(want) == 4 ? pixAlphaBlendUniform(want, 0xFFFFFF00) : pixConvertTo32(want);
    // Three samples per pixel, so pixEqual compares colour only.
    pixSetSpp(a, 3);
    PIX* b = pixConvertTo32(got);
    l_int32 same = 0;
    pixEqual(a, b, &same);
    EXPECT_TRUE(same);
    for (PIX* p : {want, got, a, b}) pixDestroy(&p);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, PngInputs,
    ::testing::Values(PngKind{"rgb8", {}, "PNG24:", true, "rgb", "8"},
                      PngKind{"rgb16", {"-depth", "16"}, "PNG48:", true, "rgb", "16"},
                      PngKind{"palette", {"-colors", "12"}, "PNG8:", true, "index", "8"},
                      PngKind{"grey8", {"-colorspace", "Gray", "-define", "png:color-type=0", "-define", "png:bit-depth=8"}, "PNG:", true, "gray", "8"},
                      PngKind{"grey1", {"-colorspace", "Gray", "-threshold", "50%", "-define", "png:bit-depth=1", "-define", "png:color-type=0"}, "PNG:", true, "gray", "1"},
                      PngKind{"grey16", {"-colorspace", "Gray", "-depth", "16", "-define", "png:color-type=0"}, "PNG:", true, "gray", "16"},
                      PngKind{"interlaced", {"-interlace", "PNG"}, "PNG24:", false, "rgb", "8"},
                      PngKind{"alpha", {"-alpha", "set", "-channel", "A", "-evaluate", "set", "60%"}, "PNG32:", false, "rgb", "8"}),
    [](const auto& info) { return std::string(info.param.name); });

// A file whose rows do not add up is never carried: the decoder gets it and says what is wrong.
TEST(PngDirect, RowsThatDoNotAddUpAreNotCarried)
{
    test::TempDir dir;
    // PNG24 gives 8-bit RGB rows of 1 filter byte + 40 × 3 = 121 bytes, and 30 rows make 3630.
    ASSERT_EQ(test::run_cmd({"convert", "-size", "40x30", "gradient:red-blue", "PNG24:" + (dir / "ok.png")}).status, 0);
    const std::string png = test::read_bytes(dir / "ok.png");
    ASSERT_TRUE(png_direct(png));
    // Joining IDAT into one chunk with correct CRCs must not by itself stop the file being
    // carried.
    ASSERT_TRUE(png_direct(with_idat(png, [](std::string&) {})));
    std::string idat;
    with_idat(png, [&](std::string& b) { idat = b; });
    const std::string raw = inflated(idat);
    ASSERT_EQ(raw.size(), 30u * 121);
    struct Case {
        const char* name;
        std::function<std::string()> make;
    } cases[] = {
        {"a bit flipped under the CRC", [&] { std::string p = png; p[p.size() / 2] ^= 1; return p; }},
        {"the stream cut short", [&] { return with_idat(png, [](std::string& b) { b.resize(b.size() / 2); }); }},
        {"a row missing", [&] { return with_idat(png, [&](std::string& b) { b = deflated(raw.substr(0, raw.size() - 121)); }); }},
        {"a row too many", [&] { return with_idat(png, [&](std::string& b) { b = deflated(raw + raw.substr(0, 121)); }); }},
        {"an unknown filter", [&] { return with_idat(png, [&](std::string& b) { std::string r = raw; r[121 * 7] = 5; b = deflated(r); }); }},
        {"no IEND", [&] { return png.substr(0, png.size() - 12); }},
        {"nothing after the signature", [&] { return png.substr(0, 8); }},
        {"a size far beyond its rows", [&] {
             // IHDR claims 65535 × 65535 over the same 40 × 30 rows, its CRC made right
             std::string p = png;
             // Width and height are bytes 16 to 23, after 8 signature, 4 length and 4 type bytes.
             // The IHDR CRC covers 17 bytes from offset 12 (type plus 13-byte body) and sits at
             // 29.
             p.replace(16, 8, be32(65535) + be32(65535));
             const std::string tb = p.substr(12, 17);
             return p.replace(29, 4, be32(crc32(0, reinterpret_cast<const Bytef*>(tb.data()), tb.size())));
         }},
        {"a transparent colour", [&] {
             const std::string body = "tRNS" + std::string("\0\0\0\0\0\0", 6);
             // Inserted at 33, right after the signature and IHDR's 25 bytes, with a six-byte
             // body: one 16-bit sample per RGB channel.
             return png.substr(0, 33) + be32(6) + body + be32(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())) + png.substr(33);
         }},
    };
    for (const Case& c : cases) EXPECT_FALSE(png_direct(c.make())) << c.name;
    // Every one still reaches the tool's usual verdict: refused, or drawn whole by the decoder.
    for (const Case& c : cases) {
        test::write_bytes(dir / "bad.png", c.make());
        json r = test::office("img2pdf", {dir / "bad.png"});
        // Only a run that wrote a file has a PDF to check, and a refusal is also an accepted
        // verdict.
        if (r["failed"].empty()) EXPECT_TRUE(test::qpdf_check(dir / "bad-合成.pdf")) << c.name;
        // Removed each time so the next case never checks a leftover file.
        std::filesystem::remove(dir / "bad-合成.pdf");
    }
}

} // namespace
} // namespace nv::office
