#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-image.h>
#include <poppler/cpp/poppler-page-renderer.h>
#include <poppler/cpp/poppler-page.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "imaging.h"

namespace nv::imaging {

std::unique_ptr<poppler::document> open_pdf(const std::string& path, const std::string& password)
{
    poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr);
    std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(path, password, password));
    if (!doc) {
        // poppler answers nothing for a wrong password too: ask it again without one to tell them apart.
        std::unique_ptr<poppler::document> bare(poppler::document::load_from_file(path));
        if (bare && bare->is_locked())
            throw Error(password.empty() ? "这份 PDF 有密码，得先填密码" : "密码不对，解不开");
        throw Error("打不开：不是 PDF，或者文件坏了");
    }
    if (doc->is_locked()) throw Error(password.empty() ? "这份 PDF 有密码，得先填密码" : "密码不对，解不开");
    return doc;
}

int render_to_folder(const std::string& pdf, const std::string& folder, double scale, const std::string& password)
{
    auto doc = open_pdf(pdf, password);
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) throw Error(write_error_text(ec.value()));
    poppler::page_renderer renderer;
    renderer.set_render_hint(poppler::page_renderer::antialiasing, true);
    renderer.set_render_hint(poppler::page_renderer::text_antialiasing, true);
    renderer.set_image_format(poppler::image::format_rgb24);
    const int pages = doc->pages();
    for (int i = 0; i < pages; ++i) {
        announce_page(i + 1, pages);
        std::unique_ptr<poppler::page> page(doc->create_page(i));
        if (!page) throw Error("第 " + std::to_string(i + 1) + " 页读不出来");
        poppler::image img = renderer.render_page(page.get(), 72.0 * scale, 72.0 * scale);
        if (!img.is_valid()) throw Error("第 " + std::to_string(i + 1) + " 页画不出来");
        char name[32];
        std::snprintf(name, sizeof name, "page-%03d.png", i + 1);
        const std::string path = (std::filesystem::path(folder) / name).string();
        // The image writer gives no reason: a full disk is the one a user can act on.
        errno = 0;
        if (!img.save(path, "png")) throw Error(write_error_text(errno ? errno : EIO));
        std::printf("%s\n", path.c_str());
    }
    return pages;
}

} // namespace nv::imaging
