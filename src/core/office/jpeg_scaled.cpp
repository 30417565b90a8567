#include "jpeg_scaled.h"

#include <vector>

#include "jpeg_errors.h"

namespace nv::office {

namespace {

// Filled row by row after the decoder's setjmp, so nothing with a destructor lives across it.
bool read_rows(jpeg_decompress_struct& cinfo, PIX* pix, std::vector<JSAMPLE>& row)
{
    const l_int32 wpl = pixGetWpl(pix);
    l_uint32* data = pixGetData(pix);
    const bool grey = cinfo.output_components == 1;
    JSAMPROW rows[1] = {row.data()};
    // a warning means filler rows follow: the caller refuses the picture anyway, so stop here
    while (cinfo.output_scanline < cinfo.output_height && !reinterpret_cast<JpegErrors*>(cinfo.err)->warned) {
        const JDIMENSION y = cinfo.output_scanline;
        if (jpeg_read_scanlines(&cinfo, rows, 1) != 1) return false;
        l_uint32* line = data + static_cast<std::size_t>(y) * wpl;
        const JSAMPLE* s = row.data();
        if (grey) {
            for (JDIMENSION x = 0; x < cinfo.output_width; ++x) SET_DATA_BYTE(line, x, s[x]);
        } else {
            for (JDIMENSION x = 0; x < cinfo.output_width; ++x, s += 3)
                line[x] = (l_uint32(s[0]) << L_RED_SHIFT) | (l_uint32(s[1]) << L_GREEN_SHIFT) | (l_uint32(s[2]) << L_BLUE_SHIFT);
        }
    }
    return true;
}

} // namespace

PixPtr decode_jpeg_scaled(const unsigned char* data, std::size_t size, int eighths, bool grey)
{
    if (!data || size == 0 || eighths < 1 || eighths > 8) return nullptr;
    // a damaged stream decodes with grey filler and a warning: the general route judges those
    JpegErrors errors;
    jpeg_decompress_struct cinfo{};
    attach_errors(cinfo, errors);
    // changed after setjmp: volatile, so a jump back leaves them as they were set
    PIX* volatile pix = nullptr;
    volatile bool ok = false;
    std::vector<JSAMPLE> row;
    if (setjmp(errors.jump) == 0) {
        jpeg_create_decompress(&cinfo);
        jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
        if (jpeg_read_header(&cinfo, TRUE) == JPEG_HEADER_OK &&
            (cinfo.jpeg_color_space == JCS_GRAYSCALE || cinfo.jpeg_color_space == JCS_YCbCr ||
             cinfo.jpeg_color_space == JCS_RGB)) {
            cinfo.scale_num = static_cast<unsigned>(eighths);
            cinfo.scale_denom = 8;
            cinfo.out_color_space = grey || cinfo.jpeg_color_space == JCS_GRAYSCALE ? JCS_GRAYSCALE : JCS_RGB;
            cinfo.dct_method = JDCT_ISLOW;
            jpeg_start_decompress(&cinfo);
            pix = pixCreate(static_cast<l_int32>(cinfo.output_width), static_cast<l_int32>(cinfo.output_height),
                            cinfo.output_components == 1 ? 8 : 32);
            row.resize(static_cast<std::size_t>(cinfo.output_width) * cinfo.output_components);
            ok = pix && read_rows(cinfo, pix, row) && !errors.warned;
            if (ok) jpeg_finish_decompress(&cinfo);
        }
    }
    jpeg_destroy_decompress(&cinfo);
    PixPtr out(pix);
    if (!ok || errors.warned) return nullptr;
    if (pixGetDepth(out.get()) == 32) pixSetSpp(out.get(), 3);
    return out;
}

} // namespace nv::office
