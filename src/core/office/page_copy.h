#pragma once
#include <functional>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

namespace nv::office {

// Copies the pages of `from` into `into` (not yet into its page tree), all pages before any
// annotation, so that a link or form action on one page that goes to a later page finds that
// page's copy instead of becoming null. Form fields come along with their widgets, renamed
// where they clash with fields already in `into`. `each_page` is called before each page is
// copied. `from` keeps its pages and annotations.
std::vector<QPDFObjectHandle> copy_pages(QPDF& into, QPDFAcroFormDocumentHelper& into_forms, QPDF& from,
                                         const std::vector<QPDFPageObjectHelper>& pages,
                                         const std::function<void(size_t page, size_t pages)>& each_page);

} // namespace nv::office
