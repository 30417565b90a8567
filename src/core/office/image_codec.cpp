#include "image_codec.h"

#include <leptonica/allheaders.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <jerror.h>
#include <jpeglib.h>

#include "byte_order.h"
#include "failure.h"
#include "gif_frames.h"
#include "image_meta.h"
#include "jpeg_errors.h"
#include "pdf_bytes.h"
#include "pix_ptr.h"
#include "png_direct.h"
#include "tiff_pages.h"

namespace nv::office {

namespace {

void quiet_leptonica()
{
    static const bool once = [] {
        setMsgSeverity(L_SEVERITY_NONE);
        return true;
    }();
    (void)once;
}

// One channel of a bit-field pixel scaled to 0 … 255.
unsigned channel(unsigned long px, unsigned long mask)
{
    if (!mask) return 0;
    unsigned shift = 0;
    while (!((mask >> shift) & 1)) ++shift;
    const unsigned long max = mask >> shift;
    return static_cast<unsigned>((((px & mask) >> shift) * 255 + max / 2) / max);
}

// 16- and 32-bit BMPs with bit fields (and 32-bit plain ones), which the decoder refuses.
// Returns null for every other BMP, which the decoder reads.
PixPtr read_bitfield_bmp(const std::string& d)
{
    if (d.size() < 54) return nullptr;
    const unsigned long pixels_at = le32(d, 10), header = le32(d, 14);
    const long width = static_cast<int32_t>(le32(d, 18));
    const long signed_height = static_cast<int32_t>(le32(d, 22));
    const unsigned bpp = le16(d, 28);
    const unsigned long compression = le32(d, 30);
    if (header < 40 || !(bpp == 32 || bpp == 16)) return nullptr;
    if (!(compression == 3 || compression == 6 || (compression == 0 && bpp == 32))) return nullptr;
    unsigned long mr, mg, mb, ma = 0;
    if (compression == 0) {
        mr = 0xFF0000, mg = 0xFF00, mb = 0xFF;
    } else {
        // The masks follow a 40-byte header, or sit inside a longer one.
        if (d.size() < 14 + 40 + 12) return nullptr;
        mr = le32(d, 54), mg = le32(d, 58), mb = le32(d, 62);
        if ((compression == 6 || header >= 56) && d.size() >= 70) ma = le32(d, 66);
    }
    const long height = signed_height < 0 ? -signed_height : signed_height;
    if (width < 1 || height < 1 || width > 65535 || height > 65535) throw Failure(kDamagedImage);
    const size_t row = ((static_cast<size_t>(width) * bpp + 31) / 32) * 4;
    if (pixels_at > d.size() || row * static_cast<size_t>(height) > d.size() - pixels_at) throw Failure(kDamagedImage);
    PixPtr pix(pixCreate(width, height, 32));
    if (!pix) throw Failure("转不了这张图");
    // An alpha mask that is zero everywhere means the file does not really use it.
    bool any_alpha = false;
    for (long y = 0; y < height && ma; ++y)
        for (long x = 0; x < width; ++x) {
            const size_t at = pixels_at + row * y + x * (bpp / 8);
            if ((bpp == 32 ? le32(d, at) : le16(d, at)) & ma) any_alpha = true;
        }
    if (any_alpha) pixSetSpp(pix.get(), 4);
    for (long y = 0; y < height; ++y) {
        const long out_y = signed_height < 0 ? y : height - 1 - y;
        l_uint32* line = pixGetData(pix.get()) + out_y * pixGetWpl(pix.get());
        for (long x = 0; x < width; ++x) {
            const size_t at = pixels_at + row * y + x * (bpp / 8);
            const unsigned long px = bpp == 32 ? le32(d, at) : le16(d, at);
            const unsigned a = any_alpha ? channel(px, ma) : 255;
            line[x] = (channel(px, mr) << 24) | (channel(px, mg) << 16) | (channel(px, mb) << 8) | a;
        }
    }
    return pix;
}

bool is_grey(PIX* pix)
{
    return pixGetDepth(pix) <= 16 && !pixGetColormap(pix);
}

// Pixels as zlib-compressed grey or RGB rows: nothing of the source's detail is lost.
PdfImage lossless(PixPtr pix, std::string icc)
{
    if (pixGetColormap(pix.get())) pix.reset(pixRemoveColormap(pix.get(), REMOVE_CMAP_BASED_ON_SRC));
    if (!pix) throw Failure("转不了这张图");
    if (pixGetDepth(pix.get()) == 32 && pixGetSpp(pix.get()) == 4) {
        // Transparent parts lie on white paper.
        pix.reset(pixAlphaBlendUniform(pix.get(), 0xFFFFFF00));
        if (!pix) throw Failure("转不了这张图");
        pixSetSpp(pix.get(), 3);
    }
    const bool grey = is_grey(pix.get());
    if (grey && pixGetDepth(pix.get()) != 8) pix.reset(pixConvertTo8(pix.get(), 0));
    if (!grey && pixGetDepth(pix.get()) != 32) pix.reset(pixConvertTo32(pix.get()));
    if (!pix) throw Failure("转不了这张图");
    const l_int32 w = pixGetWidth(pix.get()), h = pixGetHeight(pix.get());
    if (w < 1 || h < 1 || w > 65535 || h > 65535) throw Failure("转不了这张图");
    PdfImage img;
    img.filter = PdfImage::Filter::Flate;
    img.width = static_cast<unsigned>(w);
    img.height = static_cast<unsigned>(h);
    img.components = grey ? 1 : 3;
    img.dpi_x = sane_dpi(pixGetXRes(pix.get()));
    img.dpi_y = sane_dpi(pixGetYRes(pix.get()));
    if (!img.dpi_x || !img.dpi_y) img.dpi_x = img.dpi_y = 0;
    if (icc_components(icc) == img.components) img.icc = std::move(icc);
    std::string raw;
    raw.reserve(static_cast<size_t>(w) * h * img.components);
    for (l_int32 y = 0; y < h; ++y) {
        const l_uint32* line = pixGetData(pix.get()) + y * pixGetWpl(pix.get());
        for (l_int32 x = 0; x < w; ++x) {
            if (grey) {
                raw += static_cast<char>(GET_DATA_BYTE(line, x));
            } else {
                const l_uint32 px = line[x];
                raw += static_cast<char>(px >> 24);
                raw += static_cast<char>((px >> 16) & 0xFF);
                raw += static_cast<char>((px >> 8) & 0xFF);
            }
        }
    }
    img.data = deflate(raw);
    return img;
}

// Whether the JPEG reaches its end-of-image marker through whole segments and scans: a file cut
// short (a copy that stopped, a download that broke) would show a grey or smeared lower part.
bool jpeg_complete(std::string_view d)
{
    const size_t n = d.size();
    size_t q = 2;
    while (q + 1 < n) {
        if (static_cast<unsigned char>(d[q]) != 0xFF) {
            ++q;  // stray bytes between segments, which decoders skip too
            continue;
        }
        const unsigned m = static_cast<unsigned char>(d[q + 1]);
        if (m == 0xD9) return true;
        if (m == 0xFF) {
            ++q;
            continue;
        }
        if ((m >= 0xD0 && m <= 0xD7) || m == 0x01 || m == 0x00) {
            q += 2;
            continue;
        }
        if (q + 3 >= n) return false;
        const unsigned len = be16(d, q + 2);
        if (len < 2 || q + 2 + len > n) return false;
        q += 2 + len;
        if (m != 0xDA) continue;
        // Entropy-coded data runs to the next marker that is not a stuffed byte or a restart.
        while (q + 1 < n) {
            if (static_cast<unsigned char>(d[q]) == 0xFF) {
                const unsigned b = static_cast<unsigned char>(d[q + 1]);
                if (b != 0x00 && b != 0xFF && !(b >= 0xD0 && b <= 0xD7)) break;
            }
            ++q;
        }
    }
    return false;
}

// Whether a JPEG that stops without its end-of-image marker still holds every line: the
// decoder then only warns that the file ended (where the marker should be). A file cut inside
// its picture data makes it warn that data is missing, or fail.
bool jpeg_decodes_whole(std::string_view d)
{
    // the source's "premature end" warning is the missing marker itself; any other is damage
    JpegErrors errors;
    jpeg_decompress_struct cinfo{};
    attach_errors(cinfo, errors);
    bool whole = false;
    std::vector<JSAMPLE> row;
    if (setjmp(errors.jump) == 0) {
        jpeg_create_decompress(&cinfo);
        jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(d.data()), static_cast<unsigned long>(d.size()));
        if (jpeg_read_header(&cinfo, TRUE) == JPEG_HEADER_OK) {
            jpeg_start_decompress(&cinfo);
            row.resize(static_cast<size_t>(cinfo.output_width) * cinfo.output_components);
            JSAMPROW rows[1] = {row.data()};
            while (cinfo.output_scanline < cinfo.output_height && !errors.damaged) jpeg_read_scanlines(&cinfo, rows, 1);
            whole = cinfo.output_scanline == cinfo.output_height && !errors.damaged;
        }
    }
    jpeg_destroy_decompress(&cinfo);
    return whole && !errors.damaged;
}

PdfImage from_jpeg(const std::string& bytes)
{
    ImageMeta meta = jpeg_meta(bytes);
    auto jpeg = scan_jpeg(bytes);
    if (!jpeg) throw Failure("这份 JPEG 读不出尺寸");
    if (!jpeg_complete(jpeg->data)) {
        if (!jpeg_decodes_whole(jpeg->data)) throw Failure(kCutJpeg);
        // Only the end marker is missing: readers want it there.
        jpeg->data += "\xFF\xD9";
    }
    // PDF knows only grey, RGB and CMYK JPEGs.
    if (jpeg->components != 1 && jpeg->components != 3 && jpeg->components != 4) throw Failure("转不了这张图");
    PdfImage img;
    img.filter = PdfImage::Filter::Dct;
    img.data = std::move(jpeg->data);
    img.width = jpeg->width;
    img.height = jpeg->height;
    img.components = jpeg->components;
    img.adobe_inverted = jpeg->adobe_inverted;
    img.orientation = meta.orientation;
    img.dpi_x = meta.dpi_x;
    img.dpi_y = meta.dpi_y;
    if (icc_components(meta.icc) == img.components) img.icc = std::move(meta.icc);
    return img;
}

} // namespace

