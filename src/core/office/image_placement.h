#pragma once
#include <functional>
#include <map>
#include <set>
#include <vector>

#include <qpdf/QPDF.hh>

namespace nv::office {

// Where a document's image objects are drawn, read from the page contents and the forms they
// call (with their matrices), at any depth.
struct ImagePlacement {
    // The lowest resolution (pixels per inch, the lower of the two axes) at which the image
    // is drawn anywhere: how far it can be brought down without losing what a page shows.
    std::map<QPDFObjGen, double> ppi;
    // Images reached from contents that could not be read through: their size on the page is
    // unknown.
    std::set<QPDFObjGen> unknown;
    // The largest share of a page's area the image covers where it is drawn (1 = the whole
    // page): a picture covering nearly all of its page is a scanned or photographed sheet.
    std::map<QPDFObjGen, double> cover;
    // Every image object the pages' resources reach, directly or through forms, page by page.
    std::vector<std::vector<QPDFObjectHandle>> page_images;
};

// Walks every page; `each_page(page, pages)` is called before each (it may throw to stop).
ImagePlacement place_images(QPDF& pdf, const std::function<void(std::size_t, std::size_t)>& each_page = {});

} // namespace nv::office
