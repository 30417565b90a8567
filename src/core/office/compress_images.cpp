#include "compress_images.h"

#include <leptonica/allheaders.h>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <cmath>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "image_placement.h"
#include "image_similarity.h"
#include "pix_ptr.h"
#include "jpeg_scaled.h"
#include "scan_pages.h"

namespace nv::office {

namespace {

// Above this a picture holds detail no screen or office printer shows at its placed size.
constexpr double kDownsampleAbove = 200;
constexpr double kTargetPpi = 150;
// Nothing this small is worth the work, and nothing this large is decoded whole.
constexpr long kMinSide = 16;
constexpr double kMaxPixels = 100e6;
constexpr int kLowestQuality = 20;
constexpr int kHighestQuality = 95;

std::string bytes_of(const l_uint8* data, size_t size) { return std::string(reinterpret_cast<const char*>(data), size); }

// Components of a colour space whose samples can be stored again as they are; 0 for any other
// (CMYK, indexed, separations, Lab, named ones).
int components(QPDFObjectHandle cs)
{
    if (cs.isName()) {
        if (cs.getName() == "/DeviceGray") return 1;
        if (cs.getName() == "/DeviceRGB") return 3;
        return 0;
    }
    if (!cs.isArray() || cs.getArrayNItems() < 2 || !cs.getArrayItem(0).isName()) return 0;
    const std::string family = cs.getArrayItem(0).getName();
    if (family == "/CalGray") return 1;
    if (family == "/CalRGB") return 3;
    if (family == "/ICCBased") {
        auto profile = cs.getArrayItem(1);
        if (!profile.isStream()) return 0;
        auto n = profile.getDict().getKey("/N");
        if (!n.isInteger()) return 0;
        const long long v = n.getIntValue();
        return v == 1 || v == 3 ? static_cast<int>(v) : 0;
    }
    return 0;
}

long integer(QPDFObjectHandle o) { return o.isInteger() ? static_cast<long>(o.getIntValue()) : -1; }

bool flag(QPDFObjectHandle dict, const char* key)
{
    auto v = dict.getKey(key);
    return v.isBool() && v.getBoolValue();
}

// The samples as a picture: 1-bit with black set (Leptonica's way), 8-bit grey or 32-bit RGB.
PixPtr picture(const unsigned char* d, long w, long h, int comps, int bpc)
{
    const size_t row = (static_cast<size_t>(w) * comps * bpc + 7) / 8;
    PixPtr pix(pixCreate(w, h, bpc == 1 ? 1 : comps == 1 ? 8 : 32));
    if (!pix) return nullptr;
    const l_int32 wpl = pixGetWpl(pix.get());
    l_uint32* data = pixGetData(pix.get());
    for (long y = 0; y < h; ++y) {
        l_uint32* line = data + y * wpl;
        const unsigned char* src = d + y * row;
        if (bpc == 1) {
            for (size_t i = 0; i < row; ++i) SET_DATA_BYTE(line, i, static_cast<unsigned char>(~src[i]));
        } else if (comps == 1) {
            for (long x = 0; x < w; ++x) SET_DATA_BYTE(line, x, src[x]);
        } else {
            for (long x = 0; x < w; ++x)
                line[x] = (static_cast<l_uint32>(src[3 * x]) << L_RED_SHIFT) |
                          (static_cast<l_uint32>(src[3 * x + 1]) << L_GREEN_SHIFT) |
                          (static_cast<l_uint32>(src[3 * x + 2]) << L_BLUE_SHIFT);
        }
    }
    if (bpc == 1) pixSetPadBits(pix.get(), 0);
    return pix;
}

// Grey or RGB samples that are only full black and full white.
bool only_black_and_white(const unsigned char* d, size_t n, int comps)
{
    for (size_t i = 0; i < n; i += comps) {
        const unsigned char v = d[i];
        if (v != 0 && v != 255) return false;
        for (int c = 1; c < comps; ++c)
            if (d[i + c] != v) return false;
    }
    return true;
}

bool only_grey(const unsigned char* d, size_t n)
{
    for (size_t i = 0; i + 2 < n; i += 3)
        if (d[i] != d[i + 1] || d[i] != d[i + 2]) return false;
    return true;
}

struct Encoded {
    std::string data;
    QPDFObjectHandle filter;  // null for samples the writer deflates
    QPDFObjectHandle parms;
    long width = 0, height = 0;
    int bpc = 8;
    bool grey = false;  // the samples became one grey component
    size_t stored_size = 0;  // what it will take in the file
};

std::optional<Encoded> g4(PIX* bits)
{
    L_COMP_DATA* cid = nullptr;
    if (pixGenerateCIData(bits, L_G4_ENCODE, 0, 0, &cid) != 0 || !cid) return std::nullopt;
    Encoded e;
    e.data = bytes_of(cid->datacomp, cid->nbytescomp);
    e.width = pixGetWidth(bits);
    e.height = pixGetHeight(bits);
    const bool black_is_1 = cid->minisblack != 0;
    l_CIDataDestroy(&cid);
    e.filter = QPDFObjectHandle::newName("/CCITTFaxDecode");
    e.parms = QPDFObjectHandle::newDictionary();
    e.parms.replaceKey("/K", QPDFObjectHandle::newInteger(-1));
    e.parms.replaceKey("/Columns", QPDFObjectHandle::newInteger(e.width));
    e.parms.replaceKey("/Rows", QPDFObjectHandle::newInteger(e.height));
    if (black_is_1) e.parms.replaceKey("/BlackIs1", QPDFObjectHandle::newBool(true));
    e.bpc = 1;
    e.stored_size = e.data.size();
    return e;
}

std::optional<std::string> jpeg_at(PIX* pix, int quality)
{
    l_uint8* data = nullptr;
    size_t size = 0;
    if (pixWriteMemJpeg(&data, &size, pix, quality, 0) != 0 || !data) return std::nullopt;
    std::string out = bytes_of(data, size);
    lept_free(data);
    return out;
}

// The lowest JPEG quality that keeps the picture's structure, or nothing when even the highest
// does not.
std::optional<Encoded> jpeg(PIX* ref)
{
    auto similar = [&](const std::string& data) {
        PixPtr back(pixReadMemJpeg(reinterpret_cast<const l_uint8*>(data.data()), data.size(), 0, 1, nullptr, 0));
        return back && ssim(ref, back.get()) >= kMinSimilarity;
    };
    std::optional<std::string> best;
    // Qualities 5 apart: finer steps cost more rounds than the bytes they save.
    int lo = 0, hi = (kHighestQuality - kLowestQuality) / 5;
    while (lo <= hi) {
        const int step = (lo + hi) / 2, q = kLowestQuality + 5 * step;
        auto data = jpeg_at(ref, q);
        if (!data) return std::nullopt;
        if (similar(*data)) {
            best = std::move(data);
            hi = step - 1;
        } else {
            lo = step + 1;
        }
    }
    if (!best) return std::nullopt;
    Encoded e;
    e.data = std::move(*best);
    e.filter = QPDFObjectHandle::newName("/DCTDecode");
    e.parms = QPDFObjectHandle::newNull();
    e.width = pixGetWidth(ref);
    e.height = pixGetHeight(ref);
    e.stored_size = e.data.size();
    return e;
}

// The picture's samples as they are, for the writer to deflate.
Encoded samples(PIX* pix)
{
    const long w = pixGetWidth(pix), h = pixGetHeight(pix);
    const bool grey = pixGetDepth(pix) == 8;
    std::string raw;
    raw.reserve(static_cast<size_t>(w) * h * (grey ? 1 : 3));
    for (long y = 0; y < h; ++y) {
        const l_uint32* line = pixGetData(pix) + y * pixGetWpl(pix);
        for (long x = 0; x < w; ++x) {
            if (grey) {
                raw.push_back(static_cast<char>(GET_DATA_BYTE(line, x)));
            } else {
                l_int32 r, g, b;
                extractRGBValues(line[x], &r, &g, &b);
                raw.push_back(static_cast<char>(r));
                raw.push_back(static_cast<char>(g));
                raw.push_back(static_cast<char>(b));
            }
        }
    }
    Encoded e;
    size_t packed = 0;
    if (l_uint8* z = zlibCompress(reinterpret_cast<const l_uint8*>(raw.data()), raw.size(), &packed)) lept_free(z);
    e.stored_size = packed ? packed : raw.size();
    e.data = std::move(raw);
    e.filter = QPDFObjectHandle::newNull();
    e.parms = QPDFObjectHandle::newNull();
    e.width = w;
    e.height = h;
    return e;
}

class Recompressor {
public:
    Recompressor(const ImagePlacement& placed, ImageSavings& savings) : m_placed(placed), m_savings(savings) {}

