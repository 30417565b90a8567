/*
 * Turns a list of image files into one PDF with one page per image. tool_img2pdf reads each file,
 * lets prepare_images split it into page images, and records any failure per file without stopping
 * the other files. build_images_pdf then writes the catalogue and page tree, then for each image a
 * page, its content stream and its image object, and finally any colour profiles. The PDF is
 * written staged, under a name taken from the first input.
 */
#include "img2pdf.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <leptonica/allheaders.h>

#include "failure.h"
#include "image_meta.h"
#include "names.h"
#include "pdf_bytes.h"
#include "staging.h"
#include "sys_error.h"
#include "text/ascii.h"
#include "tools.h"

namespace nv::office {

namespace {

// Two decimals are enough for sizes in points; W and H go into both the MediaBox and the cm
// matrix.
std::string num(double v)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    return buf;
}

// Component counts other than 1 and 4 fall back to RGB.
std::string base_space(const PdfImage& img)
{
    switch (img.components) {
    case 1: return "/DeviceGray";
    case 4: return "/DeviceCMYK";
    default: return "/DeviceRGB";
    }
}

// The image matrix that maps the unit square onto a W × H page so the picture stands upright.
std::string placement(unsigned orientation, const std::string& W, const std::string& H)
{
    // W and H are the page's sides, already swapped for orientations 5 to 8; each matrix maps the
    // unit square onto the whole page, flipped or turned. Example: orientation 3, a half turn,
    // gives -W 0 0 -H W H.
    switch (orientation) {
    case 2: return "-" + W + " 0 0 " + H + " " + W + " 0";
    case 3: return "-" + W + " 0 0 -" + H + " " + W + " " + H;
    case 4: return W + " 0 0 -" + H + " 0 " + H;
    case 5: return "0 -" + H + " -" + W + " 0 " + W + " " + H;
    case 6: return "0 -" + H + " " + W + " 0 0 " + H;
    case 7: return "0 " + H + " " + W + " 0 0 0";
    case 8: return "0 " + H + " -" + W + " 0 " + W + " 0";
    default: return W + " 0 0 " + H + " 0 0";
    }
}

} // namespace

