/*
 * Reads image metadata from raw file bytes: orientation, resolution and colour profile from JPEG
 * segments, PNG chunks, EXIF blocks and TIFF directories, plus the image kind from leading bytes.
 * TiffReader is a length-checked cursor over one TIFF structure, used by read_exif and tiff_icc;
 * jpeg_meta and png_meta walk their containers and hand any EXIF block to read_exif. Malformed
 * input yields defaults (orientation 1, zero resolution, empty profile) rather than errors.
 * Resolutions pass through sane_dpi, and both are cleared together when either fails.
 */
#include "image_meta.h"

#include <leptonica/allheaders.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>

#include "byte_order.h"

namespace nv::office {

namespace {

// The tags of one image file directory of a TIFF structure (a TIFF file or an EXIF block).
class TiffReader {
public:
    // Only "II*\0" (little-endian) or "MM\0*" (big-endian) headers are accepted; otherwise ok()
    // stays false and every tag query returns its default.
    explicit TiffReader(std::string_view d) : m_d(d)
    {
        if (d.size() < 8) return;
        if (d.substr(0, 4) == std::string_view("II*\0", 4)) m_little = true;
        else if (d.substr(0, 4) != std::string_view("MM\0*", 4)) return;
        m_ifd = u32(4);
        m_ok = true;
    }
    bool ok() const { return m_ok; }
    // Moves to the n-th directory of the chain; false when there are fewer.
    bool seek_page(unsigned n)
    {
        for (unsigned i = 0; i < n && m_ok; ++i) {
            const unsigned long count = has(m_ifd, 2) ? u16(m_ifd) : 0;
            // A directory is a 2-byte count, 12-byte entries, then a 4-byte next offset: count 10
            // at offset 8 puts the next pointer at 8 + 2 + 120 = 130.
            const unsigned long next_at = m_ifd + 2 + count * 12;
            if (!has(next_at, 4)) return false;
            const unsigned long next = u32(next_at);
            // Requiring strictly rising offsets guarantees the walk ends.
            if (next == 0 || next <= m_ifd) return false;  // no loops
            m_ifd = next;
        }
        return m_ok;
    }
    unsigned short_tag(unsigned tag, unsigned fallback) const
    {
        size_t e = entry(tag);
        if (!e) return fallback;
        const unsigned type = u16(e + 2);
        // Type 3 (SHORT) and type 4 (LONG) values sit in the entry's value field at offset 8;
        // other types give the fallback.
        if (type == 3) return u16(e + 8);
        if (type == 4) return static_cast<unsigned>(u32(e + 8));
        return fallback;
    }
    double rational_tag(unsigned tag) const
    {
        size_t e = entry(tag);
        // A type 5 (RATIONAL) value is two LONGs stored elsewhere, found through the value field;
        // a zero denominator gives 0.
        if (!e || u16(e + 2) != 5) return 0;
        const unsigned long at = u32(e + 8);
        if (!has(at, 8)) return 0;
        const unsigned long num = u32(at), den = u32(at + 4);
        return den ? static_cast<double>(num) / den : 0;
    }
    // Bytes of an UNDEFINED or BYTE tag.
    std::string_view bytes_tag(unsigned tag) const
    {
        size_t e = entry(tag);
        if (!e) return {};
        const unsigned type = u16(e + 2);
        if (type != 7 && type != 1) return {};
        const unsigned long n = u32(e + 4);
        // Up to 4 bytes are stored inline in the value field; longer data lies at the offset held
        // there.
        if (n <= 4) return m_d.substr(e + 8, n);
        const unsigned long at = u32(e + 8);
        return has(at, n) ? m_d.substr(at, n) : std::string_view();
    }

private:
    // Written as a subtraction so that at + n cannot overflow.
    bool has(unsigned long at, unsigned long n) const { return at <= m_d.size() && n <= m_d.size() - at; }
    unsigned u16(size_t at) const
    {
        if (!has(at, 2)) return 0;
        const auto* p = reinterpret_cast<const unsigned char*>(m_d.data() + at);
        return m_little ? p[0] | (p[1] << 8) : (p[0] << 8) | p[1];
    }
    unsigned long u32(size_t at) const
    {
        if (!has(at, 4)) return 0;
        // Little-endian bytes 01 00 00 00 give a = 1, b = 0, hence 1.
        const unsigned long a = u16(at), b = u16(at + 2);
        return m_little ? a | (b << 16) : (a << 16) | b;
    }
    size_t entry(unsigned tag) const
    {
        // 0 means "not found"; a real entry starts at least 2 bytes into the data.
        if (!m_ok || !has(m_ifd, 2)) return 0;
        const unsigned count = u16(m_ifd);
        for (unsigned i = 0; i < count; ++i) {
            const size_t e = m_ifd + 2 + 12 * i;
            if (!has(e, 12)) return 0;
            if (u16(e) == tag) return e;
        }
        return 0;
    }

