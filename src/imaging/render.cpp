#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-image.h>
#include <poppler/cpp/poppler-page-renderer.h>
#include <poppler/cpp/poppler-page.h>

#include <fcntl.h>
#include <png.h>
#include <unistd.h>
#include <zlib.h>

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

namespace {

struct PngFile {
    png_structp png = nullptr;
    png_infop info = nullptr;
    FILE* file = nullptr;
    ~PngFile()
    {
        png_destroy_write_struct(&png, &info);
        if (file) std::fclose(file);
    }
};

// An RGB page as PNG. Deflate is most of the work of a page image: zlib's default level gives
// nearly the size of its best at a fraction of the time, and rows go straight from the
// renderer's buffer to the encoder.
void write_png(int folder, const std::string& name, const poppler::image& img, double dpi)
{
    // A new file in the folder opened once, never through a link.
    const int fd = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) throw Error(write_error_text(errno));
    PngFile f;
    f.file = ::fdopen(fd, "wb");
    if (!f.file) {
        const int err = errno;
        ::close(fd);
        throw Error(write_error_text(err));
    }
    f.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (f.png) f.info = png_create_info_struct(f.png);
    if (!f.png || !f.info) throw Error("内存不够了");
    errno = 0;
    if (setjmp(png_jmpbuf(f.png))) throw Error(write_error_text(errno ? errno : EIO));
    png_init_io(f.png, f.file);
    png_set_compression_level(f.png, Z_DEFAULT_COMPRESSION);
    png_set_IHDR(f.png, f.info, static_cast<png_uint_32>(img.width()), static_cast<png_uint_32>(img.height()), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    const auto per_metre = static_cast<png_uint_32>(dpi / 0.0254 + 0.5);
    png_set_pHYs(f.png, f.info, per_metre, per_metre, PNG_RESOLUTION_METER);
    png_write_info(f.png, f.info);
    const char* data = img.const_data();
    for (int y = 0; y < img.height(); ++y) {
        auto row = reinterpret_cast<png_const_bytep>(data + static_cast<size_t>(y) * img.bytes_per_row());
        png_write_row(f.png, row);
    }
    png_write_end(f.png, f.info);
    FILE* file = f.file;
    f.file = nullptr;
    // The last bytes reach the disk only here: a full disk shows now.
    if (std::fflush(file) != 0 || std::ferror(file)) {
        const int err = errno;
        std::fclose(file);
        throw Error(write_error_text(err ? err : EIO));
    }
    if (std::fclose(file) != 0) throw Error(write_error_text(errno));
}

} // namespace

int render_to_folder(const std::string& pdf, const std::string& folder, double scale, const std::string& password)
{
    auto doc = open_pdf(pdf, password);
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) throw Error(write_error_text(ec.value()));
    // Every page goes into the folder found here, whatever happens to its path meanwhile.
    struct Dir {
        int fd;
        ~Dir()
        {
            if (fd >= 0) ::close(fd);
        }
    } dir{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (dir.fd < 0) throw Error(write_error_text(errno));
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
        write_png(dir.fd, name, img, 72.0 * scale);
        std::printf("%s\n", path.c_str());
    }
    return pages;
}

} // namespace nv::imaging
