#include <leptonica/allheaders.h>
#include <poppler/cpp/poppler-image.h>
#include <poppler/cpp/poppler-page-renderer.h>
#include <poppler/cpp/poppler-page.h>
#include <tesseract/baseapi.h>
#include <tesseract/renderer.h>
#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging.h"
#include "text/utf8.h"

namespace nv::imaging {

namespace {

struct PixFree {
    void operator()(PIX* p) const { pixDestroy(&p); }
};
using PixPtr = std::unique_ptr<PIX, PixFree>;

// Every language the tool ships for that is installed, whatever the user's locale: Chinese
// first, because its model also reads the Latin letters mixed into Chinese text.
void start_engine(tesseract::TessBaseAPI& api)
{
    for (const char* langs : {"chi_sim+eng", "eng", "chi_sim"})
        if (api.Init(nullptr, langs) == 0) return;
    throw Error("没装文字识别的语言包（tesseract-ocr-chi-sim 或 tesseract-ocr-eng）");
}

struct Reading {
    std::string text;
    int confidence = 0;
};

Reading read_pix(tesseract::TessBaseAPI& api, PIX* pix)
{
    api.SetImage(pix);
    std::unique_ptr<char[]> text(api.GetUTF8Text());
    Reading r;
    r.text = text ? std::string(text.get()) : std::string();
    r.confidence = api.MeanTextConf();
    return r;
}

// Mean word confidence from which a reading is taken as it is: clean upright pages read about
// 95, pages upside down below 50, so the orientation detector is asked only about doubtful pages.
constexpr int kSureConfidence = 70;
// Below this, without the detector, the page is more likely turned than merely poor.
constexpr int kLikelyTurnedConfidence = 60;

// Orientation detection, when its data (tesseract-ocr-osd) is installed: a page turned by 90,
// 180 or 270 degrees is read upright. Its model is loaded on the first doubtful page.
class Orienter {
public:
    bool ready()
    {
        if (!m_tried) {
            m_tried = true;
            m_ready = m_api.Init(nullptr, "osd") == 0;
            if (m_ready) {
                m_api.SetPageSegMode(tesseract::PSM_OSD_ONLY);
                m_api.SetVariable("debug_file", "/dev/null");
            }
        }
        return m_ready;
    }
    // Clockwise quarter turns that make the page upright; 0 when unsure or upright.
    int quarter_turns(PIX* pix)
    {
        if (!ready()) return 0;
        m_api.SetImage(pix);
        int deg = 0;
        float conf = 0, script_conf = 0;
        const char* script = nullptr;
        if (!m_api.DetectOrientationScript(&deg, &conf, &script, &script_conf)) return 0;
        return ((360 - deg) % 360) / 90;
    }

private:
    tesseract::TessBaseAPI m_api;
    bool m_tried = false;
    bool m_ready = false;
};

// Reads a page upright. A turn is taken only when the turned page also reads better, so a
// wrong guess of the detector never costs an upright page its text. Without the detector's
// data a doubtful page may be a turned one: that is said rather than returning its garbage.
std::string read_upright(tesseract::TessBaseAPI& api, Orienter& orienter, PIX* pix, int page, int pages)
{
    Reading plain = read_pix(api, pix);
    if (plain.confidence >= kSureConfidence || text::is_blank(plain.text)) return plain.text;
    if (!orienter.ready()) {
        if (plain.confidence >= kLikelyTurnedConfidence) return plain.text;
        const std::string which = pages > 1 ? "第 " + std::to_string(page) + " 页" : "这张图";
        throw Error(which + "认不太出来，可能是横着或倒着的；没装页面方向数据（tesseract-ocr-osd），找不出该怎么转");
    }
    const int turns = orienter.quarter_turns(pix);
    if (turns == 0) return plain.text;
    PixPtr turned(pixRotateOrth(pix, turns));
    if (!turned) return plain.text;
    Reading better = read_pix(api, turned.get());
    return better.confidence > plain.confidence ? better.text : plain.text;
}

// A page rendered grey at `dpi`, straight into leptonica's layout.
PixPtr render_grey(poppler::page_renderer& renderer, poppler::page* page, double dpi = 216.0)
{
    poppler::image img = renderer.render_page(page, dpi, dpi);
    if (!img.is_valid()) return nullptr;
    const int w = img.width(), h = img.height();
    PixPtr pix(pixCreate(w, h, 8));
    if (!pix) return nullptr;
    const auto res = static_cast<l_int32>(dpi + 0.5);
    pixSetResolution(pix.get(), res, res);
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

bool is_tiff(l_int32 format)
{
    return format == IFF_TIFF || format == IFF_TIFF_PACKBITS || format == IFF_TIFF_RLE || format == IFF_TIFF_G3 ||
           format == IFF_TIFF_G4 || format == IFF_TIFF_LZW || format == IFF_TIFF_ZIP || format == IFF_TIFF_JPEG;
}

// Scans without a resolution are read as 300 dpi, which suits most of them.
PixPtr prepared(PIX* raw)
{
    PixPtr pix(raw);
    if (pix && pixGetXRes(pix.get()) < 70) pixSetResolution(pix.get(), 300, 300);
    return pix;
}

// Every picture in an image file: each page of a TIFF, else the one image.
std::vector<PixPtr> read_images(const std::string& in)
{
    l_int32 format = IFF_UNKNOWN;
    std::vector<PixPtr> images;
    if (findFileFormat(in.c_str(), &format) != 0 || format == IFF_UNKNOWN) throw Error(kDamagedImageText);
    if (is_tiff(format)) {
        FILE* f = std::fopen(in.c_str(), "rb");
        l_int32 pages = 0;
        if (f) {
            tiffGetCount(f, &pages);
            std::fclose(f);
        }
        for (l_int32 n = 0; n < pages; ++n) {
            PixPtr pix = prepared(pixReadTiff(in.c_str(), n));
            if (!pix) throw Error(kDamagedImageText);
            images.push_back(std::move(pix));
        }
        if (images.empty()) throw Error(kDamagedImageText);
        return images;
    }
    PixPtr pix = prepared(pixRead(in.c_str()));
    if (!pix) throw Error(kDamagedImageText);
    images.push_back(std::move(pix));
    return images;
}

// The recogniser as both modes use it.
void prepare_engine(tesseract::TessBaseAPI& api)
{
    setMsgSeverity(L_SEVERITY_NONE);
    start_engine(api);
    // The page's own layout, as the command line reads it: columns and blocks in reading order.
    api.SetPageSegMode(tesseract::PSM_AUTO);
    // Chinese text would otherwise come out with a space between every two characters.
    api.SetVariable("preserve_interword_spaces", "1");
    api.SetVariable("debug_file", "/dev/null");
}

void make_grey(poppler::page_renderer& renderer)
{
    renderer.set_render_hint(poppler::page_renderer::antialiasing, true);
    renderer.set_render_hint(poppler::page_renderer::text_antialiasing, true);
    renderer.set_image_format(poppler::image::format_gray8);
}

// Scans are read at 300 dpi; a page larger than A4 at a lower resolution, so that no page costs
// more time or memory than an A4 one.
double layer_dpi(const poppler::page& page)
{
    constexpr double kA4Pixels = 2480.0 * 3508.0;
    const poppler::rectf box = page.page_rect();
    const double inches2 = (box.width() / 72.0) * (box.height() / 72.0);
    if (!(inches2 > 0)) return 300.0;
    return std::clamp(std::sqrt(kA4Pixels / inches2), 36.0, 300.0);
}

// Characters of its own text from which a page counts as holding text: a scanner's stamp or
// page number alone does not.
constexpr size_t kOwnTextChars = 30;

bool has_text(poppler::page& page)
{
    const poppler::byte_array utf8 = page.text().to_utf8();
    size_t letters = 0;
    for (char c : utf8)
        if (c != ' ' && c != '\n' && c != '\r' && c != '\t' && c != '\f' && ++letters >= kOwnTextChars) return true;
    return false;
}

} // namespace

int recognise(const std::string& in, const std::string& out, const std::string& password)
{
    tesseract::TessBaseAPI api;
    prepare_engine(api);
    Orienter orienter;
    std::string text;
    int images = 0;
    if (ends_with_pdf(in)) {
        // Pages go from the renderer to the recogniser in memory: no temporary files at all.
        auto doc = open_pdf(in, password);
        poppler::page_renderer renderer;
        make_grey(renderer);
        const int pages = doc->pages();
        for (int i = 0; i < pages; ++i) {
            announce_page(i + 1, pages);
            std::unique_ptr<poppler::page> page(doc->create_page(i));
            PixPtr pix = page ? render_grey(renderer, page.get()) : nullptr;
            if (!pix) throw Error("第 " + std::to_string(i + 1) + " 页画不出来");
            text += read_upright(api, orienter, pix.get(), i + 1, pages) + "\n";
            ++images;
        }
    } else {
        const auto pixes = read_images(in);
        for (const PixPtr& pix : pixes) {
            announce_page(images + 1, static_cast<int>(pixes.size()));
            text += read_upright(api, orienter, pix.get(), images + 1, static_cast<int>(pixes.size())) + "\n";
            ++images;
        }
    }
    write_new_file(out, text);
    return images;
}

int text_layer(const std::string& pdf, const std::string& out, const std::string& password)
{
    auto doc = open_pdf(pdf, password);
    const int pages = doc->pages();
    if (pages <= 0) throw Error("这份 PDF 没有页");
    tesseract::TessBaseAPI api;
    prepare_engine(api);
    // The renderer names its file itself: base name + ".pdf". It writes only inside the
    // private folder the program made for this output.
    std::string base = out;
    if (base.size() > 4 && strcasecmp(base.c_str() + base.size() - 4, ".pdf") == 0) base.resize(base.size() - 4);
    tesseract::TessPDFRenderer layer(base.c_str(), api.GetDatapath(), true);
    if (!layer.happy() || !layer.BeginDocument("")) throw Error(write_error_text(errno ? errno : EIO));
    poppler::page_renderer renderer;
    make_grey(renderer);
    int with_text = 0, recognised = 0;
    for (int i = 0; i < pages; ++i) {
        announce_page(i + 1, pages);
        std::unique_ptr<poppler::page> page(doc->create_page(i));
        PixPtr pix = page ? render_grey(renderer, page.get(), layer_dpi(*page)) : nullptr;
        if (!pix) throw Error("第 " + std::to_string(i + 1) + " 页画不出来");
        // A page that already holds text (typed, or recognised before) gets an empty layer of
        // its size, so its words are not found twice.
        if (has_text(*page)) {
            ++with_text;
            PixPtr blank(pixCreate(pixGetWidth(pix.get()), pixGetHeight(pix.get()), 1));
            if (!blank) throw Error("内存不够了");
            pixCopyResolution(blank.get(), pix.get());
            pix = std::move(blank);
        }
        // SetImage also makes the page the renderer measures (its size and resolution).
        api.SetImage(pix.get());
        if (api.Recognize(nullptr) != 0 || !layer.AddImage(&api))
            throw Error("第 " + std::to_string(i + 1) + " 页认不出来");
        std::unique_ptr<char[]> text(api.GetUTF8Text());
        if (text && !text::is_blank(text.get())) ++recognised;
    }
    if (!layer.EndDocument() || !layer.happy()) throw Error(write_error_text(errno ? errno : EIO));
    if (with_text == pages) throw Error(kAlreadyText);
    if (recognised == 0) throw Error("这张图里没认出字（太糊、或者页面是空白）");
    return pages;
}

} // namespace nv::imaging
