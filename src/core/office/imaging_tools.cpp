#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

#include "byte_order.h"
#include "failure.h"
#include "helper.h"
#include "image_meta.h"
#include "names.h"
#include "ooxml.h"
#include "os/files.h"
#include "package_file.h"
#include "staging.h"
#include "sys_error.h"
#include "text/utf8.h"
#include "tools.h"

namespace nv::office {

namespace {

// Runs one file's work; a Failure becomes the file's entry under its display name.
template <typename Fn>
void each_file(const ToolInput& job, ToolReport& out, Fn&& fn)
{
    for (std::size_t i = 0; i < job.files.size(); ++i) {
        const std::string& path = job.files[i];
        job.starting(i);
        try {
            fn(path);
        } catch (const Failure& e) {
            out.fail(display_name(path), e.what());
        } catch (const SysError& e) {
            // Every output of these tools lies beside its input.
            out.fail(display_name(path), write_failure(e, path));
        }
    }
}

// temp/nookvale-pptx/<stem>-<random>. The shared parent must be our own real folder and the
// work folder is new and private, so nobody else's link or folder can receive the pages or be
// removed afterwards.
std::string make_work_folder(const std::string& temp, const std::string& stem)
{
    const std::string parent = join_path(temp, "nookvale-pptx");
    os::OsError e;
    if (!os::ensure_own_dir(parent, &e)) {
        if (e.code == ENOTDIR || e.code == EPERM) throw Failure("建不了目录：" + parent + " 不是自己的文件夹");
        throw Failure("建不了目录：" + e.text);
    }
    // A long stem is cut so the name stays within the file system's limit.
    auto work = os::make_private_dir_in(parent, stem.substr(0, 100) + "-", &e);
    if (!work) throw Failure("建不了目录：" + e.text);
    return *work;
}

// The first bytes of a file, "" when it cannot be read.
std::string read_head(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::string head(32, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(in ? head.size() : static_cast<size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    return head;
}

} // namespace

void tool_pdf2img(const ToolInput& job, ToolReport& out)
{
    each_file(job, out, [&](const std::string& path) {
        const std::string target = output_folder(path, "_图片");
        // Pages go into a hidden folder beside the target that takes its name only when complete.
        Staged folder(target, Staged::Kind::Folder);
        const auto pages = render_pages(job.env, path, folder.temp(), 2, job.password, job.watch());
        if (pages.empty()) throw Failure("没渲染出任何页面");
        folder.commit();
        out.done.push_back(target);
    });
}

void tool_ocr(const ToolInput& job, ToolReport& out)
{
    each_file(job, out, [&](const std::string& path) {
        const std::string target = output_path(path, "", "txt");
        HelperOutput text_file(target);
        HelperResult r = run_helper(job.env, "ocr", path, text_file.path(), "", job.password, job.watch());
        if (!r.ok) throw Failure(r.text);
        if (!text_file.written()) throw Failure("没写出文字文件");
        std::string text;
        try {
            text = read_file(text_file.path());
        } catch (const SysError&) {
        }
        text_file.commit();
        // Nothing recognised: the empty text file stays, as the user asked for one.
        if (text::trim(text::utf8_lossy(text)).empty()) throw Failure("这张图里没认出字（太糊、或者页面是空白）");
        out.done.push_back(target);
    });
}

void tool_heic(const ToolInput& job, ToolReport& out)
{
    each_file(job, out, [&](const std::string& path) {
        // What the file holds decides, not its name: phones and chat apps hand out JPEGs called
        // .heic. A file whose first bytes say nothing goes by its extension.
        const ImageKind kind = sniff_image(read_head(path));
        const std::string ext = ext_lower(path);
        if (kind == ImageKind::Jpeg || kind == ImageKind::Png ||
            (kind == ImageKind::Unknown && (ext == "jpg" || ext == "jpeg" || ext == "png")))
            throw Failure("本来就是通用格式，不用转");
        const std::string target = output_path(path, "", "jpg");
        HelperOutput jpeg(target);
        HelperResult r = run_helper(job.env, "heic", path, jpeg.path(), "", "", job.watch());
        if (!r.ok) throw Failure(r.text);
        if (!jpeg.written()) throw Failure("没转出文件（这台机器可能没装 HEIF 图像扩展）");
        jpeg.commit();
        out.done.push_back(target);
    });
}

void tool_pdf2pptx(const ToolInput& job, ToolReport& out)
{
    each_file(job, out, [&](const std::string& path) {
        const std::string work = make_work_folder(temp_root(job.env), stem_of(path));
        // The work folder goes in every case, also when a step below throws.
        struct Cleanup {
            std::string dir;
            ~Cleanup() { remove_all_quiet(dir); }
        } cleanup{work};
        const auto files = render_pages(job.env, path, work, 1.5, job.password, job.watch());
        std::vector<PageImage> pages;
        for (const auto& f : files) {
            PageImage page;
            try {
                page.png = read_file(f);
            } catch (const SysError& e) {
                throw Failure(std::string("读不了渲染结果：") + e.what());
            }
            if (page.png.size() < 24 || page.png.compare(1, 3, "PNG") != 0) throw Failure("渲染出来的图不是 PNG");
            page.width = be32(page.png, 16);
            page.height = be32(page.png, 20);
            if (page.width == 0 || page.height == 0) throw Failure("渲染出来的图不是 PNG");
            pages.push_back(std::move(page));
        }
        if (pages.empty()) throw Failure("没有可放的页");
        const std::string target = output_path(path, "", "pptx");
        write_package(target, pptx_entries(pages));
        out.done.push_back(target);
    });
}

} // namespace nv::office
