#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <future>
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

namespace {

// An input read and made ready to copy from: its pages carry what they inherit, its named
// destinations are explicit.
struct Prepared {
    std::unique_ptr<QPDF> pdf;
    std::vector<QPDFPageObjectHelper> pages;
};

Prepared prepare(const std::string& path, const ToolInput& job)
{
    job.check_stop();
    Loaded doc = load_pdf(path);
    if (doc.needs_password) throw Failure("这份有密码，先用「去掉 PDF 密码」解掉再合并");
    job.check_stop();
    QPDF& src = *doc.pdf;
    QPDFPageDocumentHelper pages(src);
    // Attributes a page inherits from its old tree (MediaBox, Resources) go with it.
    pages.pushInheritedAttributesToPage();
    auto src_pages = pages.getAllPages();
    if (src_pages.empty()) throw Failure("这份 PDF 没有页");
    job.check_stop();
    // Named destinations stay behind with the old catalog: make them explicit first.
    make_dests_explicit(src);
    return {std::move(doc.pdf), std::move(src_pages)};
}

} // namespace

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
    // Reading an input is most of the work and touches only that input: while this thread
    // reads the first and then copies, a second one reads the others in turn. Each file has its
    // own QPDF and is handed over whole, so no object is used by both threads at once.
    const std::size_t n = job.files.size();
    std::vector<std::promise<Prepared>> read(n);
    std::vector<std::future<Prepared>> ready;
    for (auto& p : read) ready.push_back(p.get_future());
    auto reader = std::async(std::launch::async, [&] {
        for (std::size_t j = 1; j < n; ++j) {
            try {
                read[j].set_value(prepare(job.files[j], job));
            } catch (...) {
                read[j].set_exception(std::current_exception());
            }
        }
    });
    std::size_t next = 0;
    each_pdf(job, out, [&](const std::string& path) {
        const std::size_t i = next++;
        Prepared in = i == 0 ? prepare(path, job) : ready[i].get();
        QPDF& src = *in.pdf;
        const auto copies = copy_pages(merged, target_forms, src, in.pages, [&](size_t page, size_t count) {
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
        sources.push_back(std::move(in.pdf));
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