std::string build_images_pdf(const std::vector<PdfImage>& images)
{
    const size_t n = images.size();
    // Colour profiles follow the pages, numbered after them in the order of their images.
    std::vector<size_t> icc_object(n, 0);
    // Object numbers: 1 is the catalogue, 2 the page tree, then three per image from 3. With two
    // images, pages are 3 and 6, contents 4 and 7, images 5 and 8, and profiles start at 9.
    size_t next = 3 + 3 * n;
    for (size_t i = 0; i < n; ++i)
        if (!images[i].icc.empty()) icc_object[i] = next++;
    // 16-bit samples came with PDF 1.5.
    const bool deep = std::any_of(images.begin(), images.end(), [](const PdfImage& i) { return i.bits > 8; });
    PdfOut pdf(deep ? "1.5" : "1.4");
    pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    for (size_t i = 0; i < n; ++i) kids += (i ? " " : "") + std::to_string(3 + 3 * i) + " 0 R";
    pdf.object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(n) + " >>");
    for (size_t i = 0; i < n; ++i) {
        const PdfImage& img = images[i];
        // The page size in points is the pixel count × 72 ÷ dpi: 1920 pixels at 96 dpi gives
        // 1440.00.
        const double dx = img.dpi_x > 0 ? img.dpi_x : 96, dy = img.dpi_y > 0 ? img.dpi_y : 96;
        std::string W = num(img.width * 72.0 / dx), H = num(img.height * 72.0 / dy);
        // Orientations 5 to 8 turn the picture a quarter turn, so the page takes the stored height
        // as its width.
        if (img.orientation >= 5 && img.orientation <= 8) std::swap(W, H);
        const size_t page = 3 + 3 * i;
        pdf.object(page, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + W + " " + H +
                             "] /Resources << /XObject << /Im0 " + std::to_string(page + 2) +
                             " 0 R >> >> /Contents " + std::to_string(page + 1) + " 0 R >>");
        const std::string content = "q\n" + placement(img.orientation, W, H) + " cm\n/Im0 Do\nQ\n";
        pdf.stream(page + 1, "<< /Length " + std::to_string(content.size()) + " >>", content);
        std::string space = icc_object[i] ? "[/ICCBased " + std::to_string(icc_object[i]) + " 0 R]" : base_space(img);
        // The palette becomes an Indexed space over the base space; its highest index is the byte
        // count ÷ 3 − 1, e.g. 255 for 768 bytes, and the bytes follow in hex.
        if (!img.palette.empty()) {
            const auto* entries = reinterpret_cast<const std::uint8_t*>(img.palette.data());
            space = "[/Indexed " + space + " " + std::to_string(img.palette.size() / 3 - 1) + " <" +
                    text::to_hex(entries, img.palette.size()) + ">]";
        }
        // For inverted CMYK, the Decode array flips all four channels; it is appended after the
        // colour space as a key of its own.
        if (img.components == 4 && img.adobe_inverted) space += " /Decode [1 0 1 0 1 0 1 0]";
        const char* filter = img.filter == PdfImage::Filter::Dct ? "/DCTDecode" : "/FlateDecode";
        std::string parms;
        // Rows that still carry PNG filter bytes need predictor 15; a palette image has one sample
        // per pixel.
        if (img.png_rows)
            parms = " /DecodeParms << /Predictor 15 /Colors " + std::to_string(img.palette.empty() ? img.components : 1) +
                    " /BitsPerComponent " + std::to_string(img.bits) + " /Columns " + std::to_string(img.width) + " >>";
        pdf.stream(page + 2,
                   "<< /Type /XObject /Subtype /Image /Width " + std::to_string(img.width) + " /Height " +
                       std::to_string(img.height) + " /ColorSpace " + space + " /BitsPerComponent " + std::to_string(img.bits) + " /Filter " +
                       filter + parms + " /Length " + std::to_string(img.data.size()) + " >>",
                   img.data);
    }
    for (size_t i = 0; i < n; ++i) {
        if (!icc_object[i]) continue;
        const PdfImage& img = images[i];
        // Profiles are stored deflated, with /N set to the image's component count and its device
        // space as the alternate.
        const std::string packed = deflate(img.icc);
        pdf.stream(icc_object[i],
                   "<< /N " + std::to_string(img.components) + " /Alternate " + base_space(img) +
                       " /Filter /FlateDecode /Length " + std::to_string(packed.size()) + " >>",
                   packed);
    }
    return pdf.finish();
}

void tool_img2pdf(const ToolInput& job, ToolReport& out)
{
    std::vector<PdfImage> images;
    for (std::size_t i = 0; i < job.files.size(); ++i) {
        const std::string& path = job.files[i];
        job.starting(i);
        // A file that fails is reported under its name and left out, and the remaining files still
        // make the PDF.
        try {
            std::string bytes;
            try {
                bytes = read_file(path);
            } catch (const SysError& e) {
                throw Failure(std::string("读不了：") + e.what());
            }
            auto prepared = prepare_images(bytes);
            if (prepared.size() > 1 && sniff_image(bytes) == ImageKind::Gif)
                out.note(bare_name(path), "动图有 " + std::to_string(prepared.size()) + " 帧，每帧放成了一页");
            for (auto& img : prepared) images.push_back(std::move(img));
        } catch (const Failure& e) {
            out.fail(bare_name(path), e.what());
        }
    }
    // No PDF is written when no image was prepared.
    if (images.empty()) return;
    std::string target;
    try {
        target = output_path(job.files.front(), "-合成", "pdf");
        write_file_staged(target, build_images_pdf(images));
        out.done.push_back(target);
    } catch (const Failure& e) {
        out.fail("图片转 PDF", e.what());
    } catch (const SysError& e) {
        // If output_path threw, target is still empty, and the first input's path names the
        // failure.
        out.fail("图片转 PDF", write_failure(e, target.empty() ? job.files.front() : target));
    }
}

} // namespace nv::office