    std::string_view m_d;
    bool m_little = false;
    bool m_ok = false;
    unsigned long m_ifd = 0;
};

// Standard TIFF tags: Orientation, XResolution, YResolution, ResolutionUnit and the ICC profile.
constexpr unsigned kOrientation = 274, kXRes = 282, kYRes = 283, kResUnit = 296, kIcc = 34675;

void read_exif(std::string_view tiff, ImageMeta& meta, bool take_resolution)
{
    TiffReader t(tiff);
    if (!t.ok()) return;
    const unsigned o = t.short_tag(kOrientation, 1);
    // Orientations outside 1 to 8 count as 1.
    meta.orientation = o >= 1 && o <= 8 ? o : 1;
    if (!take_resolution) return;
    const unsigned unit = t.short_tag(kResUnit, 2);
    // Unit 2 is inches and 3 centimetres (118.11 per cm gives 300 dpi); any other unit gives no
    // resolution.
    const double per = unit == 2 ? 1.0 : unit == 3 ? 2.54 : 0.0;
    meta.dpi_x = sane_dpi(t.rational_tag(kXRes) * per);
    meta.dpi_y = sane_dpi(t.rational_tag(kYRes) * per);
    if (!meta.dpi_x || !meta.dpi_y) meta.dpi_x = meta.dpi_y = 0;
}

} // namespace

double sane_dpi(double dpi) { return dpi >= 10 && dpi <= 20000 ? dpi : 0; }

unsigned icc_components(std::string_view icc)
{
    // An ICC profile's colour-space signature sits at offset 16; profiles shorter than 132 bytes
    // are rejected.
    if (icc.size() < 132) return 0;
    const std::string_view space = icc.substr(16, 4);
    if (space == "GRAY") return 1;
    if (space == "RGB ") return 3;
    if (space == "CMYK") return 4;
    return 0;
}

ImageMeta jpeg_meta(std::string_view d)
{
    ImageMeta meta;
    std::string_view exif;
    bool jfif_density = false;
    std::map<unsigned, std::string_view> icc_parts;
    unsigned icc_count = 0;
    // Starts past the 2-byte start-of-image marker.
    size_t q = 2;
    // Segments up to the start of the scan; every length is checked against the data.
    while (q + 4 <= d.size() && static_cast<unsigned char>(d[q]) == 0xFF) {
        const unsigned m = static_cast<unsigned char>(d[q + 1]);
        if (m == 0xFF) {
            ++q;  // fill byte
            continue;
        }
        if (m == 0xDA || m == 0xD9) break;
        const size_t len = be16(d, q + 2);
        if (len < 2 || q + 2 + len > d.size()) break;
        // The length counts its own two bytes, so the body is len - 2 bytes after marker and
        // length.
        const std::string_view body = d.substr(q + 4, len - 2);
        if (m == 0xE0 && body.size() >= 12 && body.substr(0, 5) == std::string_view("JFIF\0", 5)) {
            // JFIF units: 1 is per inch, 2 per centimetre; 0 gives only an aspect ratio and no
            // resolution.
            const unsigned units = static_cast<unsigned char>(body[7]);
            const double per = units == 1 ? 1.0 : units == 2 ? 2.54 : 0.0;
            const double x = sane_dpi(be16(body, 8) * per), y = sane_dpi(be16(body, 10) * per);
            if (x && y) {
                meta.dpi_x = x;
                meta.dpi_y = y;
                jfif_density = true;
            }
        } else if (m == 0xE1 && body.size() > 6 && body.substr(0, 6) == std::string_view("Exif\0\0", 6) && exif.empty()) {
            exif = body.substr(6);
        } else if (m == 0xE2 && body.size() > 14 && body.substr(0, 12) == std::string_view("ICC_PROFILE\0", 12)) {
            const unsigned seq = static_cast<unsigned char>(body[12]);
            // The last count seen wins; a repeated sequence number keeps its first part, because
            // emplace does not replace.
            icc_count = static_cast<unsigned char>(body[13]);
            icc_parts.emplace(seq, body.substr(14));
        }
        q += 2 + len;
    }
    // A valid JFIF density takes precedence over EXIF resolution; EXIF orientation is always read.
    if (!exif.empty()) read_exif(exif, meta, !jfif_density);
    // The profile counts only when every numbered part is there.
    if (icc_count > 0 && icc_parts.size() == icc_count && icc_parts.begin()->first == 1 &&
        icc_parts.rbegin()->first == icc_count)
        for (const auto& [seq, part] : icc_parts) meta.icc.append(part);
    return meta;
}

ImageMeta png_meta(std::string_view d)
{
    ImageMeta meta;
    // Skips the 8-byte signature; each chunk adds 12 bytes of length, type and CRC to its body.
    size_t q = 8;
    while (q + 12 <= d.size()) {
        const unsigned long len = be32(d, q);
        if (len > d.size() - q - 12) break;
        const std::string_view type = d.substr(q + 4, 4);
        const std::string_view body = d.substr(q + 8, len);
        if (type == "iCCP") {
            const size_t nul = body.find('\0');
            // name, NUL, method 0 (zlib), then the compressed profile
            if (nul != std::string_view::npos && nul + 2 < body.size() && body[nul + 1] == 0) {
                size_t n = 0;
                l_uint8* raw = zlibUncompress(reinterpret_cast<const l_uint8*>(body.data() + nul + 2),
                                              body.size() - nul - 2, &n);
                if (raw) {
                    meta.icc.assign(reinterpret_cast<const char*>(raw), n);
                    std::free(raw);
                }
            }
        } else if (type == "eXIf") {
            read_exif(body, meta, false);
        } else if (type == "pHYs" && len == 9 && body[8] == 1) {
            // Pixels per metre, rounded to whole dots per inch as the decoder does.
            meta.dpi_x = sane_dpi(std::floor(be32(body, 0) / 39.37 + 0.5));
            meta.dpi_y = sane_dpi(std::floor(be32(body, 4) / 39.37 + 0.5));
            if (!meta.dpi_x || !meta.dpi_y) meta.dpi_x = meta.dpi_y = 0;
        } else if (type == "IDAT" || type == "IEND") {
            // Metadata after the first image data is ignored.
            break;
        }
        q += 12 + len;
    }
    return meta;
}

std::string tiff_icc(std::string_view tiff, unsigned page)
{
    TiffReader t(tiff);
    // Page 0 is the first directory.
    if (!t.ok() || !t.seek_page(page)) return {};
    return std::string(t.bytes_tag(kIcc));
}

ImageKind sniff_image(std::string_view d)
{
    if (d.size() >= 3 && d.substr(0, 3) == "\xFF\xD8\xFF") return ImageKind::Jpeg;
    if (d.size() >= 8 && d.substr(0, 8) == "\x89PNG\r\n\x1A\n") return ImageKind::Png;
    if (d.size() >= 6 && (d.substr(0, 6) == "GIF87a" || d.substr(0, 6) == "GIF89a")) return ImageKind::Gif;
    // An ISO media file: a box "ftyp" whose major brand (or a compatible one) is HEIF's.
    if (d.size() >= 16 && d.substr(4, 4) == "ftyp") {
        const size_t box = std::min<size_t>(be32(d, 0), d.size());
        // Checks the major brand at 8, skips the minor version at 12, then checks compatible
        // brands in 4-byte steps, within the box size capped by the data.
        for (size_t at = 8; at + 4 <= box; at += at == 8 ? 8 : 4) {
            const std::string_view brand = d.substr(at, 4);
            for (std::string_view heif : {"heic", "heix", "heim", "heis", "hevc", "hevx", "mif1", "msf1", "avif"})
                if (brand == heif) return ImageKind::Heif;
        }
    }
    return ImageKind::Unknown;
}

} // namespace nv::office
