#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFNameTreeObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <filesystem>
#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include "support.h"

namespace nv::office {
namespace {

using nlohmann::json;
using test::office;

// Where the links and the outline of a file go, followed the way a viewer does it (explicit
// and named destinations, GoTo actions): a page index from 0, -1 when nowhere. Read with the
// library directly, not through the tool's code.
struct Targets {
    std::vector<std::vector<int>> links;  // per page, its GoTo links in order
    // per top-level outline item: itself, then its items below, depth first
    std::vector<std::vector<std::pair<std::string, int>>> outline;
};

Targets read_targets(const std::string& path)
{
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.processFile(path.c_str());
    std::map<QPDFObjGen, int> index;
    const auto pages = pdf.getAllPages();
    for (size_t i = 0; i < pages.size(); ++i) index[pages[i].getObjGen()] = static_cast<int>(i);
    QPDFObjectHandle root = pdf.getRoot();
    auto follow = [&](QPDFObjectHandle d) {
        for (int hop = 0; hop < 4; ++hop) {
            if (d.isName() && root.getKey("/Dests").isDictionary()) {
                d = root.getKey("/Dests").getKey(d.getName());
            } else if (d.isString() && root.getKey("/Names").getKey("/Dests").isDictionary()) {
                QPDFNameTreeObjectHelper tree(root.getKey("/Names").getKey("/Dests"), pdf);
                QPDFObjectHandle found;
                if (!tree.findObject(d.getUTF8Value(), found)) return -1;
                d = found;
            } else if (d.isDictionary()) {
                d = d.getKey("/D");
            } else {
                break;
            }
        }
        if (!d.isArray() || d.getArrayNItems() == 0 || !d.getArrayItem(0).isIndirect()) return -1;
        auto at = index.find(d.getArrayItem(0).getObjGen());
        return at == index.end() ? -1 : at->second;
    };
    auto goes = [&](QPDFObjectHandle item) {
        if (item.hasKey("/Dest")) return follow(item.getKey("/Dest"));
        if (item.getKey("/A").getKey("/S").isNameAndEquals("/GoTo")) return follow(item.getKey("/A").getKey("/D"));
        return -2;  // not a GoTo (a web address, ...)
    };
    Targets t;
    for (auto page : pages) {
        std::vector<int> targets;
        QPDFObjectHandle annots = page.getKey("/Annots");
        if (annots.isArray())
            for (auto& a : annots.aitems())
                if (a.isDictionary() && a.getKey("/Subtype").isNameAndEquals("/Link") && goes(a) != -2) targets.push_back(goes(a));
        t.links.push_back(targets);
    }
    std::set<QPDFObjGen> seen;
    std::function<void(QPDFObjectHandle, std::vector<std::pair<std::string, int>>&)> walk = [&](QPDFObjectHandle item, auto& out) {
        for (; item.isDictionary() && seen.insert(item.getObjGen()).second; item = item.getKey("/Next")) {
            out.emplace_back(item.getKey("/Title").getUTF8Value(), goes(item));
            walk(item.getKey("/First"), out);
        }
    };
    for (QPDFObjectHandle top = root.getKey("/Outlines").getKey("/First"); top.isDictionary(); top = top.getKey("/Next")) {
        if (!seen.insert(top.getObjGen()).second) break;
        t.outline.emplace_back();
        t.outline.back().emplace_back(top.getKey("/Title").getUTF8Value(), goes(top));
        walk(top.getKey("/First"), t.outline.back());
    }
    return t;
}

struct MergeCase {
    const char* name;
    std::vector<std::string> inputs;  // real manuals, or "fixture" for a small linked file
};

class MergeLinks : public ::testing::TestWithParam<MergeCase> {};

// Every outline entry and every link of every input goes, in the merged file, to the same page
// it went to in its input (a dead one in the input stays dead).
TEST_P(MergeLinks, OutlineAndLinksGoToTheSamePages)
{
    test::TempDir dir;
    std::vector<std::string> files;
    for (size_t i = 0; i < GetParam().inputs.size(); ++i) {
        const std::string& from = GetParam().inputs[i];
        const std::string in = dir / ("in" + std::to_string(i) + ".pdf");
        if (from == "fixture") {
            test::make_linked_pdf(in, "f" + std::to_string(i), 5);
        } else {
            if (!test::file_exists(from)) GTEST_SKIP() << from << " is not installed";
            test::write_bytes(in, test::read_bytes(from));
        }
        files.push_back(in);
    }
    json r = office("merge", files);
    ASSERT_EQ(r["done"], json::array({dir / "in0-合并.pdf"})) << r.dump();
    ASSERT_TRUE(r["failed"].empty()) << r.dump();
    const std::string out = dir / "in0-合并.pdf";
    EXPECT_TRUE(test::qpdf_check(out));
    const Targets merged = read_targets(out);
    ASSERT_EQ(merged.outline.size(), files.size());
    int offset = 0;
    size_t followed = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        const Targets source = read_targets(files[i]);
        auto moved = [&](int t) { return t < 0 ? t : t + offset; };
        for (size_t p = 0; p < source.links.size(); ++p) {
            std::vector<int> want;
            for (int t : source.links[p]) want.push_back(moved(t));
            followed += std::count_if(want.begin(), want.end(), [](int t) { return t >= 0; });
            ASSERT_LT(offset + p, merged.links.size());
            EXPECT_EQ(merged.links[offset + p], want) << "input " << i << " page " << p + 1;
        }
        // One entry per input at its first page, with the input's own outline below it.
        std::vector<std::pair<std::string, int>> want{{std::filesystem::path(files[i]).stem().string(), offset}};
        for (const auto& top : source.outline)
            for (const auto& [title, page] : top) want.emplace_back(title, moved(page));
        followed += want.size() - 1;
        EXPECT_EQ(merged.outline[i], want) << "outline of input " << i;
        offset += static_cast<int>(source.links.size());
    }
    EXPECT_EQ(static_cast<int>(merged.links.size()), offset);
    EXPECT_GT(followed, 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, MergeLinks, ::testing::Values(
    MergeCase{"fixtures", {"fixture", "fixture", "fixture"}},
    MergeCase{"xdvipdfmx_and_reportlab", {"/usr/share/doc/maint-guide/maint-guide.en.pdf",
                                          "/usr/share/doc/python-reportlab-doc/reportlab-userguide.pdf"}},
    MergeCase{"texinfo_and_pdftex", {"/usr/share/doc/libtasn1-doc/libtasn1.pdf", "/usr/share/doc/gnuplot/gnuplot.pdf"}}),
    [](const auto& info) { return std::string(info.param.name); });

struct NamingCase {
    std::vector<std::string> files;  // "bad:" files do not open
    const char* output;
    std::vector<std::vector<std::string>> failed;
};

class MergeNaming : public ::testing::TestWithParam<NamingCase> {};

// The output is named after the first input it holds, and a merge of one file says so.
TEST_P(MergeNaming, NamedAfterWhatItHolds)
{
    test::TempDir dir;
    std::vector<std::string> paths;
    for (const auto& f : GetParam().files) {
        if (f.rfind("bad:", 0) == 0) {
            test::write_bytes(dir / f.substr(4), "not a pdf");
            paths.push_back(dir / f.substr(4));
        } else {
            test::make_text_pdf(dir / f, f, 2);
            paths.push_back(dir / f);
        }
    }
    json r = office("merge", paths);
    ASSERT_EQ(r["done"], json::array({dir / GetParam().output})) << r.dump();
    EXPECT_EQ(r["failed"], json(GetParam().failed)) << r.dump();
    EXPECT_TRUE(test::qpdf_check(dir / GetParam().output));
    EXPECT_FALSE(test::file_exists(dir / "a-合并.pdf"));
}

const char* kBad = "打不开：不是 PDF，或者文件坏了";
INSTANTIATE_TEST_SUITE_P(Table, MergeNaming, ::testing::Values(
    NamingCase{{"bad:a.pdf", "b.pdf"}, "b-合并.pdf",
               {{"a.pdf", kBad}, {"合并", "只有「b.pdf」打得开，合并出来的只有它的页"}}},
    NamingCase{{"bad:a.pdf", "b.pdf", "c.pdf"}, "b-合并.pdf", {{"a.pdf", kBad}}},
    NamingCase{{"b.pdf", "bad:a.pdf", "bad:d.pdf"}, "b-合并.pdf",
               {{"a.pdf", kBad}, {"d.pdf", kBad}, {"合并", "只有「b.pdf」打得开，合并出来的只有它的页"}}}));

} // namespace
} // namespace nv::office
