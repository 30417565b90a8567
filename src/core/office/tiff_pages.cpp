/*
 * Reads a TIFF held in memory with libtiff and turns each page into a PdfImage, but only when some
 * page is tiled, has 16-bit samples or has extra samples. Memory and the mem_* callbacks feed
 * libtiff from the byte string, and layout_of gathers each directory's tags into a Layout.
 * read_special_tiff first scans the directories for a special page, then rewinds and converts
 * every page. A page goes through sixteen_bit_page, which keeps 16 bits, or through rgba_page,
 * which lays it on white. Resolution and a matching ICC profile are then attached.
 */
#include "tiff_pages.h"

#include <leptonica/allheaders.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "failure.h"
#include "image_meta.h"

namespace nv::office {

namespace {

// The read cursor over the caller's bytes; the string must outlive the TIFF handle.
struct Memory {
    const std::string* bytes;
    toff_t at = 0;
};

tsize_t mem_read(thandle_t h, tdata_t buf, tsize_t size)
{
    auto* m = static_cast<Memory*>(h);
    // Near the end a read returns fewer bytes than asked, and zero once the cursor is past the
    // size.
    const toff_t left = m->at < m->bytes->size() ? m->bytes->size() - m->at : 0;
    const toff_t n = std::min<toff_t>(left, static_cast<toff_t>(size));
    std::memcpy(buf, m->bytes->data() + m->at, n);
    m->at += n;
    return static_cast<tsize_t>(n);
}
// Writes and memory mapping are refused, in line with the "rm" mode, which opens for reading
// without mapping.
tsize_t mem_write(thandle_t, tdata_t, tsize_t) { return 0; }
toff_t mem_seek(thandle_t h, toff_t off, int whence)
{
    auto* m = static_cast<Memory*>(h);
    const toff_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->at : m->bytes->size();
    m->at = base + off;
    return m->at;
}
int mem_close(thandle_t) { return 0; }
toff_t mem_size(thandle_t h) { return static_cast<Memory*>(h)->bytes->size(); }
int mem_map(thandle_t, tdata_t*, toff_t*) { return 0; }
void mem_unmap(thandle_t, tdata_t, toff_t) {}

// Silences libtiff's messages; failures are seen through return values instead.
void quiet(const char*, const char*, va_list) {}

struct TiffClose {
    void operator()(TIFF* t) const { TIFFClose(t); }
};

// Returns 0 when the tag is missing or the unit is neither inch nor centimetre; e.g. 118.11 per
// centimetre times 2.54 gives about 300, which sane_dpi then screens.
double dpi(TIFF* tif, ttag_t tag)
{
    float v = 0;
    uint16_t unit = RESUNIT_INCH;
    if (!TIFFGetField(tif, tag, &v)) return 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
    if (unit == RESUNIT_CENTIMETER) return sane_dpi(v * 2.54);
    if (unit == RESUNIT_INCH) return sane_dpi(v);
    return 0;
}

struct Layout {
    uint32_t w = 0, h = 0;
    uint16_t bits = 8, spp = 1, extra = 0, photometric = PHOTOMETRIC_MINISBLACK, planar = PLANARCONFIG_CONTIG,
             orientation = ORIENTATION_TOPLEFT;
    bool tiled = false;
};

Layout layout_of(TIFF* tif)
{
    Layout l;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &l.w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &l.h);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &l.bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &l.spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &l.planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &l.orientation);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &l.photometric);
    uint16_t* kinds = nullptr;
    // Only the count of extra samples is kept, so any extra sample, alpha or not, makes a page
    // special.
    TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &l.extra, &kinds);
    l.tiled = TIFFIsTiled(tif);
    return l;
}

// 16-bit grey or RGB without alpha, read as it is stored: rows of big-endian samples.
bool sixteen_bit_plain(const Layout& l)
{
    return l.bits == 16 && l.extra == 0 && l.planar == PLANARCONFIG_CONTIG &&
           ((l.photometric == PHOTOMETRIC_MINISBLACK && l.spp == 1) || (l.photometric == PHOTOMETRIC_RGB && l.spp == 3));
}

