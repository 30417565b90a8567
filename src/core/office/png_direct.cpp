/*
 * Checks whether a PNG can go into a PDF without decoding, taking its zlib data as is and marking
 * it as PNG-filtered rows. png_direct walks the chunks, verifies each CRC and reads the header,
 * palette and data chunks. It rejects interlacing, transparency, alpha, nonzero methods and other
 * depths. rows_sound then inflates the joined data to check the row count and filter bytes. Only
 * then is the image returned, with orientation, resolution and profile from png_meta.
 */
#include "png_direct.h"

#include <zlib.h>

#include <string>

#include "byte_order.h"
#include "image_meta.h"

namespace nv::office {

namespace {

// Inflates the rows without keeping them: the stream must end exactly after height rows of
// 1 + row_bytes, each starting with one of PNG's five filters.
bool rows_sound(std::string_view packed, unsigned long height, size_t row_bytes)
{
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return false;
    // For example, width 10 RGB at 8 bits gives row_bytes 30, so the stride is 31, and height 4
    // wants 124 inflated bytes.
    const unsigned long long stride = row_bytes + 1, want = height * stride;
    unsigned long long seen = 0;
    unsigned char buf[1 << 16];
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    z.avail_in = static_cast<uInt>(packed.size());
    int rc = Z_OK;
    bool ok = true;
    while (ok && rc == Z_OK) {
        z.next_out = buf;
        z.avail_out = sizeof buf;
        rc = inflate(&z, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END) ok = false;
        const size_t got = sizeof buf - z.avail_out;
        // The filter bytes of the rows that fall inside this piece.
        for (unsigned long long at = (seen + stride - 1) / stride * stride; ok && at < seen + got; at += stride)
            if (at >= want || buf[at - seen] > 4) ok = false;
        seen += got;
        if (seen > want) ok = false;
    }
    inflateEnd(&z);
    // Passes only when the stream ended and the inflated size is exactly want. A short or overlong
    // stream fails.
    return ok && rc == Z_STREAM_END && seen == want;
}

} // namespace

std::optional<PdfImage> png_direct(std::string_view d)
{
    static constexpr std::string_view kSignature("\x89PNG\r\n\x1a\n", 8);
    // Eight signature bytes plus 25 for the IHDR chunk: 4 length, 4 type, 13 data and 4 CRC.
    if (d.size() < 8 + 25 || d.substr(0, 8) != kSignature) return std::nullopt;
    PdfImage img;
    unsigned long width = 0, height = 0;
    unsigned depth = 0, colour = 0;
    std::string packed;
    bool header = false, ended = false;
    for (size_t q = 8; q + 12 <= d.size() && !ended;) {
        const unsigned long len = be32(d, q);
        // Compares against what remains after the 12 bytes of length, type and CRC. This form
        // cannot overflow the way q + 12 + len could.
        if (len > d.size() - q - 12) return std::nullopt;
        const std::string_view type = d.substr(q + 4, 4), body = d.substr(q + 8, len);
        // The CRC covers the chunk type and data, not the length.
        const auto crc = crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(d.data() + q + 4), static_cast<uInt>(len + 4));
        if (crc != be32(d, q + 8 + len)) return std::nullopt;
        if (!header) {
            // The first chunk must be IHDR with its fixed 13-byte body.
            if (type != "IHDR" || len != 13) return std::nullopt;
            width = be32(body, 0), height = be32(body, 4);
            depth = static_cast<unsigned char>(body[8]), colour = static_cast<unsigned char>(body[9]);
            const bool interlaced = body[12] != 0, plain = body[10] == 0 && body[11] == 0;
            // Colour types with alpha must be laid on white first; 16-bit palettes do not exist.
            const bool depth_ok = colour == 0   ? (depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16)
                                  : colour == 2 ? (depth == 8 || depth == 16)
                                  : colour == 3 ? (depth == 1 || depth == 2 || depth == 4 || depth == 8)
                                                : false;
            if (interlaced || !plain || !depth_ok || width < 1 || height < 1 || width > 65535 || height > 65535)
                return std::nullopt;
            header = true;
        } else if (type == "PLTE") {
            // A palette holds whole RGB triples, at most 2^depth of them; depth 4 allows 16
            // entries.
            if (len % 3 || len == 0 || len / 3 > (1u << depth)) return std::nullopt;
            img.palette.assign(body);
        } else if (type == "tRNS") {
            return std::nullopt;  // a transparent colour: the decoder lays it on white
        } else if (type == "IDAT") {
            packed.append(body);
        } else if (type == "IEND") {
            ended = true;
        }
        q += 12 + len;
    }
    // The data must end with IEND, and a palette must be present exactly when the colour type is
    // 3. A palette in an RGB file is therefore refused too.
    if (!ended || packed.empty() || (colour == 3) != !img.palette.empty()) return std::nullopt;
    const unsigned samples = colour == 2 ? 3 : 1;
    // For example, width 100 with a 1-bit palette gives (100·1·1 + 7) / 8 = 13 bytes a row.
    const size_t row_bytes = (static_cast<size_t>(width) * samples * depth + 7) / 8;
    if (!rows_sound(packed, height, row_bytes)) return std::nullopt;

    ImageMeta meta = png_meta(d);
    img.filter = PdfImage::Filter::Flate;
    img.png_rows = true;
    img.data = std::move(packed);
    img.width = width;
    img.height = height;
    img.bits = depth;
    // A palette's entries are RGB: its profile is the RGB one.
    img.components = colour == 0 ? 1 : 3;
    img.orientation = meta.orientation;
    img.dpi_x = meta.dpi_x;
    img.dpi_y = meta.dpi_y;
    // The embedded profile is kept only when its component count matches the image's. Otherwise no
    // profile is attached.
    if (icc_components(meta.icc) == img.components) img.icc = std::move(meta.icc);
    return img;
}

} // namespace nv::office
