#include "image_codec.h"

#include <leptonica/allheaders.h>

#include <cstdlib>
#include <memory>

#include "failure.h"

namespace nv::office {

namespace {

struct PixFree {
    void operator()(PIX* p) const { pixDestroy(&p); }
};
using PixPtr = std::unique_ptr<PIX, PixFree>;

void quiet_leptonica()
{
    static const bool once = [] {
        setMsgSeverity(L_SEVERITY_NONE);
        return true;
    }();
    (void)once;
}

} // namespace

JpegImage reencode_as_jpeg(const std::string& bytes)
{
    quiet_leptonica();
    const auto* data = reinterpret_cast<const l_uint8*>(bytes.data());
    l_int32 format = IFF_UNKNOWN;
    if (bytes.size() >= 12) findFileFormatBuffer(data, &format);
    if (format == IFF_UNKNOWN) throw Failure("读不出这张图：不认识的图片格式");
    PixPtr pix(pixReadMem(data, bytes.size()));
    if (!pix) throw Failure("读不出这张图：图片数据坏了或不完整");
    PixPtr rgb(pixConvertTo32(pix.get()));
    if (!rgb) throw Failure("转不了这张图");
    // The alpha byte is ignored, not blended: what lies under transparent pixels shows.
    pixSetSpp(rgb.get(), 3);
    const l_int32 w = pixGetWidth(rgb.get()), h = pixGetHeight(rgb.get());
    if (w < 1 || h < 1 || w > 65535 || h > 65535) throw Failure("转不了这张图");
    l_uint8* out = nullptr;
    size_t size = 0;
    if (pixWriteMemJpeg(&out, &size, rgb.get(), 90, 0) != 0 || !out) throw Failure("转不了这张图");
    JpegImage img;
    img.data.assign(reinterpret_cast<const char*>(out), size);
    std::free(out);
    img.width = static_cast<unsigned>(w);
    img.height = static_cast<unsigned>(h);
    img.components = 3;
    return img;
}

} // namespace nv::office
