/*
 * Converts a HEIC file's primary image to a JPEG with libjpeg, loading libheif at run time through
 * a function-pointer table filled once per process. heic_to_jpeg first tries an 8-bit 4:2:0 BT.601
 * full-range YCbCr decode that goes to libjpeg unconverted. Otherwise it decodes interleaved RGB
 * or RGBA and flattens alpha onto white. Both paths feed encode_jpeg one row at a time through a
 * callback that refills a single row buffer. The result gets the EXIF block (orientation reset)
 * and the ICC profile spliced in after SOI or JFIF, and is written to a new file.
 */
#include <libheif/heif.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <csetjmp>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "imaging.h"

namespace nv::imaging {

namespace {

// libheif is opened when a HEIC comes, not linked: loading it starts its decoders (building
// their tables), which every other run of the helper, page images and OCR, would pay for too.
#define NV_HEIF_FUNCTIONS(X) \
    X(heif_context_alloc) \
    X(heif_context_free) \
    X(heif_context_get_primary_image_handle) \
    X(heif_context_read_from_file) \
    X(heif_decode_image) \
    X(heif_image_get_bits_per_pixel) \
    X(heif_image_get_chroma_format) \
    X(heif_image_get_height) \
    X(heif_image_get_nclx_color_profile) \
    X(heif_image_get_plane_readonly) \
    X(heif_image_get_width) \
    X(heif_image_handle_get_chroma_bits_per_pixel) \
    X(heif_image_handle_get_color_profile_type) \
    X(heif_image_handle_get_list_of_metadata_block_IDs) \
    X(heif_image_handle_get_luma_bits_per_pixel) \
    X(heif_image_handle_get_metadata) \
    X(heif_image_handle_get_metadata_size) \
    X(heif_image_handle_get_nclx_color_profile) \
    X(heif_image_handle_get_raw_color_profile) \
    X(heif_image_handle_get_raw_color_profile_size) \
    X(heif_image_handle_has_alpha_channel) \
    X(heif_image_handle_release) \
    X(heif_image_release) \
    X(heif_nclx_color_profile_free)

// Holds one pointer per listed libheif function, each typed from that function's declaration.
// complete is true only when the library opened and every lookup succeeded.
struct HeifApi {
#define NV_HEIF_POINTER(name) decltype(&::name) name = nullptr;
    NV_HEIF_FUNCTIONS(NV_HEIF_POINTER)
#undef NV_HEIF_POINTER
    bool complete = false;
};

#ifdef _WIN32
void* open_heif() { return reinterpret_cast<void*>(::LoadLibraryW(L"heif.dll")); }
void* symbol(void* lib, const char* name)
{
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(lib), name));
}
#else
void* open_heif() { return ::dlopen("libheif.so.1", RTLD_NOW | RTLD_LOCAL); }
void* symbol(void* lib, const char* name) { return ::dlsym(lib, name); }
#endif

