#include "kept_pages.h"

#include <qpdf/QPDFNameTreeObjectHelper.hh>
#include <qpdf/QPDFNumberTreeObjectHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageLabelDocumentHelper.hh>

#include <set>

#include "outline.h"

namespace nv::office {

namespace {

using Set = std::set<QPDFObjGen>;

bool in(const Set& s, QPDFObjectHandle h) { return h.isIndirect() && s.count(h.getObjGen()); }

bool dest_dropped(QPDF& pdf, QPDFObjectHandle dest, const Set& dropped) { return in(dropped, dest_page(pdf, dest)); }

// Page labels are numbered by page index: renumber them for the pages that stay.
void relabel(QPDF& pdf, const std::vector<unsigned>& kept)
{
    QPDFPageLabelDocumentHelper labels(pdf);
    if (!labels.hasPageLabels()) return;
    std::vector<QPDFObjectHandle> nums;
    for (size_t i = 0; i < kept.size(); ++i)
        labels.getLabelsForPageRange(kept[i] - 1, kept[i] - 1, static_cast<long long>(i), nums);
    QPDFObjectHandle tree = QPDFObjectHandle::newDictionary();
    tree.replaceKey("/Nums", QPDFObjectHandle::newArray(nums));
    pdf.getRoot().replaceKey("/PageLabels", tree);
}

// Prunes one node of the field tree: widgets on dropped pages go, and so does a field left
// with no widget (its value with it); a field whose widgets sit on no page is left alone.
// Returns whether the node stays.
bool prune_field(QPDFObjectHandle node, const Set& on_kept, const Set& on_dropped, Set& gone, Set& seen, int depth)
{
    if (!node.isDictionary()) return true;
    if (node.isIndirect()) {
        if (on_kept.count(node.getObjGen())) return true;
        if (on_dropped.count(node.getObjGen())) {
            gone.insert(node.getObjGen());
            return false;
        }
        if (!seen.insert(node.getObjGen()).second) return true;
    }
    QPDFObjectHandle kids = node.getKey("/Kids");
    if (!kids.isArray() || kids.getArrayNItems() == 0 || depth > 100) return true;
    std::vector<QPDFObjectHandle> keep;
    for (auto& kid : kids.aitems())
        if (prune_field(kid, on_kept, on_dropped, gone, seen, depth + 1)) keep.push_back(kid);
    if (keep.empty()) {
        if (node.isIndirect()) gone.insert(node.getObjGen());
        return false;
    }
    if (keep.size() != static_cast<size_t>(kids.getArrayNItems())) node.replaceKey("/Kids", QPDFObjectHandle::newArray(keep));
    return true;
}

// A field whose every widget sits on a dropped page goes with its value, wherever it hangs in
// the field tree; a field with widgets on both sides loses only the dropped ones.
void drop_fields(QPDF& pdf, const std::vector<QPDFPageObjectHelper>& pages, const Set& dropped)
{
    QPDFObjectHandle form = pdf.getRoot().getKey("/AcroForm");
    if (!form.isDictionary() || !form.getKey("/Fields").isArray()) return;
    Set on_dropped, on_kept;
    for (auto page : pages) {
        QPDFObjectHandle annots = page.getObjectHandle().getKey("/Annots");
        if (!annots.isArray()) continue;
        Set& into = in(dropped, page.getObjectHandle()) ? on_dropped : on_kept;
        for (auto& a : annots.aitems())
            if (a.isIndirect() && a.isDictionary() && a.getKey("/Subtype").isNameAndEquals("/Widget")) into.insert(a.getObjGen());
    }
    // A widget shown on a kept page as well stays.
    for (const auto& w : on_kept) on_dropped.erase(w);
    if (on_dropped.empty()) return;
    Set gone, seen;
    std::vector<QPDFObjectHandle> keep;
    QPDFObjectHandle fields = form.getKey("/Fields");
    for (auto& field : fields.aitems())
        if (prune_field(field, on_kept, on_dropped, gone, seen, 0)) keep.push_back(field);
    form.replaceKey("/Fields", QPDFObjectHandle::newArray(keep));
    // The calculation order names fields too.
    QPDFObjectHandle order = form.getKey("/CO");
    if (order.isArray()) {
        std::vector<QPDFObjectHandle> left;
        for (auto& f : order.aitems())
            if (!in(gone, f)) left.push_back(f);
        form.replaceKey("/CO", QPDFObjectHandle::newArray(left));
    }
}

// Links on the kept pages that go to a dropped page are dead: remove them.
void drop_links(QPDF& pdf, const std::vector<QPDFPageObjectHelper>& pages, const Set& dropped)
{
    for (auto& p : pages) {
        QPDFObjectHandle page = p.getObjectHandle();
        if (in(dropped, page)) continue;
        QPDFObjectHandle annots = page.getKey("/Annots");
        if (!annots.isArray()) continue;
        std::vector<QPDFObjectHandle> keep;
        bool changed = false;
        for (auto& a : annots.aitems()) {
            if (a.isDictionary() && a.getKey("/Subtype").isNameAndEquals("/Link") && in(dropped, target_page(pdf, a))) {
                changed = true;
                continue;
            }
            keep.push_back(a);
        }
        if (changed) page.replaceKey("/Annots", QPDFObjectHandle::newArray(keep));
    }
}

void drop_named_dests(QPDF& pdf, const Set& dropped)
{
    QPDFObjectHandle root = pdf.getRoot();
    QPDFObjectHandle old = root.getKey("/Dests");
    if (old.isDictionary()) {
        for (const auto& key : old.getKeys())
            if (dest_dropped(pdf, old.getKey(key), dropped)) old.removeKey(key);
    }
    QPDFObjectHandle names = root.getKey("/Names");
    if (!names.isDictionary() || !names.getKey("/Dests").isDictionary()) return;
    // Rewritten as one flat node: the old intermediate nodes carry limits of dropped names.
    std::vector<QPDFObjectHandle> flat;
    QPDFNameTreeObjectHelper tree(names.getKey("/Dests"), pdf);
    for (auto& [name, value] : tree) {
        if (dest_dropped(pdf, value, dropped)) continue;
        flat.push_back(QPDFObjectHandle::newUnicodeString(name));
        flat.push_back(value);
    }
    QPDFObjectHandle node = QPDFObjectHandle::newDictionary();
    node.replaceKey("/Names", QPDFObjectHandle::newArray(flat));
    names.replaceKey("/Dests", pdf.makeIndirectObject(node));
}

// Structure elements of the dropped pages carry their text (/Alt, /ActualText): prune them,
// and the parent tree's entries of those pages.
bool prune_struct(QPDFObjectHandle elem, const Set& dropped, std::set<QPDFObjGen>& seen, int depth)
{
    if (elem.isIndirect() && !seen.insert(elem.getObjGen()).second) return true;
    if (depth > 200) return true;
    const bool own_dropped = in(dropped, elem.getKey("/Pg"));
    QPDFObjectHandle k = elem.getKey("/K");
    auto keep_kid = [&](QPDFObjectHandle kid) {
        if (kid.isInteger()) return !own_dropped;  // a marked-content id on the element's page
        if (!kid.isDictionary()) return true;
        if (kid.hasKey("/S")) return prune_struct(kid, dropped, seen, depth + 1);  // an element
        if (kid.hasKey("/Pg")) return !in(dropped, kid.getKey("/Pg"));             // MCR / OBJR
        return !own_dropped;
    };
    if (k.isArray()) {
        std::vector<QPDFObjectHandle> keep;
        for (auto& kid : k.aitems())
            if (keep_kid(kid)) keep.push_back(kid);
        if (keep.empty()) return !own_dropped && k.getArrayNItems() == 0;
        if (keep.size() != static_cast<size_t>(k.getArrayNItems())) elem.replaceKey("/K", QPDFObjectHandle::newArray(keep));
        return true;
    }
    if (k.isNull()) return !own_dropped;
    return keep_kid(k);
}

void drop_structure(QPDF& pdf, const std::vector<QPDFPageObjectHelper>& pages, const Set& dropped)
{
    QPDFObjectHandle root = pdf.getRoot().getKey("/StructTreeRoot");
    if (!root.isDictionary()) return;
    std::set<QPDFObjGen> seen;
    if (!prune_struct(root, dropped, seen, 0)) root.replaceKey("/K", QPDFObjectHandle::newArray());
    QPDFObjectHandle parents = root.getKey("/ParentTree");
    if (!parents.isDictionary()) return;
    QPDFNumberTreeObjectHelper tree(parents, pdf);
    for (auto& p : pages) {
        QPDFObjectHandle page = p.getObjectHandle();
        if (!in(dropped, page)) continue;
        if (page.getKey("/StructParents").isInteger()) tree.remove(page.getKey("/StructParents").getIntValue());
        QPDFObjectHandle annots = page.getKey("/Annots");
        if (!annots.isArray()) continue;
        for (auto& a : annots.aitems())
            if (a.isDictionary() && a.getKey("/StructParent").isInteger()) tree.remove(a.getKey("/StructParent").getIntValue());
    }
}

// Whatever still points at a dropped page (an annotation's /P, a thread bead, a destination
// in a place not handled above) points at nothing instead, so the page is not written. Only
// what the trailer reaches is visited: nothing else is written either.
void null_references(QPDFObjectHandle trailer, const Set& dropped)
{
    std::set<QPDFObjGen> seen;
    std::vector<QPDFObjectHandle> todo{trailer};
    auto visit = [&](QPDFObjectHandle value) {
        if (value.isIndirect()) {
            if (seen.insert(value.getObjGen()).second) todo.push_back(value);
        } else if (value.isArray() || value.isDictionary()) {
            todo.push_back(value);
        }
    };
    while (!todo.empty()) {
        QPDFObjectHandle h = todo.back();
        todo.pop_back();
        if (h.isArray()) {
            const int n = h.getArrayNItems();
            for (int i = 0; i < n; ++i) {
                QPDFObjectHandle item = h.getArrayItem(i);
                if (in(dropped, item)) h.setArrayItem(i, QPDFObjectHandle::newNull());
                else visit(item);
            }
        } else if (h.isDictionary() || h.isStream()) {
            QPDFObjectHandle dict = h.isStream() ? h.getDict() : h;
            for (const auto& key : dict.getKeys()) {
                QPDFObjectHandle value = dict.getKey(key);
                if (in(dropped, value)) dict.replaceKey(key, QPDFObjectHandle::newNull());
                else visit(value);
            }
        }
    }
}

} // namespace

void keep_only_pages(QPDF& pdf, const std::vector<unsigned>& kept)
{
    QPDFPageDocumentHelper doc(pdf);
    // Attributes inherited from the old tree (MediaBox, Resources) move onto each page.
    doc.pushInheritedAttributesToPage();
    const std::vector<QPDFPageObjectHelper> pages = doc.getAllPages();
    std::vector<bool> keep(pages.size(), false);
    for (unsigned p : kept) keep[p - 1] = true;
    Set dropped;
    std::vector<QPDFObjectHandle> kids;
    for (size_t i = 0; i < pages.size(); ++i) {
        if (keep[i]) kids.push_back(pages[i].getObjectHandle());
        else dropped.insert(pages[i].getObjectHandle().getObjGen());
    }

    relabel(pdf, kept);
    drop_fields(pdf, pages, dropped);
    drop_links(pdf, pages, dropped);
    prune_outline(pdf, dropped);
    drop_structure(pdf, pages, dropped);
    QPDFObjectHandle root = pdf.getRoot();
    if (dest_dropped(pdf, root.getKey("/OpenAction"), dropped)) root.removeKey("/OpenAction");
    drop_named_dests(pdf, dropped);

    // One flat page tree of the kept pages, as a page-selecting writer builds it.
    QPDFObjectHandle tree = root.getKey("/Pages");
    tree.replaceKey("/Kids", QPDFObjectHandle::newArray(kids));
    tree.replaceKey("/Count", QPDFObjectHandle::newInteger(static_cast<long long>(kids.size())));
    for (auto& page : kids) page.replaceKey("/Parent", tree);
    pdf.updateAllPagesCache();

    null_references(pdf.getTrailer(), dropped);
}

} // namespace nv::office
