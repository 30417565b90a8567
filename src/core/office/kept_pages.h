#pragma once
#include <vector>

#include <qpdf/QPDF.hh>

namespace nv::office {

// Leaves only the given pages (1-based, ascending, unique) in the document, and takes out
// everything that leads to the others: outline items, named destinations, links, form
// fields, the opening action and structure elements. What nothing reaches any more is not
// written, so no part of a dropped page stays in the saved file.
void keep_only_pages(QPDF& pdf, const std::vector<unsigned>& kept);

} // namespace nv::office
