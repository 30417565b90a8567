/*
 * Measures how each image object of a PDF is drawn: the lowest pixels per inch at which it appears
 * and the largest share of its page it covers. For each page, collect_images first lists every
 * indirect image the page's resources reach. A Walker then parses the page's content stream,
 * tracking the drawing matrix through q, Q and cm, and descends into form XObjects with their own
 * matrix and resources. All walkers write into one ImagePlacement and share one list of open
 * forms. When a page's contents fail to parse, all of that page's images go into the unknown set.
 */
#include "image_placement.h"

#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace nv::office {

namespace {

// Limit on nested form levels, used by both collect_images and the Walker; past it the walker
// throws and the page's images become unknown.
constexpr int kMaxFormDepth = 12;

// An affine matrix in PDF's six-number form a b c d e f, the identity by default.
struct Matrix {
    double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
    // `m` applied first, then this one (PDF's cm order).
    Matrix after(const Matrix& m) const
    {
        // The product m × this in row-vector form: a cm of 2 0 0 2 0 0 on a CTM that translates by
        // 10 10 gives a = d = 2 with e = f = 10, so the scale applies first and the translation
        // after it.
        return {m.a * a + m.b * c, m.a * b + m.b * d, m.c * a + m.d * c,
                m.c * b + m.d * d, m.e * a + m.f * c + e, m.e * b + m.f * d + f};
    }
};

// Integers and reals are both accepted; NaN and infinities are refused so that no later size or
// share becomes non-finite.
bool number(QPDFObjectHandle o, double& out)
{
    if (!o.isNumber()) return false;
    out = o.getNumericValue();
    return std::isfinite(out);
}

bool matrix_of(QPDFObjectHandle arr, Matrix& m)
{
    // Anything other than exactly six finite numbers is refused, and m is assigned only on
    // success.
    if (!arr.isArray() || arr.getArrayNItems() != 6) return false;
    double v[6];
    for (int i = 0; i < 6; ++i)
        if (!number(arr.getArrayItem(i), v[i])) return false;
    m = {v[0], v[1], v[2], v[3], v[4], v[5]};
    return true;
}

bool is_subtype(QPDFObjectHandle o, const char* subtype)
{
    if (!o.isStream()) return false;
    auto dict = o.getDict();
    return dict.getKey("/Subtype").isNameAndEquals(subtype);
}

// Every image the resources reach, through forms at any depth.
void collect_images(QPDFObjectHandle resources, std::vector<QPDFObjectHandle>& out, std::set<QPDFObjGen>& seen,
                    int depth)
{
    if (depth > kMaxFormDepth || !resources.isDictionary()) return;
    auto xobjects = resources.getKey("/XObject");
    if (!xobjects.isDictionary()) return;
    for (auto& [name, x] : xobjects.ditems()) {
        // Only indirect objects have an identity to key results by; `seen` stops a shared image,
        // or a form reached twice or drawing itself, from being listed or walked again.
        if (!x.isIndirect() || !seen.insert(x.getObjGen()).second) continue;
        if (is_subtype(x, "/Image")) {
            out.push_back(x);
        } else if (is_subtype(x, "/Form")) {
            collect_images(x.getDict().getKey("/Resources"), out, seen, depth + 1);
        }
    }
}

// Content-stream callback: operands arrive one by one before their operator, so they are buffered
// until the operator comes.
class Walker : public QPDFObjectHandle::ParserCallbacks {
public:
    Walker(ImagePlacement& out, QPDFObjectHandle resources, Matrix ctm, std::vector<QPDFObjGen>& forms, int depth,
           double page_area)
        : m_out(out), m_resources(resources), m_ctm(ctm), m_forms(forms), m_depth(depth), m_page_area(page_area) {}

    void handleObject(QPDFObjectHandle obj) override
    {
        if (!obj.isOperator()) {
            m_operands.push_back(obj);
            return;
        }
        const std::string op = obj.getOperatorValue();
        if (op == "q") {
            m_stack.push_back(m_ctm);
        } else if (op == "Q") {
            // An unmatched Q is ignored rather than popping past the starting state.
            if (!m_stack.empty()) {
                m_ctm = m_stack.back();
                m_stack.pop_back();
            }
        } else if (op == "cm" && m_operands.size() == 6) {
            // A cm with any non-finite or non-numeric operand leaves the matrix as it was.
            double v[6];
            bool ok = true;
            for (int i = 0; i < 6; ++i) ok = ok && number(m_operands[i], v[i]);
            if (ok) m_ctm = m_ctm.after({v[0], v[1], v[2], v[3], v[4], v[5]});
        } else if (op == "Do" && m_operands.size() == 1 && m_operands[0].isName()) {
            draw(m_operands[0].getName());
        }
        // Every operator ends its operand list, including operators not handled here.
        m_operands.clear();
    }
    void handleEOF() override {}

private:
    // The name is looked up in this level's resources only; a missing name or a direct object
    // draws nothing measured.
    void draw(const std::string& name)
    {
        if (!m_resources.isDictionary()) return;
        auto xobjects = m_resources.getKey("/XObject");
        if (!xobjects.isDictionary()) return;
        auto x = xobjects.getKey(name);
        if (!x.isIndirect()) return;
        if (is_subtype(x, "/Image")) {
            place(x);
        } else if (is_subtype(x, "/Form")) {
            form(x);
        }
    }