    // Images serving as another's mask keep their exact samples.
    void note_masks(QPDFObjectHandle image)
    {
        auto dict = image.getDict();
        for (const char* key : {"/SMask", "/Mask"}) {
            auto m = dict.getKey(key);
            if (m.isStream() && m.isIndirect()) m_masks.insert(m.getObjGen());
        }
    }

    void consider(QPDFObjectHandle image)
    {
        const QPDFObjGen id = image.getObjGen();
        if (m_masks.count(id) || !m_done.insert(id).second) return;
        ++m_savings.images;
        try {
            if (auto e = better(image)) {
                const size_t before = stored_size(image);
                m_savings.bytes_before += before;
                m_savings.bytes_after += e->stored_size;
                ++m_savings.replaced;
                store(image, std::move(*e));
            }
        } catch (const std::bad_alloc&) {
            throw;
        } catch (const std::exception&) {
            // Data the reader cannot decode stays as it is.
        }
    }

private:
    // Where the resolution on the page is known, how far down the picture may go.
    double scale_for(QPDFObjGen id) const
    {
        if (m_placed.unknown.count(id)) return 1;
        auto it = m_placed.ppi.find(id);
        if (it == m_placed.ppi.end() || it->second <= kDownsampleAbove) return 1;
        return kTargetPpi / it->second;
    }

