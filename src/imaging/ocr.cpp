#include <leptonica/allheaders.h>
#include <poppler/cpp/poppler-image.h>
#include <poppler/cpp/poppler-page-renderer.h>
#include <poppler/cpp/poppler-page.h>
#include <tesseract/baseapi.h>
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>

#include "imaging.h"

namespace nv::imaging {

namespace {

struct PixFree {
    void operator()(PIX* p) const { pixDestroy(&p); }
};
using PixPtr = std::unique_ptr<PIX, PixFree>;

// Chinese locales read Chinese and English; everyone else English.
std::string wanted_languages()
{
    const char* names[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    for (const char* n : names) {
        const char* v = std::getenv(n);
        if (v && *v) return strncasecmp(v, "zh", 2) == 0 ? "chi_sim+eng" : "eng";
    }
    return "eng";
}

void start_engine(tesseract::TessBaseAPI& api)
{
    const std::string wanted = wanted_languages();
    // Only what is installed: a missing Chinese pack falls back to English.
    if (api.Init(nullptr, wanted.c_str()) == 0) return;
    if (wanted != "eng" && api.Init(nullptr, "eng") == 0) return;
    throw Error("no OCR engine installed (install the tesseract-ocr-eng language data)");
}

std::string read_pix(tesseract::TessBaseAPI& api, PIX* pix)
{
    api.SetImage(pix);
    std::unique_ptr<char[]> text(api.GetUTF8Text());
    return text ? std::string(text.get()) : std::string();
}

// A page rendered at 216 dpi, grey, straight into leptonica's layout.
PixPtr render_grey(poppler::page_renderer& renderer, poppler::page* page)
{
    poppler::image img = renderer.render_page(page, 216.0, 216.0);
    if (!img.is_valid()) return nullptr;
    const int w = img.width(), h = img.height();
    PixPtr pix(pixCreate(w, h, 8));
    pixSetResolution(pix.get(), 216, 216);
    const char* src = img.const_data();
    const int stride = img.bytes_per_row();
    for (int y = 0; y < h; ++y) {
        l_uint32* line = pixGetData(pix.get()) + y * pixGetWpl(pix.get());
        const auto* row = reinterpret_cast<const unsigned char*>(src + y * stride);
        for (int x = 0; x < w; ++x) SET_DATA_BYTE(line, x, row[x]);
    }
    return pix;
}

bool ends_with_pdf(const std::string& path)
{
    return path.size() >= 4 && strcasecmp(path.c_str() + path.size() - 4, ".pdf") == 0;
}

} // namespace

int recognise(const std::string& in, const std::string& out)
{
    setMsgSeverity(L_SEVERITY_NONE);
    tesseract::TessBaseAPI api;
    start_engine(api);
    // Chinese text would otherwise come out with a space between every two characters.
    api.SetVariable("preserve_interword_spaces", "1");
    api.SetVariable("debug_file", "/dev/null");
    std::string text;
    int images = 0;
    if (ends_with_pdf(in)) {
        // Pages go from the renderer to the recogniser in memory: no temporary files at all.
        auto doc = open_pdf(in, "");
        poppler::page_renderer renderer;
        renderer.set_render_hint(poppler::page_renderer::antialiasing, true);
        renderer.set_render_hint(poppler::page_renderer::text_antialiasing, true);
        renderer.set_image_format(poppler::image::format_gray8);
        for (int i = 0; i < doc->pages(); ++i) {
            std::unique_ptr<poppler::page> page(doc->create_page(i));
            PixPtr pix = page ? render_grey(renderer, page.get()) : nullptr;
            if (!pix) throw Error("page " + std::to_string(i + 1) + " cannot be rendered");
            text += read_pix(api, pix.get()) + "\n";
            ++images;
        }
    } else {
        PixPtr pix(pixRead(in.c_str()));
        if (!pix) throw Error("cannot read the image " + in);
        if (pixGetXRes(pix.get()) < 70) pixSetResolution(pix.get(), 300, 300);
        text += read_pix(api, pix.get()) + "\n";
        images = 1;
    }
    std::ofstream f(out, std::ios::binary | std::ios::trunc);
    f << text;
    f.close();
    if (!f) throw Error("cannot write " + out);
    return images;
}

} // namespace nv::imaging