    // The drawn picture is the unit square under the CTM, so the lengths of its two edge vectors
    // give its size. Example: a 3000 × 2000 image drawn with a = 720, d = 480 spans 10 × 6.67
    // inches, giving 300 ppi on both axes.
    void place(QPDFObjectHandle image)
    {
        auto dict = image.getDict();
        double w = 0, h = 0;
        if (!number(dict.getKey("/Width"), w) || !number(dict.getKey("/Height"), h)) return;
        // The unit square's sides on the page, in inches.
        const double across = std::hypot(m_ctm.a, m_ctm.b) / 72, down = std::hypot(m_ctm.c, m_ctm.d) / 72;
        if (!(across > 1e-6) || !(down > 1e-6)) return;  // drawn at no size: shows nothing
        const double ppi = std::min(w / across, h / down);
        auto [it, fresh] = m_out.ppi.emplace(image.getObjGen(), ppi);
        // Across every draw on every page, the lowest ppi is kept.
        if (!fresh && ppi < it->second) it->second = ppi;
        if (m_page_area > 0) {
            // The determinant is the drawn parallelogram's area; a picture filling a 612 × 792
            // crop box exactly gives 1.
            const double share = std::fabs(m_ctm.a * m_ctm.d - m_ctm.b * m_ctm.c) / m_page_area;
            auto [c, first] = m_out.cover.emplace(image.getObjGen(), share);
            if (!first && share > c->second) c->second = share;
        }
    }

    void form(QPDFObjectHandle x)
    {
        const QPDFObjGen id = x.getObjGen();
        // Throwing abandons the whole page's walk, and place_images then marks that page's images
        // unknown.
        if (m_depth >= kMaxFormDepth) throw std::runtime_error("forms nested too deep");
        for (const auto& open : m_forms)
            if (open == id) return;  // a form drawing itself draws nothing more
        auto dict = x.getDict();
        Matrix m;
        // A form without /Matrix uses the identity; a malformed one stops the page as excess depth
        // does.
        if (dict.hasKey("/Matrix") && !matrix_of(dict.getKey("/Matrix"), m)) throw std::runtime_error("bad form matrix");
        auto resources = dict.getKey("/Resources");
        // A form without its own resources resolves names in the caller's. The inner walker starts
        // with an empty q stack, so an unbalanced Q in the form cannot restore the caller's state.
        Walker inner(m_out, resources.isDictionary() ? resources : m_resources, m_ctm.after(m), m_forms, m_depth + 1,
                     m_page_area);
        // The form stays on the open list only while its contents are parsed, so a later draw of
        // it outside itself is measured normally.
        m_forms.push_back(id);
        x.parseAsContents(&inner);
        m_forms.pop_back();
    }

    ImagePlacement& m_out;
    QPDFObjectHandle m_resources;
    Matrix m_ctm;
    std::vector<QPDFObjGen>& m_forms;
    int m_depth;
    double m_page_area;
    std::vector<Matrix> m_stack;
    std::vector<QPDFObjectHandle> m_operands;
};

} // namespace

ImagePlacement place_images(QPDF& pdf, const std::function<void(std::size_t, std::size_t)>& each_page)
{
    ImagePlacement out;
    auto pages = QPDFPageDocumentHelper(pdf).getAllPages();
    for (std::size_t p = 0; p < pages.size(); ++p) {
        // Pages are numbered from 1 for the callback.
        if (each_page) each_page(p + 1, pages.size());
        auto& page = pages[p];
        auto resources = page.getAttribute("/Resources", false);
        std::vector<QPDFObjectHandle> images;
        std::set<QPDFObjGen> seen;
        collect_images(resources, images, seen, 0);
        if (images.empty()) {
            // Nothing to place: text and drawings only.
            out.page_images.emplace_back();
            // The empty entry keeps page_images indexed by page.
            continue;
        }
        Matrix start;
        double unit = 1;
        // Starting the CTM with UserUnit keeps ppi in real inches on scaled pages; a missing,
        // non-numeric or non-positive value is ignored.
        if (number(page.getObjectHandle().getKey("/UserUnit"), unit) && unit > 0) start = {unit, 0, 0, unit, 0, 0};
        // The visible part of the page, in the same units as the drawing matrix.
        double page_area = 0;
        try {
            // A box that cannot be read leaves page_area at 0, and then no cover share is recorded
            // for this page.
            const auto box = page.getCropBox(false, false).getArrayAsRectangle();
            page_area = std::fabs((box.urx - box.llx) * (box.ury - box.lly)) * unit * unit;
        } catch (const std::exception&) {
        }
        std::vector<QPDFObjGen> forms;
        Walker walker(out, resources, start, forms, 0, page_area);
        try {
            // On failure, the sizes already recorded from the part that was read remain in ppi and
            // cover.
            page.parseContents(&walker);
        } catch (const std::exception&) {
            // Contents we cannot follow may draw any of these at any size.
            for (auto& image : images) out.unknown.insert(image.getObjGen());
        }
        out.page_images.push_back(std::move(images));
    }
    return out;
}

} // namespace nv::office
