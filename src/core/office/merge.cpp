#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFEmbeddedFileDocumentHelper.hh>
#include <qpdf/QPDFFileSpecObjectHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageLabelDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <future>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <vector>

#include "each_pdf.h"
#include "failure.h"
#include "names.h"
#include "outline.h"
#include "page_copy.h"
#include "pdf_open.h"
#include "pdf_save.h"
#include "text/numbered_name.h"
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

// The document's attached files (its EmbeddedFiles name tree) go into the merged file, each
// under a name no earlier input used: two e-invoices both carrying "invoice.xml" give
// "invoice.xml" and "invoice (2).xml".
void carry_attachments(QPDF& into, std::optional<QPDFEmbeddedFileDocumentHelper>& into_files, QPDF& from,
                       std::set<std::string>& taken, const std::string& input, ToolReport& out)
{
    QPDFEmbeddedFileDocumentHelper files(from);
    if (!files.hasEmbeddedFiles()) return;
    if (!into_files) into_files.emplace(into);
    for (const auto& [name, entry] : files.getEmbeddedFiles()) {
        try {
            QPDFObjectHandle h = entry->getObjectHandle();
            if (!h.isDictionary()) throw std::runtime_error("the attachment entry is not a dictionary");
            // The copier takes indirect objects only.
            if (!h.isIndirect()) h = from.makeIndirectObject(h);
            QPDFFileSpecObjectHelper copy(into.copyForeignObject(h));
            std::string key = name;
            for (int n = 2; taken.count(key) && n < 10000; ++n) key = text::numbered_name(name, n);
            if (key != name) copy.setFilename(key);
            taken.insert(key);
            into_files->replaceEmbeddedFile(key, copy);
        } catch (const std::exception&) {
            // The pages still go in; the one attachment that cannot be read is named.
            out.note(bare_name(input), "附件「" + name + "」读不出来，没有带进合并的文件");
        }
    }
}

// A label dictionary of another document as a direct object of this one.
QPDFObjectHandle own_copy(QPDFObjectHandle label)
{
    return label.isDictionary() || label.isNumber() ? QPDFObjectHandle::parse(label.unparseResolved()) : label;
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
    // Each input's page labels at its pages' place in the result; an input without labels
    // gets plain numbers there, counted as in the result, so the others' stay where they were.
    std::vector<QPDFObjectHandle> label_nums;
    bool any_labels = false;
    long long page_count = 0;
    std::optional<QPDFEmbeddedFileDocumentHelper> attachments;
    std::set<std::string> attachment_names;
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
        QPDFPageLabelDocumentHelper labels(src);
        std::vector<QPDFObjectHandle> nums;
        if (labels.hasPageLabels()) {
            any_labels = true;
            labels.getLabelsForPageRange(0, static_cast<long long>(copies.size()) - 1, page_count, nums);
        } else {
            // (qpdf's own fallback for this dereferences a missing tree)
            nums.push_back(QPDFObjectHandle::newInteger(page_count));
            nums.push_back(QPDFObjectHandle::parse("<< /S /D /St " + std::to_string(page_count + 1) + " >>"));
        }
        carry_attachments(merged, attachments, src, attachment_names, path, out);
        // Only a file copied whole adds its pages.
        for (const auto& copy : copies) target.addPage(QPDFPageObjectHelper(copy), false);
        for (const auto& entry : nums) label_nums.push_back(own_copy(entry));
        page_count += static_cast<long long>(copies.size());
        any_outline = any_outline || !items.empty();
        outline.push_back(OutlineEntry{stem_of(path), copies.front(), std::move(items)});
        versions.push_back(src.getPDFVersion());
        sources.push_back(std::move(in.pdf));
        held.push_back(path);
    });
    if (held.empty()) return;
    // Each input is one entry of the outline, with its own outline below it.
    if (any_outline) write_outline(merged, outline);
    if (any_labels) {
        QPDFObjectHandle tree = QPDFObjectHandle::newDictionary();
        tree.replaceKey("/Nums", QPDFObjectHandle::newArray(label_nums));
        merged.getRoot().replaceKey("/PageLabels", tree);
    }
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
