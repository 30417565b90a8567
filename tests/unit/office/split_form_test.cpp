/*
 * Builds a filled three-page AcroForm with qpdf and checks that splitting it to pages 1-2 removes
 * the fields whose widgets were only on page 3, values included. It also checks that fields with a
 * widget on a kept page stay. `make_filled_form` renders a plain PDF, adds the fields and widgets
 * to it, writes the form and deletes the plain file. The test searches both the written output and
 * a qdf expansion of it for the value strings. It then reads the remaining fields' full names from
 * qpdf's JSON.
 */
#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include <filesystem>

#include "support.h"

namespace nv::office {
namespace {

using nlohmann::json;
using test::office;

// Each object is made indirect so that one object can be shared by /Parent, /Kids, /Annots,
// /Fields and /CO.
QPDFObjectHandle parse(QPDF& pdf, const std::string& text) { return pdf.makeIndirectObject(QPDFObjectHandle::parse(text)); }

// A filled 3-page form as form designers write them: a field group "who" holding "name" (its
// widget, with the value drawn in its appearance, on page 3) and "city" (field and widget in
// one, page 1); "both" with one widget on page 1 and one on page 3; "note" alone on page 3.
void make_filled_form(const std::string& path)
{
    test::make_text_pdf(path + ".plain", "form", 3);
    QPDF pdf;
    pdf.processFile((path + ".plain").c_str());
    auto pages = pdf.getAllPages();
    // Gives each widget the same rectangle and /F 4 (print), points /P at its page, and appends it
    // to the page's /Annots, creating the array when the page has none.
    auto widget = [&](QPDFObjectHandle page, QPDFObjectHandle parent) {
        auto w = parse(pdf, "<< /Type /Annot /Subtype /Widget /Rect [50 600 300 620] /F 4 >>");
        w.replaceKey("/P", page);
        if (!parent.isNull()) w.replaceKey("/Parent", parent);
        QPDFObjectHandle annots = page.getKey("/Annots");
        if (!annots.isArray()) {
            annots = QPDFObjectHandle::newArray();
            page.replaceKey("/Annots", annots);
        }
        page.getKey("/Annots").appendItem(w);
        return w;
    };
    auto who = parse(pdf, "<< /T (who) /FT /Tx >>");
    // `name` has no /FT of its own, so it inherits /Tx from `who`; its value is also drawn in the
    // appearance stream below, so that text must disappear too.
    auto name = parse(pdf, "<< /T (name) /V (secret-name-value) /DA (/Helv 10 Tf 0 g) >>");
    name.replaceKey("/Parent", who);
    auto name_w = widget(pages[2], name);
    auto ap = pdf.newStream("/Tx BMC BT /Helv 10 Tf 2 5 Td (secret-name-value) Tj ET EMC");
    ap.replaceDict(QPDFObjectHandle::parse("<< /Type /XObject /Subtype /Form /BBox [0 0 250 20] >>"));
    name_w.replaceKey("/AP", QPDFObjectHandle::parse("<< >>"));
    name_w.getKey("/AP").replaceKey("/N", ap);
    name.replaceKey("/Kids", QPDFObjectHandle::newArray({name_w}));
    // `city` is a field and widget in one dict: a widget with /Parent `who` and its own /T and /V.
    auto city = widget(pages[0], who);
    city.replaceKey("/T", QPDFObjectHandle::newString("city"));
    city.replaceKey("/V", QPDFObjectHandle::newString("kept-city-value"));
    who.replaceKey("/Kids", QPDFObjectHandle::newArray({name, city}));
    auto both = parse(pdf, "<< /T (both) /FT /Tx /V (two-page-value) >>");
    // With one widget on page 1, `both` has to survive a 1-2 split even though its other widget
    // goes.
    both.replaceKey("/Kids", QPDFObjectHandle::newArray({widget(pages[0], both), widget(pages[2], both)}));
    // `note` is a top-level field and widget in one, on page 3 only.
    auto note = widget(pages[2], QPDFObjectHandle::newNull());
    note.replaceKey("/T", QPDFObjectHandle::newString("note"));
    note.replaceKey("/FT", QPDFObjectHandle::newName("/Tx"));
    note.replaceKey("/V", QPDFObjectHandle::newString("dropped-note-value"));
    auto form = QPDFObjectHandle::parse("<< /DA (/Helv 0 Tf 0 g) >>");
    form.replaceKey("/Fields", QPDFObjectHandle::newArray({who, both, note}));
    // /CO also lists `note`, so the dropped field's value can still be reached from the
    // calculation order as well as from /Fields.
    form.replaceKey("/CO", QPDFObjectHandle::newArray({note, both}));
    pdf.getRoot().replaceKey("/AcroForm", form);
    QPDFWriter w(pdf, path.c_str());
    w.write();
    std::filesystem::remove(path + ".plain");
}

// Keeping pages 1-2 takes the fields that lived only on page 3 out with their values; what
// is on the kept pages stays fillable.
TEST(SplitForm, FieldsOfDroppedPagesLeaveWithTheirValues)
{
    test::TempDir dir;
    make_filled_form(dir / "form.pdf");
    ASSERT_TRUE(test::qpdf_check(dir / "form.pdf"));
    json r = office("split", {dir / "form.pdf"}, "1-2");
    ASSERT_EQ(r["done"], json::array({dir / "form-1-2页.pdf"})) << r.dump();
    const std::string out = dir / "form-1-2页.pdf";
    EXPECT_TRUE(test::qpdf_check(out));
    const std::string qdf = dir / "out.qdf";
    // The qdf copy has no object streams and its streams are uncompressed, so a plain byte search
    // also finds values held in compressed streams.
    ASSERT_EQ(test::run_cmd({"qpdf", "--qdf", "--object-streams=disable", out, qdf}).status, 0);
    for (const std::string& bytes : {test::read_bytes(out), test::read_bytes(qdf)}) {
        EXPECT_EQ(bytes.find("secret-name-value"), std::string::npos);
        EXPECT_EQ(bytes.find("dropped-note-value"), std::string::npos);
    }
    const std::string all = test::read_bytes(qdf);
    EXPECT_NE(all.find("kept-city-value"), std::string::npos);
    EXPECT_NE(all.find("two-page-value"), std::string::npos);
    json form = json::parse(test::run_cmd({"qpdf", "--json", "--json-key=acroform", out}).out)["acroform"];
    std::vector<std::string> names;
    for (const auto& f : form["fields"]) names.push_back(f["fullname"]);
    // Full names join parent and child with a dot, so `who.city` stays while `who.name` and `note`
    // are gone.
    EXPECT_EQ(names, (std::vector<std::string>{"who.city", "both"})) << form.dump();
}

} // namespace
} // namespace nv::office