    static size_t stored_size(QPDFObjectHandle image)
    {
        auto raw = image.getRawStreamData();
        const size_t n = raw->getSize();
        if (!image.getDict().getKey("/Filter").isNull() || n == 0) return n;
        // Stored raw, the writer deflates it anyway.
        size_t packed = 0;
        if (l_uint8* z = zlibCompress(raw->getBuffer(), n, &packed)) lept_free(z);
        return packed ? packed : n;
    }

    std::optional<Encoded> better(QPDFObjectHandle image)
    {
        auto dict = image.getDict();
        const bool stencil = flag(dict, "/ImageMask");
        const long w = integer(dict.getKey("/Width")), h = integer(dict.getKey("/Height"));
        if (w < kMinSide || h < kMinSide || static_cast<double>(w) * h > kMaxPixels) return std::nullopt;
        const int bpc = stencil ? 1 : static_cast<int>(integer(dict.getKey("/BitsPerComponent")));
        const int comps = stencil ? 1 : components(dict.getKey("/ColorSpace"));
        if (comps == 0 || (bpc != 8 && !(bpc == 1 && comps == 1))) return std::nullopt;
        // Colour-key masking names exact sample values; a blend colour ties the mask to these pixels.
        if (dict.getKey("/Mask").isArray()) return std::nullopt;
        if (auto smask = dict.getKey("/SMask"); smask.isStream() && smask.getDict().hasKey("/Matte")) return std::nullopt;
        if (dict.hasKey("/SMaskInData")) return std::nullopt;
        if (!jpeg_holds(image, w, h)) return std::nullopt;

        const size_t before = stored_size(image);
        auto smaller = [&](std::optional<Encoded> e) -> std::optional<Encoded> {
            if (e && e->stored_size < before) return e;
            return std::nullopt;
        };
        const std::optional<double> page_ppi = scan_ppi(image);
        if (page_ppi && bpc == 8)
            if (auto e = scan_from_jpeg(image, comps, *page_ppi)) return smaller(std::move(e));

        auto decoded = image.getStreamData(qpdf_dl_all);
        const size_t row = (static_cast<size_t>(w) * comps * bpc + 7) / 8;
        if (decoded->getSize() < row * static_cast<size_t>(h)) return std::nullopt;
        const unsigned char* d = decoded->getBuffer();


        if (bpc == 1) {
            PixPtr bits = picture(d, w, h, 1, 1);
            return bits ? smaller(g4(bits.get())) : std::nullopt;
        }
        PixPtr pix = picture(d, w, h, comps, 8);
        if (!pix) return std::nullopt;
        // A black-and-white scan stored in grey or colour: G4 keeps every pixel.
        const bool may_be_grey = comps == 1 || dict.getKey("/ColorSpace").isNameAndEquals("/DeviceRGB");
        const bool bitonal = may_be_grey && !dict.hasKey("/Decode") && only_black_and_white(d, row * h, comps);
        // Grey stored as RGB (as many scanners do) is stored as grey.
        const bool grey = !bitonal && comps == 3 && may_be_grey && !dict.hasKey("/Decode") && only_grey(d, row * h);
        decoded.reset();
        if (page_ppi)
            if (auto e = from_scan(encode_scan(pix.get(), *page_ppi))) return smaller(std::move(e));
        if (grey) {
            pix.reset(pixConvertRGBToLuminance(pix.get()));
            if (!pix) return std::nullopt;
        }
        if (bitonal) {
            PixPtr luma(comps == 1 ? pixClone(pix.get()) : pixConvertRGBToLuminance(pix.get()));
            PixPtr bits(luma ? pixThresholdToBinary(luma.get(), 128) : nullptr);
            if (!bits) return std::nullopt;
            auto e = g4(bits.get());
            if (e) e->grey = true;
            return smaller(std::move(e));
        }

        const double scale = scale_for(image.getObjGen());
        PixPtr ref;
        if (scale < 1) {
            ref.reset(pixScaleGeneral(pix.get(), static_cast<l_float32>(scale), static_cast<l_float32>(scale), 0, 0));
            if (!ref || pixGetWidth(ref.get()) < 1 || pixGetHeight(ref.get()) < 1) return std::nullopt;
        } else {
            ref.reset(pixClone(pix.get()));
        }
        pix.reset();
        std::optional<Encoded> best = jpeg(ref.get());
        if (scale < 1 || grey) {
            // Brought down, the picture may still be smallest kept exactly (flat drawings).
            Encoded exact = samples(ref.get());
            if (!best || exact.stored_size < best->stored_size) best = std::move(exact);
        }
        if (best) best->grey = grey;
        return smaller(std::move(best));
    }