PdfImage sixteen_bit_page(TIFF* tif, const Layout& l)
{
    const size_t row = static_cast<size_t>(l.w) * l.spp;
    std::vector<uint16_t> px(row * l.h);
    if (l.tiled) {
        uint32_t tw = 0, th = 0;
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
        if (!tw || !th) throw Failure(kDamagedImage);
        std::vector<uint16_t> tile(static_cast<size_t>(tw) * th * l.spp);
        for (uint32_t y = 0; y < l.h; y += th)
            for (uint32_t x = 0; x < l.w; x += tw) {
                // Tiles are read whole and clipped when copied; e.g. a width of 1000 with 256-wide
                // tiles leaves 232 columns from the last one.
                if (TIFFReadTile(tif, tile.data(), x, y, 0, 0) < 0) throw Failure(kDamagedImage);
                for (uint32_t ty = 0; ty < th && y + ty < l.h; ++ty) {
                    const uint32_t cols = std::min(tw, l.w - x);
                    std::memcpy(&px[(y + ty) * row + static_cast<size_t>(x) * l.spp], &tile[ty * tw * l.spp],
                                cols * l.spp * sizeof(uint16_t));
                }
            }
    } else {
        for (uint32_t y = 0; y < l.h; ++y)
            if (TIFFReadScanline(tif, &px[y * row], y, 0) < 0) throw Failure(kDamagedImage);
    }
    // Samples are written high byte first, e.g. 0x1234 becomes 0x12 0x34.
    std::string raw(px.size() * 2, '\0');
    for (size_t i = 0; i < px.size(); ++i) {
        raw[2 * i] = static_cast<char>(px[i] >> 8);
        raw[2 * i + 1] = static_cast<char>(px[i] & 0xFF);
    }
    PdfImage img;
    img.filter = PdfImage::Filter::Flate;
    img.bits = 16;
    img.width = l.w;
    img.height = l.h;
    img.components = l.spp;
    // Samples are kept as stored, so the orientation goes with the image; values outside 1..8 fall
    // back to 1.
    img.orientation = l.orientation >= 1 && l.orientation <= 8 ? l.orientation : 1;
    img.data = deflate(raw);
    return img;
}

// Any other page through libtiff's RGBA reader, which turns it upright and gives colours
// multiplied by their alpha; laid on white that is c + (255 - a).
PdfImage rgba_page(TIFF* tif, const Layout& l)
{
    std::vector<uint32_t> raster(static_cast<size_t>(l.w) * l.h);
    if (!TIFFReadRGBAImageOriented(tif, l.w, l.h, raster.data(), ORIENTATION_TOPLEFT, 0)) throw Failure(kDamagedImage);
    // Grey pages keep one component and take the red channel, which the RGBA reader sets equal to
    // green and blue for grey.
    const bool grey = l.photometric == PHOTOMETRIC_MINISBLACK || l.photometric == PHOTOMETRIC_MINISWHITE;
    PdfImage img;
    img.filter = PdfImage::Filter::Flate;
    img.width = l.w;
    img.height = l.h;
    img.components = grey ? 1 : 3;
    std::string raw;
    raw.reserve(raster.size() * img.components);
    for (uint32_t p : raster) {
        const unsigned a = TIFFGetA(p);
        // Capped at 255; e.g. c = 64 at a = 128 gives 191, and a fully transparent pixel turns
        // white.
        auto on_white = [a](unsigned c) { return static_cast<char>(std::min(255u, c + 255 - a)); };
        if (grey) {
            raw += on_white(TIFFGetR(p));
        } else {
            raw += on_white(TIFFGetR(p));
            raw += on_white(TIFFGetG(p));
            raw += on_white(TIFFGetB(p));
        }
    }
    img.data = deflate(raw);
    return img;
}

} // namespace

std::optional<std::vector<PdfImage>> read_special_tiff(const std::string& bytes)
{
    TIFFSetErrorHandler(quiet);
    TIFFSetWarningHandler(quiet);
    Memory mem{&bytes};
    std::unique_ptr<TIFF, TiffClose> tif(TIFFClientOpen("memory", "rm", &mem, mem_read, mem_write, mem_seek, mem_close,
                                                        mem_size, mem_map, mem_unmap));
    if (!tif) return std::nullopt;
    bool special = false;
    do {
        const Layout l = layout_of(tif.get());
        // One special page takes over the whole file, and the scan stops at the first one.
        special = special || l.tiled || l.bits == 16 || l.extra > 0;
    } while (!special && TIFFReadDirectory(tif.get()));
    if (!special) return std::nullopt;
    std::vector<PdfImage> out;
    unsigned page = 0;
    // The scan moved the current directory, so conversion rewinds to the first page.
    TIFFSetDirectory(tif.get(), 0);
    do {
        const Layout l = layout_of(tif.get());
        if (l.w < 1 || l.h < 1 || l.w > 65535 || l.h > 65535) throw Failure(kDamagedImage);
        PdfImage img = sixteen_bit_plain(l) ? sixteen_bit_page(tif.get(), l) : rgba_page(tif.get(), l);
        img.dpi_x = dpi(tif.get(), TIFFTAG_XRESOLUTION);
        img.dpi_y = dpi(tif.get(), TIFFTAG_YRESOLUTION);
        // When one resolution is missing, the other is dropped too, so both are 0.
        if (!img.dpi_x || !img.dpi_y) img.dpi_x = img.dpi_y = 0;
        std::string icc = tiff_icc(bytes, page);
        // The profile is kept only when its component count matches the image's; e.g. an RGB
        // profile is dropped for a page read as grey.
        if (icc_components(icc) == img.components) img.icc = std::move(icc);
        out.push_back(std::move(img));
        ++page;
    } while (TIFFReadDirectory(tif.get()));
    return out;
}

} // namespace nv::office
