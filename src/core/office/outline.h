#pragma once
#include <set>
#include <string>
#include <vector>

#include <qpdf/QPDF.hh>

namespace nv::office {

// The page object a destination goes to: an explicit array, a named destination, a dictionary
// with /D, or a GoTo action; a null handle when it goes nowhere in this file.
QPDFObjectHandle dest_page(QPDF& pdf, QPDFObjectHandle dest);
// Same for an outline item or a link annotation (its /Dest or its GoTo /A).
QPDFObjectHandle target_page(QPDF& pdf, QPDFObjectHandle item);

// Removes outline items that go to a dropped page (their surviving children take their
// place) and headings left with no child and no page of their own; relinks and recounts
// what is left, and removes the outline when nothing is.
void prune_outline(QPDF& pdf, const std::set<QPDFObjGen>& dropped);

// Turns named destinations of outline items and links into explicit ones, so they survive
// when the items are copied into another file.
void make_dests_explicit(QPDF& pdf);

// One outline entry per merged input: `title` going to `first_page`, holding the copies of
// that input's own top-level items (already copied into `pdf`).
struct OutlineEntry {
    std::string title;
    QPDFObjectHandle first_page;
    std::vector<QPDFObjectHandle> items;
};
void write_outline(QPDF& pdf, const std::vector<OutlineEntry>& entries);

// The top-level items of a document's outline, in order (cycles cut).
std::vector<QPDFObjectHandle> top_level_items(QPDF& pdf);

} // namespace nv::office