const HeifApi& api()
{
    // As a function-local static, the lambda runs once, so a failed load is never retried and
    // every later call throws again.
    static const HeifApi loaded = [] {
        HeifApi a;
        void* lib = open_heif();
        if (!lib) return a;
        // Starts true and is ANDed with each lookup, so one missing symbol leaves the whole table
        // unusable.
        a.complete = true;
#define NV_HEIF_LOOKUP(name) \
    a.name = reinterpret_cast<decltype(&::name)>(symbol(lib, #name)); \
    a.complete = a.complete && a.name != nullptr;
        NV_HEIF_FUNCTIONS(NV_HEIF_LOOKUP)
#undef NV_HEIF_LOOKUP
        return a;
    }();
    // Thrown on every call while the table is incomplete, so code past api() always has every
    // pointer set.
    if (!loaded.complete) throw Error("转不了 HEIC：没装 HEIC 解码库（libheif1）");
    return loaded;
}

// Maps a libheif error code to the user's text; every code not named here reads as a damaged
// image.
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
    // The length field counts its own two bytes, so a 10-byte payload gives 12, written as 0x00
    // 0x0C. Callers keep payloads to 65533 bytes so the length fits in 16 bits.
    const size_t len = payload.size() + 2;
    std::string s{'\xFF', static_cast<char>(marker), static_cast<char>(len >> 8), static_cast<char>(len & 0xFF)};
    return s + payload;
}

// The EXIF block as a JPEG keeps it: the TIFF structure after "Exif\0\0". The decoder has
// already applied the file's rotation and mirroring (a HEIF's own transform is what counts; its
// EXIF orientation only repeats it), so the orientation is set to upright and viewers do not
// turn the pixels again.
std::string exif_payload(heif_image_handle* handle)
{
    heif_item_id id = 0;
    // Only the first Exif block is taken. Having none yields an empty payload, which with_metadata
    // skips.
    if (api().heif_image_handle_get_list_of_metadata_block_IDs(handle, "Exif", &id, 1) < 1) return {};
    const size_t size = api().heif_image_handle_get_metadata_size(handle, id);
    std::string block(size, '\0');
    // A block shorter than 4 bytes cannot hold the offset prefix.
    if (size < 4 || api().heif_image_handle_get_metadata(handle, id, block.data()).code != heif_error_Ok) return {};
    // HEIF puts the offset of the TIFF header in front of the block.
    const unsigned long skip = (static_cast<unsigned char>(block[0]) << 24) | (static_cast<unsigned char>(block[1]) << 16) |
                               (static_cast<unsigned char>(block[2]) << 8) | static_cast<unsigned char>(block[3]);
    // The offset must stay within the bytes after the 4-byte prefix, so a 100-byte block allows
    // skip up to 96. A skip of 96 leaves nothing and fails the size test below.
    if (skip > size - 4) return {};
    std::string tiff = block.substr(4 + skip);
    // 8 bytes are needed: the byte-order mark, the magic number and the first IFD offset.
    if (tiff.size() < 8) return {};
    // "II" means little-endian; anything else is read as big-endian.
    const bool little = tiff.compare(0, 2, "II") == 0;
    auto u16 = [&](size_t at) -> unsigned {
        const auto a = static_cast<unsigned char>(tiff[at]), b = static_cast<unsigned char>(tiff[at + 1]);
        return little ? a | (b << 8) : (a << 8) | b;
    };
    // The first IFD offset is the 32-bit value at bytes 4–7. It is built from two 16-bit halves
    // whose positions swap with the byte order.
    const unsigned long ifd = (static_cast<unsigned long>(u16(little ? 6 : 4)) << 16) | u16(little ? 4 : 6);
    if (ifd + 2 <= tiff.size()) {
        const unsigned count = u16(ifd);
        // Each entry is 12 bytes after the 2-byte count, and the loop stops before any entry that
        // would run past the block.
        for (unsigned i = 0; i < count && ifd + 2 + 12 * (i + 1) <= tiff.size(); ++i) {
            const size_t e = ifd + 2 + 12 * i;
            // Tag 274 is the EXIF orientation, with type 3 (SHORT). Its value sits in the first
            // two bytes of the value field at e+8 and is set to 1 in the file's byte order.
            if (u16(e) == 274 && u16(e + 2) == 3) {
                tiff[e + 8] = static_cast<char>(little ? 1 : 0);
                tiff[e + 9] = static_cast<char>(little ? 0 : 1);
            }
        }
    }
    // Prefixed with the six-byte Exif identifier that an APP1 segment carries.
    return std::string("Exif\0\0", 6) + tiff;
}

std::string icc_profile(heif_image_handle* handle)
{
    const heif_color_profile_type type = api().heif_image_handle_get_color_profile_type(handle);
    // Only raw ICC profiles (prof or rICC) are copied, so an nclx-only colour description yields
    // nothing.
    if (type != heif_color_profile_type_prof && type != heif_color_profile_type_rICC) return {};
    std::string icc(api().heif_image_handle_get_raw_color_profile_size(handle), '\0');
    if (icc.empty() || api().heif_image_handle_get_raw_color_profile(handle, icc.data()).code != heif_error_Ok) return {};
    return icc;
}

// SOI, the JFIF segment when there is one, then the photo's EXIF and colour profile.
std::string with_metadata(const std::string& jpeg, const std::string& exif, const std::string& icc)
{
    size_t at = 2;
    // When an APP0 segment follows SOI, insertion goes after it at 4 plus its length. A length of
    // 16 puts the insertion point at 20: 2 bytes of SOI, 2 of marker, then 16.
    if (jpeg.size() > 6 && static_cast<unsigned char>(jpeg[2]) == 0xFF && static_cast<unsigned char>(jpeg[3]) == 0xE0)
        at = 4 + ((static_cast<unsigned char>(jpeg[4]) << 8) | static_cast<unsigned char>(jpeg[5]));
    std::string extra;
    // EXIF larger than one APP1 segment is dropped, not split.
    if (!exif.empty() && exif.size() <= 65533) extra += segment(0xE1, exif);
    // A profile longer than one segment is split into numbered parts.
    constexpr size_t kPart = 65533 - 14;
    // Each APP2 part spends 14 bytes on the "ICC_PROFILE\0" tag and the sequence and count bytes,
    // leaving 65519 bytes of profile. Rounding up, a 140000-byte profile needs 3 parts.
    const size_t parts = (icc.size() + kPart - 1) / kPart;
    // Sequence number and count are one byte each, so a profile needing more than 255 parts is
    // left out.
    if (!icc.empty() && parts <= 255)
        for (size_t i = 0; i < parts; ++i)
            extra += segment(0xE2, std::string("ICC_PROFILE\0", 12) + static_cast<char>(i + 1) +
                                       static_cast<char>(parts) + icc.substr(i * kPart, kPart));
    return jpeg.substr(0, at) + extra + jpeg.substr(at);
}

// libjpeg's error manager comes first so the cinfo.err pointer can be cast back to the whole
// struct to reach the jump buffer.
struct JpegErrors {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

using RowAt = std::function<const JSAMPLE*(int y)>;

// Rows to JPEG at quality 90 (the usual default, 4:2:0), one row at a time, so the photo is
// never copied whole into a second picture. `space` is RGB or YCbCr (then nothing is converted).
bool encode_jpeg(int w, int h, J_COLOR_SPACE space, const RowAt& row_at, unsigned char** out, unsigned long* size)
{
    jpeg_compress_struct cinfo{};
    JpegErrors errors{};
    cinfo.err = jpeg_std_error(&errors.mgr);
    // libjpeg's default error_exit ends the process; this one jumps back to the setjmp below
    // instead.
    errors.mgr.error_exit = [](j_common_ptr c) { std::longjmp(reinterpret_cast<JpegErrors*>(c->err)->jump, 1); };
    // Reached again through longjmp on any libjpeg error: the compressor is destroyed and false
    // returned, and heic_to_jpeg frees *out.
    if (setjmp(errors.jump)) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, out, size);
    cinfo.image_width = static_cast<JDIMENSION>(w);
    cinfo.image_height = static_cast<JDIMENSION>(h);
    cinfo.input_components = 3;
    cinfo.in_color_space = space;
    jpeg_set_defaults(&cinfo);
    // TRUE forces baseline-compatible quantization tables.
    jpeg_set_quality(&cinfo, 90, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        // row_at may return the same reused buffer each time; libjpeg consumes each row before the
        // next call, so one buffer serves the whole image.
        JSAMPROW line = const_cast<JSAMPROW>(row_at(static_cast<int>(cinfo.next_scanline)));
        jpeg_write_scanlines(&cinfo, &line, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // jpeg_mem_dest allocates the output when *out starts null, so a null here means nothing was
    // produced.
    return *out != nullptr;
}

using Image = std::unique_ptr<heif_image, void (*)(const heif_image*)>;

Image decode(heif_image_handle* handle, heif_colorspace space, heif_chroma chroma)
{
    heif_image* raw = nullptr;
    // The decoder applies the image's rotation and mirroring itself.
    check(api().heif_decode_image(handle, &raw, space, chroma, nullptr));
    // check throws before this if decoding failed, and the image is released with libheif's own
    // function when the Image is destroyed.
    return Image(raw, api().heif_image_release);
}

// JPEG's YCbCr is BT.601 at full range; libheif reads a missing or unspecified matrix that way too.
bool jpeg_compatible(heif_color_profile_nclx* nclx)
{
    // A missing nclx profile counts as compatible, since libheif reads it as BT.601 full range.
    if (!nclx) return true;
    const bool ok = (nclx->matrix_coefficients == heif_matrix_coefficients_unspecified ||
                     nclx->matrix_coefficients == heif_matrix_coefficients_ITU_R_BT_470_6_System_B_G ||
                     nclx->matrix_coefficients == heif_matrix_coefficients_ITU_R_BT_601_6) &&
                    nclx->full_range_flag;
    // The function takes ownership of the profile and frees it before returning.
    api().heif_nclx_color_profile_free(nclx);
    return ok;
}

// An 8-bit photo in BT.601 full range goes to JPEG in its own YCbCr (as the camera stored it),
// saving two colour conversions; anything else (alpha, deeper colour, other matrices) through RGB.
Image decode_ycbcr(heif_image_handle* handle)
{
    Image none(nullptr, api().heif_image_release);
    // Alpha or any depth other than 8 bits rules out the direct YCbCr path; the empty Image sends
    // heic_to_jpeg to RGB.
    if (api().heif_image_handle_has_alpha_channel(handle) || api().heif_image_handle_get_luma_bits_per_pixel(handle) != 8 ||
        api().heif_image_handle_get_chroma_bits_per_pixel(handle) != 8)
        return none;
    heif_color_profile_nclx* nclx = nullptr;
    // The handle's profile is checked before decoding to avoid a wasted decode. If libheif reports
    // no profile, only the decoded image's profile is checked.
    if (api().heif_image_handle_get_nclx_color_profile(handle, &nclx).code == heif_error_Ok && !jpeg_compatible(nclx))
        return none;
    Image img = decode(handle, heif_colorspace_YCbCr, heif_chroma_420);
    // Reset so the second query starts without the pointer jpeg_compatible already freed.
    nclx = nullptr;
    if (api().heif_image_get_nclx_color_profile(img.get(), &nclx).code == heif_error_Ok && !jpeg_compatible(nclx))
        return none;
    // The row callback assumes chroma planes at half width and half height, so any other layout
    // the decoder returns falls back to RGB.
    if (api().heif_image_get_chroma_format(img.get()) != heif_chroma_420) return none;
    for (heif_channel c : {heif_channel_Y, heif_channel_Cb, heif_channel_Cr})
        if (api().heif_image_get_bits_per_pixel(img.get(), c) != 8) return none;
    return img;
}

} // namespace

void heic_to_jpeg(const std::string& in, const std::string& out)
{
    // Context and handle release through libheif's own functions, so every throw below still frees
    // them.
    std::unique_ptr<heif_context, void (*)(heif_context*)> ctx(api().heif_context_alloc(), api().heif_context_free);
    check(api().heif_context_read_from_file(ctx.get(), in.c_str(), nullptr));
    heif_image_handle* raw_handle = nullptr;
    check(api().heif_context_get_primary_image_handle(ctx.get(), &raw_handle));
    std::unique_ptr<heif_image_handle, void (*)(const heif_image_handle*)> handle(raw_handle, api().heif_image_handle_release);
    unsigned char* encoded = nullptr;
    unsigned long size = 0;
    int w = 0, h = 0;
    bool ok = false;
    // An empty Image means the photo did not qualify for direct YCbCr encoding.
    Image ycc = decode_ycbcr(handle.get());
    if (ycc) {
        const Image& img = ycc;
        int ys = 0, cbs = 0, crs = 0;
        const uint8_t* y = api().heif_image_get_plane_readonly(img.get(), heif_channel_Y, &ys);
        const uint8_t* cb = api().heif_image_get_plane_readonly(img.get(), heif_channel_Cb, &cbs);
        const uint8_t* cr = api().heif_image_get_plane_readonly(img.get(), heif_channel_Cr, &crs);
        w = api().heif_image_get_width(img.get(), heif_channel_Y);
        h = api().heif_image_get_height(img.get(), heif_channel_Y);
        if (!y || !cb || !cr || w <= 0 || h <= 0) throw Error(kDamagedImageText);
        std::vector<JSAMPLE> row(static_cast<size_t>(w) * 3);
        ok = encode_jpeg(w, h, JCS_YCbCr, [&](int r) {
            const uint8_t* yr = y + static_cast<size_t>(r) * ys;
            // Chroma is subsampled 2×2, so pixel row r, column x reads chroma (r/2, x/2); row 5,
            // column 7 takes Cb and Cr at row 2, column 3.
            const uint8_t* cbr = cb + static_cast<size_t>(r / 2) * cbs;
            const uint8_t* crr = cr + static_cast<size_t>(r / 2) * crs;
            for (int x = 0; x < w; ++x) {
                // Samples are interleaved Y, Cb, Cr, matching the three input components declared
                // as JCS_YCbCr.
                row[3 * x] = yr[x];
                row[3 * x + 1] = cbr[x / 2];
                row[3 * x + 2] = crr[x / 2];
            }
            return row.data();
        }, &encoded, &size);
    } else {
        const bool alpha = api().heif_image_handle_has_alpha_channel(handle.get());
        Image img = decode(handle.get(), heif_colorspace_RGB, alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
        int stride = 0;
        const uint8_t* data = api().heif_image_get_plane_readonly(img.get(), heif_channel_interleaved, &stride);
        w = api().heif_image_get_width(img.get(), heif_channel_interleaved);
        h = api().heif_image_get_height(img.get(), heif_channel_interleaved);
        if (!data || w <= 0 || h <= 0) throw Error(kDamagedImageText);
        // Without alpha no buffer is needed, because rows are handed straight from libheif's
        // interleaved plane.
        std::vector<JSAMPLE> row(alpha ? static_cast<size_t>(w) * 3 : 0);
        ok = encode_jpeg(w, h, JCS_RGB, [&](int r) -> const JSAMPLE* {
            const uint8_t* src = data + static_cast<size_t>(r) * stride;
            if (!alpha) return src;
            // JPEG has no transparency: transparent parts lie on white.
            for (int x = 0; x < w; ++x) {
                const uint8_t* p = src + 4 * x;
                const unsigned a = p[3];
                for (int c = 0; c < 3; ++c)
                    row[3 * x + c] = static_cast<JSAMPLE>((p[c] * a + 255 * (255 - a) + 127) / 255);
            }
            return row.data();
        }, &encoded, &size);
    }
    // On encoder failure the partial buffer is freed and the failure is reported as lack of
    // memory.
    if (!ok) {
        std::free(encoded);
        throw Error("内存不够了");
    }
    const std::string jpeg =
        with_metadata(std::string(reinterpret_cast<const char*>(encoded), size), exif_payload(handle.get()),
                      icc_profile(handle.get()));
    std::free(encoded);
    // write_new_file refuses an existing path or link, so the output never replaces a file.
    write_new_file(out, jpeg);
}

} // namespace nv::imaging
