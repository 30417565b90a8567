#include <vector>

#include "failure.h"
#include "image_codec.h"
#include "names.h"
#include "pdf_bytes.h"
#include "staging.h"
#include "sys_error.h"
#include "tools.h"

namespace nv::office {

namespace {

JpegImage prepare(const std::string& path)
{
    std::string bytes;
    try {
        bytes = read_file(path);
    } catch (const SysError& e) {
        throw Failure(std::string("读不了：") + e.what());
    }
    const std::string ext = ext_lower(path);
    if (ext == "jpg" || ext == "jpeg") {
        auto img = scan_jpeg(std::move(bytes));
        if (!img) throw Failure("这份 JPEG 读不出尺寸");
        // PDF knows only grey, RGB and CMYK JPEGs.
        if (img->components != 1 && img->components != 3 && img->components != 4) throw Failure("转不了这张图");
        return std::move(*img);
    }
    return reencode_as_jpeg(bytes);
}

} // namespace

void tool_img2pdf(const Job& job, Outcome& out)
{
    std::vector<JpegImage> images;
    for (std::size_t i = 0; i < job.files.size(); ++i) {
        const std::string& path = job.files[i];
        job.starting(i);
        try {
            images.push_back(prepare(path));
        } catch (const Failure& e) {
            out.fail(bare_name(path), e.what());
        }
    }
    if (images.empty()) return;
    try {
        const std::string target = output_path(job.files.front(), "-合成", "pdf");
        write_file_staged(target, build_image_pdf(images));
        out.done.push_back(target);
    } catch (const Failure& e) {
        out.fail("图片转 PDF", e.what());
    } catch (const SysError& e) {
        out.fail("图片转 PDF", std::string("写不出来：") + e.what());
    }
}

} // namespace nv::office
