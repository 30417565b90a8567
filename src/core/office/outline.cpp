/*
 * Reads, prunes, rebuilds and writes PDF outlines through qpdf, and resolves which page an outline
 * item or link goes to. Outline items are linked in the file through /First, /Next and /Parent.
 * chain and read_tree copy them into a Node tree, sharing one seen set and capping the depth, so
 * loops and deep nesting end. prune_outline and write_outline work on that tree, and relink then
 * rewrites every /Parent, /Prev, /Next, /First, /Last and /Count from it. Named destinations are
 * looked up through a per-thread cached copy of the document's name tree.
 */
#include "outline.h"

#include <qpdf/QPDFNameTreeObjectHelper.hh>

#include <map>

namespace nv::office {

namespace {

// Outline chains come from the file: a loop or an absurd depth must not hang the tool.
constexpr int kMaxDepth = 64;

// An outline item with its children in order. Once read, the file's own sibling and child links
// are ignored, and relink writes new ones from this tree.
struct Node {
    QPDFObjectHandle item;
    std::vector<Node> kids;
};

// A manual's links look up thousands of names in a tree of thousands: read the tree once per
// file (and again when a new tree takes its place) instead of walking it for every name.
struct NameTable {
    // The QPDF's unique id and the name tree's object id. Together they tell whether `names` still
    // matches the tree asked for.
    unsigned long long file = 0;
    QPDFObjGen tree;
    std::map<std::string, QPDFObjectHandle> names;
};

const std::map<std::string, QPDFObjectHandle>& name_table(QPDF& pdf, QPDFObjectHandle tree)
{
    // One table per thread, so no lock is needed. A call with another file or tree rebuilds it,
    // which invalidates the reference returned by an earlier call on the same thread.
    thread_local NameTable table;
    if (table.file != pdf.getUniqueId() || table.tree != tree.getObjGen()) {
        table = NameTable{pdf.getUniqueId(), tree.getObjGen(), {}};
        QPDFNameTreeObjectHelper helper(tree, pdf);
        // emplace keeps the first value when a key repeats in the tree.
        for (auto& [key, value] : helper) table.names.emplace(key, value);
    }
    return table.names;
}

// A name object is looked up in the catalog's /Dests dictionary, and a string in the /Names /Dests
// name tree by its UTF-8 text. Anything else, or no match, returns an empty handle. A found value
// may be an array or a dictionary with /D, which callers unwrap.
QPDFObjectHandle named_dest(QPDF& pdf, QPDFObjectHandle name)
{
    QPDFObjectHandle root = pdf.getRoot();
    QPDFObjectHandle result;
    if (name.isName()) {
        QPDFObjectHandle dests = root.getKey("/Dests");
        if (dests.isDictionary()) result = dests.getKey(name.getName());
    } else if (name.isString()) {
        QPDFObjectHandle names = root.getKey("/Names");
        if (names.isDictionary() && names.getKey("/Dests").isDictionary()) {
            const auto& all = name_table(pdf, names.getKey("/Dests"));
            auto at = all.find(name.getUTF8Value());
            if (at != all.end()) result = at->second;
        }
    }
    return result;
}

// Items of a chain starting at `first`, each visited once.
std::vector<QPDFObjectHandle> chain(QPDFObjectHandle first, std::set<QPDFObjGen>& seen)
{
    std::vector<QPDFObjectHandle> items;
    for (QPDFObjectHandle at = first; at.isDictionary(); at = at.getKey("/Next")) {
        // Only indirect items have an object id to recognise. A direct dictionary is always taken,
        // and a repeated indirect item ends the chain, which cuts loops.
        if (at.isIndirect() && !seen.insert(at.getObjGen()).second) break;
        items.push_back(at);
    }
    return items;
}

std::vector<Node> read_tree(QPDFObjectHandle first, std::set<QPDFObjGen>& seen, int depth)
{
    std::vector<Node> nodes;
    for (auto& item : chain(first, seen)) {
        Node n{item, {}};
        // The seen set is shared across the whole tree, so an item reached twice appears once. An
        // item at depth 64 is kept without children, and relink then removes its /First and /Last.
        if (depth < kMaxDepth) n.kids = read_tree(item.getKey("/First"), seen, depth + 1);
        nodes.push_back(std::move(n));
    }
    return nodes;
}

// Children are pruned first, so a heading is judged by what is left under it. Example: a heading
// with no target whose two children both go to dropped pages loses both children and is then
// removed itself. An item that never had children is kept even without a target.
std::vector<Node> prune(QPDF& pdf, std::vector<Node> nodes, const std::set<QPDFObjGen>& dropped)
{
    std::vector<Node> out;
    for (auto& n : nodes) {
        const bool had_kids = !n.kids.empty();
        n.kids = prune(pdf, std::move(n.kids), dropped);
        QPDFObjectHandle page = target_page(pdf, n.item);
        const bool goes_to_dropped = page.isIndirect() && dropped.count(page.getObjGen());
        // Any /A counts as a target, even one that is not a GoTo, so such a heading stays.
        const bool has_target = page.isIndirect() || n.item.hasKey("/A");
        if (goes_to_dropped || (had_kids && n.kids.empty() && !has_target)) {
            for (auto& k : n.kids) out.push_back(std::move(k));
        } else {
            out.push_back(std::move(n));
        }
    }
    return out;
}

// Visible items below an open node: each child, plus what an open child shows.
long long relink(QPDFObjectHandle parent, std::vector<Node>& nodes)
{
    // A negative /Count marks a closed item. Its sign is kept and its size becomes the number of
    // descendants counted here. Example: child c1 is closed with 3 children, and c2 has no
    // children. c1 gets /Count −3, c2 loses /Count, and the parent sees 2.
    long long visible = 0;
    for (size_t i = 0; i < nodes.size(); ++i) {
        QPDFObjectHandle item = nodes[i].item;
        item.replaceKey("/Parent", parent);
        if (i > 0) item.replaceKey("/Prev", nodes[i - 1].item);
        else item.removeKey("/Prev");
        if (i + 1 < nodes.size()) item.replaceKey("/Next", nodes[i + 1].item);
        else item.removeKey("/Next");
        const bool closed = item.getKey("/Count").isInteger() && item.getKey("/Count").getIntValue() < 0;
        long long below = relink(item, nodes[i].kids);
        if (nodes[i].kids.empty()) item.removeKey("/Count");
        else item.replaceKey("/Count", QPDFObjectHandle::newInteger(closed ? -below : below));
        visible += 1 + (closed ? 0 : below);
    }
    // An empty list removes /First and /Last, so the parent no longer points at removed items.
    if (nodes.empty()) {
        parent.removeKey("/First");
        parent.removeKey("/Last");
    } else {
        parent.replaceKey("/First", nodes.front().item);
        parent.replaceKey("/Last", nodes.back().item);
    }
    return visible;
}

} // namespace

// Follows at most four hops of names and /D dictionaries, so a name that resolves back to itself
// still ends. It then takes the first array element only if that element is an indirect
// dictionary, meaning a page object in this file. Anything else gives a null handle.
QPDFObjectHandle dest_page(QPDF& pdf, QPDFObjectHandle dest)
{
    for (int hop = 0; hop < 4; ++hop) {
        if (dest.isName() || dest.isString()) dest = named_dest(pdf, dest);
        else if (dest.isDictionary() && dest.hasKey("/D")) dest = dest.getKey("/D");
        else break;
    }
    if (dest.isArray() && dest.getArrayNItems() > 0) {
        QPDFObjectHandle page = dest.getArrayItem(0);
        if (page.isIndirect() && page.isDictionary()) return page;
    }
    return QPDFObjectHandle::newNull();
}

QPDFObjectHandle target_page(QPDF& pdf, QPDFObjectHandle item)
{
    // /Dest takes precedence over /A when both are present, and only a GoTo action is followed.
    if (!item.isDictionary()) return QPDFObjectHandle::newNull();
    if (item.hasKey("/Dest")) return dest_page(pdf, item.getKey("/Dest"));
    QPDFObjectHandle action = item.getKey("/A");
    if (action.isDictionary() && action.getKey("/S").isNameAndEquals("/GoTo"))
        return dest_page(pdf, action.getKey("/D"));
    return QPDFObjectHandle::newNull();
}

// When every item is pruned, the catalog's /Outlines is removed. Otherwise the outline root's
// /Count becomes the total number of visible items.
void prune_outline(QPDF& pdf, const std::set<QPDFObjGen>& dropped)
{
    QPDFObjectHandle root = pdf.getRoot();
    QPDFObjectHandle outlines = root.getKey("/Outlines");
    if (!outlines.isDictionary()) return;
    std::set<QPDFObjGen> seen;
    std::vector<Node> nodes = prune(pdf, read_tree(outlines.getKey("/First"), seen, 0), dropped);
    if (nodes.empty()) {
        root.removeKey("/Outlines");
        return;
    }
    outlines.replaceKey("/Count", QPDFObjectHandle::newInteger(relink(outlines, nodes)));
}

namespace {

// The destination is replaced only when the name resolves to an array, directly or through a /D
// dictionary. Names that do not resolve stay as they are.
void explicit_dest(QPDF& pdf, QPDFObjectHandle holder, const char* key)
{
    QPDFObjectHandle dest = holder.getKey(key);
    if (!(dest.isName() || dest.isString())) return;
    QPDFObjectHandle resolved = named_dest(pdf, dest);
    if (resolved.isDictionary()) resolved = resolved.getKey("/D");
    if (resolved.isArray()) holder.replaceKey(key, resolved);
}

void explicit_item(QPDF& pdf, QPDFObjectHandle item)
{
    explicit_dest(pdf, item, "/Dest");
    QPDFObjectHandle action = item.getKey("/A");
    if (action.isDictionary() && action.getKey("/S").isNameAndEquals("/GoTo")) explicit_dest(pdf, action, "/D");
}

} // namespace

// Walks the outline with an explicit stack instead of recursion. The shared seen set visits each
// indirect item once, and the cap of 100000 pops bounds the walk. Link annotations on every page
// are then handled the same way.
void make_dests_explicit(QPDF& pdf)
{
    QPDFObjectHandle outlines = pdf.getRoot().getKey("/Outlines");
    if (outlines.isDictionary()) {
        std::set<QPDFObjGen> seen;
        std::vector<QPDFObjectHandle> stack{outlines.getKey("/First")};
        for (int depth = 0; !stack.empty() && depth < 100000; ++depth) {
            QPDFObjectHandle first = stack.back();
            stack.pop_back();
            for (auto& item : chain(first, seen)) {
                explicit_item(pdf, item);
                // A missing /First is pushed as a null handle, and chain returns nothing for it.
                stack.push_back(item.getKey("/First"));
            }
        }
    }
    for (QPDFObjectHandle page : pdf.getAllPages()) {
        QPDFObjectHandle annots = page.getKey("/Annots");
        if (!annots.isArray()) continue;
        for (auto& annot : annots.aitems())
            if (annot.isDictionary() && annot.getKey("/Subtype").isNameAndEquals("/Link")) explicit_item(pdf, annot);
    }
}

std::vector<QPDFObjectHandle> top_level_items(QPDF& pdf)
{
    QPDFObjectHandle outlines = pdf.getRoot().getKey("/Outlines");
    if (!outlines.isDictionary()) return {};
    std::set<QPDFObjGen> seen;
    return chain(outlines.getKey("/First"), seen);
}

void write_outline(QPDF& pdf, const std::vector<OutlineEntry>& entries)
{
    // A new indirect outline root replaces any /Outlines already in pdf.
    QPDFObjectHandle outlines = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
    outlines.replaceKey("/Type", QPDFObjectHandle::newName("/Outlines"));
    std::vector<Node> top;
    for (const auto& e : entries) {
        QPDFObjectHandle item = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
        item.replaceKey("/Title", QPDFObjectHandle::newUnicodeString(e.title));
        QPDFObjectHandle dest = QPDFObjectHandle::newArray();
        // Each entry opens its first page with /Fit, and first_page must already be an object of
        // pdf.
        dest.appendItem(e.first_page);
        dest.appendItem(QPDFObjectHandle::newName("/Fit"));
        item.replaceKey("/Dest", dest);
        Node n{item, {}};
        // The copied items keep their own children; only their chain under the entry is relinked.
        std::set<QPDFObjGen> seen;
        // Each entry gets its own seen set, so loops among that entry's copied items are cut. The
        // top-level copies themselves are added without a check.
        for (QPDFObjectHandle kid : e.items) n.kids.push_back(Node{kid, read_tree(kid.getKey("/First"), seen, 1)});
        top.push_back(std::move(n));
    }
    // relink sets the new /Parent of each entry and its items, the entries' chain and all counts.
    // The new entries have no /Count yet, so they count as open, while the copied items keep their
    // own open or closed sign.
    outlines.replaceKey("/Count", QPDFObjectHandle::newInteger(relink(outlines, top)));
    pdf.getRoot().replaceKey("/Outlines", outlines);
}

} // namespace nv::office