std::string deflate(std::string_view raw)
{
    size_t n = 0;
    l_uint8* packed = zlibCompress(reinterpret_cast<const l_uint8*>(raw.data()), raw.size(), &n);
    if (!packed) throw Failure("转不了这张图");
    std::string out(reinterpret_cast<const char*>(packed), n);
    std::free(packed);
    return out;
}

std::vector<PdfImage> prepare_images(const std::string& bytes)
{
    quiet_leptonica();
    const auto* data = reinterpret_cast<const l_uint8*>(bytes.data());
    l_int32 format = IFF_UNKNOWN;
    if (bytes.size() >= 12) findFileFormatBuffer(data, &format);
    if (bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xD8 &&
        static_cast<unsigned char>(bytes[2]) == 0xFF)
        format = IFF_JFIF_JPEG;
    std::vector<PdfImage> out;
    switch (format) {
    case IFF_UNKNOWN:
        throw Failure(kDamagedImage);
    case IFF_JFIF_JPEG:
        out.push_back(from_jpeg(bytes));
        return out;
    case IFF_TIFF:
    case IFF_TIFF_PACKBITS:
    case IFF_TIFF_RLE:
    case IFF_TIFF_G3:
    case IFF_TIFF_G4:
    case IFF_TIFF_LZW:
    case IFF_TIFF_ZIP:
    case IFF_TIFF_JPEG: {
        // Tiled pages, 16-bit samples and alpha are read with libtiff; the rest by the decoder,
        // which already turns each page upright by its orientation tag.
        if (auto pages = read_special_tiff(bytes)) return std::move(*pages);
        size_t offset = 0;
        for (unsigned page = 0;; ++page) {
            PixPtr pix(pixReadMemFromMultipageTiff(data, bytes.size(), &offset));
            if (!pix) {
                if (page == 0) throw Failure(kDamagedImage);
                break;
            }
            out.push_back(lossless(std::move(pix), tiff_icc(bytes, page)));
            if (offset == 0) break;
        }
        return out;
    }
    case IFF_BMP:
        if (PixPtr pix = read_bitfield_bmp(bytes)) {
            out.push_back(lossless(std::move(pix), ""));
            return out;
        }
        break;
    case IFF_GIF:
        // An animation is every one of its frames, a page each.
        if (auto frames = gif_frames(bytes); !frames.empty()) {
            for (auto& frame : frames) out.push_back(lossless(std::move(frame), ""));
            return out;
        }
        break;
    case IFF_PNG:
        // Most PNGs' compressed rows go onto the page as they are: no decoding, no deflating.
        if (auto img = png_direct(bytes)) {
            out.push_back(std::move(*img));
            return out;
        }
        break;
    default:
        break;
    }
    PixPtr pix(pixReadMem(data, bytes.size()));
    if (!pix) throw Failure(kDamagedImage);
    ImageMeta meta = format == IFF_PNG ? png_meta(bytes) : ImageMeta{};
    PdfImage img = lossless(std::move(pix), std::move(meta.icc));
    img.orientation = meta.orientation;
    out.push_back(std::move(img));
    return out;
}

} // namespace nv::office