    // Where a picture is its page (a scan, a photo of a sheet), the resolution it is drawn at:
    // such a picture is stored for reading it, not for keeping its noise (see encode_scan).
    std::optional<double> scan_ppi(QPDFObjectHandle image) const
    {
        const QPDFObjGen id = image.getObjGen();
        auto dict = image.getDict();
        if (m_placed.unknown.count(id) || dict.hasKey("/Decode") || dict.hasKey("/SMask") || dict.hasKey("/Mask"))
            return std::nullopt;
        auto cover = m_placed.cover.find(id);
        auto ppi = m_placed.ppi.find(id);
        if (cover == m_placed.cover.end() || cover->second < kScanCover || ppi == m_placed.ppi.end()) return std::nullopt;
        return ppi->second;
    }

    static std::optional<Encoded> from_scan(ScanImage scan)
    {
        if (scan.bits) {
            auto e = g4(scan.bits.get());
            if (e) e->grey = true;
            return e;
        }
        if (scan.jpeg.empty()) return std::nullopt;
        Encoded e;
        e.data = std::move(scan.jpeg);
        e.filter = QPDFObjectHandle::newName("/DCTDecode");
        e.parms = QPDFObjectHandle::newNull();
        e.width = scan.width;
        e.height = scan.height;
        e.grey = scan.grey;
        e.stored_size = e.data.size();
        return e;
    }

