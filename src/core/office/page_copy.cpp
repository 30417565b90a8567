#include "page_copy.h"

namespace nv::office {

std::vector<QPDFObjectHandle> copy_pages(QPDF& into, QPDFAcroFormDocumentHelper& into_forms, QPDF& from,
                                         const std::vector<QPDFPageObjectHelper>& pages,
                                         const std::function<void(size_t, size_t)>& each_page)
{
    // The copier maps a page only once the page itself is copied; a reference met before that
    // becomes null and stays so in the copier's memory. Annotations (links, widgets with GoTo
    // actions) are what reach other pages, so they wait until every page is across.
    std::vector<QPDFObjectHandle> handles;
    for (auto page : pages) handles.push_back(page.getObjectHandle());
    std::vector<QPDFObjectHandle> annots(pages.size());
    for (size_t i = 0; i < pages.size(); ++i) {
        QPDFObjectHandle page = handles[i];
        annots[i] = page.getKey("/Annots");
        if (!annots[i].isNull()) page.removeKey("/Annots");
    }
    std::vector<QPDFObjectHandle> copies;
    copies.reserve(pages.size());
    try {
        for (size_t i = 0; i < pages.size(); ++i) {
            if (each_page) each_page(i + 1, pages.size());
            copies.push_back(into.copyForeignObject(handles[i]));
        }
    } catch (...) {
        for (size_t i = 0; i < pages.size(); ++i)
            if (!annots[i].isNull()) handles[i].replaceKey("/Annots", annots[i]);
        throw;
    }
    QPDFAcroFormDocumentHelper forms(from);
    const bool has_form = forms.hasAcroForm();
    for (size_t i = 0; i < pages.size(); ++i) {
        if (annots[i].isNull()) continue;
        QPDFObjectHandle page = handles[i];
        page.replaceKey("/Annots", annots[i]);
        if (!annots[i].isArray()) continue;
        if (has_form) {
            // Widgets bring their fields; the helper copies the page's annotations itself.
            into_forms.fixCopiedAnnotations(copies[i], page, forms);
            continue;
        }
        // The copier takes indirect objects only: carry a direct array as an indirect one and
        // put a direct copy of the result on the page.
        QPDFObjectHandle list = annots[i].isIndirect() ? annots[i] : from.makeIndirectObject(annots[i]);
        QPDFObjectHandle copied = into.copyForeignObject(list);
        copies[i].replaceKey("/Annots", annots[i].isIndirect() ? copied : copied.shallowCopy());
    }
    return copies;
}

} // namespace nv::office
