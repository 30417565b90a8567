#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <memory>
#include <vector>

#include "each_pdf.h"
#include "failure.h"
#include "names.h"
#include "outline.h"
#include "page_copy.h"
#include "pdf_open.h"
#include "pdf_save.h"
#include "tools.h"

namespace nv::office {

void tool_merge(const ToolInput& job, ToolReport& out)
{
    QPDF merged;
    merged.emptyPDF();
    QPDFPageDocumentHelper target(merged);
    QPDFAcroFormDocumentHelper target_forms(merged);
    // Every source stays alive until the merged file is written: copied objects refer back to it.
    std::vector<std::unique_ptr<QPDF>> sources;
    std::vector<std::string> versions;
    std::vector<OutlineEntry> outline;
    std::vector<std::string> held;  // the inputs whose pages are in the output
    bool any_outline = false;
    each_pdf(job, out, [&](const std::string& path) {
        Loaded doc = load_pdf(path);
        if (doc.needs_password) throw Failure("这份有密码，先用「去掉 PDF 密码」解掉再合并");
        QPDF& src = *doc.pdf;
        QPDFPageDocumentHelper pages(src);
        // Attributes a page inherits from its old tree (MediaBox, Resources) go with it.
        pages.pushInheritedAttributesToPage();
        const auto src_pages = pages.getAllPages();
        if (src_pages.empty()) throw Failure("这份 PDF 没有页");
        // Named destinations stay behind with the old catalog: make them explicit first.
        make_dests_explicit(src);
        const auto copies = copy_pages(merged, target_forms, src, src_pages, [&](size_t page, size_t count) {
            job.check_stop();
            job.page(page, count);
        });
        std::vector<QPDFObjectHandle> items;
        for (auto& item : top_level_items(src)) items.push_back(merged.copyForeignObject(item));
        // Only a file copied whole adds its pages.
        for (const auto& copy : copies) target.addPage(QPDFPageObjectHelper(copy), false);
        any_outline = any_outline || !items.empty();
        outline.push_back(OutlineEntry{stem_of(path), copies.front(), std::move(items)});
        versions.push_back(src.getPDFVersion());
        sources.push_back(std::move(doc.pdf));
        held.push_back(path);
    });
    if (held.empty()) return;
    // Each input is one entry of the outline, with its own outline below it.
    if (any_outline) write_outline(merged, outline);
    try {
        // Named after the first input it holds: the first chosen may be one that failed.
        const std::string path = output_path(held.front(), "-合并", "pdf");
        save_pdf(merged, path, [&](QPDFWriter& w) {
            w.setMinimumPDFVersion("1.5");
            for (const auto& v : versions) w.setMinimumPDFVersion(v);
        });
        out.done.push_back(path);
        if (held.size() == 1) out.fail("合并", "只有「" + bare_name(held.front()) + "」打得开，合并出来的只有它的页");
    } catch (const Failure& e) {
        out.fail("合并", e.what());
    }
}

} // namespace nv::office