    // A JPEG carries its own size, and that is what a decoder allocates and fills: a picture whose
    // JPEG is not the size its dictionary gives (and the limits were checked for) is left alone.
    static bool jpeg_holds(QPDFObjectHandle image, long w, long h)
    {
        auto filter = image.getDict().getKey("/Filter");
        const bool chain = filter.isArray() && filter.getArrayNItems() > 1;
        if (filter.isArray() && filter.getArrayNItems() > 0) filter = filter.getArrayItem(filter.getArrayNItems() - 1);
        if (!filter.isNameAndEquals("/DCTDecode")) return true;
        try {
            auto bytes = chain ? image.getStreamData(qpdf_dl_generalized) : image.getRawStreamData();
            l_int32 jw = 0, jh = 0;
            return readHeaderMemJpeg(bytes->getBuffer(), bytes->getSize(), &jw, &jh, nullptr, nullptr, nullptr) == 0 &&
                   jw == w && jh == h;
        } catch (const std::exception&) {
            return false;
        }
    }

    // A scan stored as JPEG is decoded straight at about the size it is going to: the inverse DCT
    // scales by eighths for a fraction of the cost of decoding whole and resampling.
    static std::optional<Encoded> scan_from_jpeg(QPDFObjectHandle image, int comps, double ppi)
    {
        auto dict = image.getDict();
        auto filter = dict.getKey("/Filter");
        if (filter.isArray() && filter.getArrayNItems() == 1) filter = filter.getArrayItem(0);
        if (!filter.isNameAndEquals("/DCTDecode") || dict.hasKey("/DecodeParms")) return std::nullopt;
        auto raw = image.getRawStreamData();
        const l_uint8* data = raw->getBuffer();
        const size_t size = raw->getSize();
        const auto width = integer(dict.getKey("/Width"));
        auto fits = [&](PixPtr pix) {
            if (pix && pixGetDepth(pix.get()) != (comps == 1 ? 8 : 32)) pix.reset();
            return pix;
        };
        // the whole picture in grey, for a sheet that may be black and white
        auto whole_grey = [&] {
            PixPtr pix = decode_jpeg_scaled(data, size, 8, true);
            if (!pix) pix.reset(pixReadMemJpeg(data, size, 0, 1, nullptr, 0));
            return pix;
        };
        int eighths = 8;
        if (ppi > kScanKeepBelow)
            while (eighths > 1 && ppi * (eighths - 1) / 8 >= kScanPpi * 0.95) --eighths;
        PixPtr small = fits(decode_jpeg_scaled(data, size, eighths, false));
        if (!small) {
            // what libjpeg's own scaling does not read: Leptonica's halvings
            int reduction = 1;
            while (reduction < 8 && ppi / (reduction * 2) >= kScanPpi * 0.95) reduction *= 2;
            small = fits(PixPtr(pixReadMemJpeg(data, size, 0, reduction, nullptr, 0)));
        }
        if (!small) return std::nullopt;
        if (pixGetWidth(small.get()) == width) return from_scan(encode_scan(small.get(), ppi));
        return from_scan(encode_scan(small.get(), ppi * pixGetWidth(small.get()) / width, whole_grey, ppi));
    }

    static void store(QPDFObjectHandle image, Encoded e)
    {
        auto dict = image.getDict();
        image.replaceStreamData(e.data, e.filter, e.parms);
        dict.replaceKey("/Width", QPDFObjectHandle::newInteger(e.width));
        dict.replaceKey("/Height", QPDFObjectHandle::newInteger(e.height));
        if (!flag(dict, "/ImageMask")) dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(e.bpc));
        if (e.grey && components(dict.getKey("/ColorSpace")) != 1)
            dict.replaceKey("/ColorSpace", QPDFObjectHandle::newName("/DeviceGray"));
    }

    const ImagePlacement& m_placed;
    ImageSavings& m_savings;
    std::set<QPDFObjGen> m_masks;
    std::set<QPDFObjGen> m_done;
};

} // namespace

ImageSavings compress_images(QPDF& pdf, const std::function<void(std::size_t, std::size_t)>& each_page)
{
    ImageSavings savings;
    const ImagePlacement placed = place_images(pdf);
    Recompressor work(placed, savings);
    for (const auto& images : placed.page_images)
        for (const auto& image : images) work.note_masks(image);
    const std::size_t pages = placed.page_images.size();
    for (std::size_t p = 0; p < pages; ++p) {
        if (each_page) each_page(p + 1, pages);
        for (const auto& image : placed.page_images[p]) work.consider(image);
    }
    return savings;
}

} // namespace nv::office
