#include "searchable_pdf.h"

#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <memory>
#include <vector>

#include "failure.h"
#include "helper.h"
#include "image_codec.h"
#include "img2pdf.h"
#include "names.h"
#include "pdf_open.h"
#include "pdf_save.h"
#include "staging.h"
#include "sys_error.h"

namespace nv::office {

namespace {

std::unique_ptr<QPDF> load_layer(const std::string& bytes)
{
    auto pdf = std::make_unique<QPDF>();
    try {
        pdf->processMemoryFile("text layer", bytes.data(), bytes.size());
        pdf->getAllPages();
    } catch (const std::exception& e) {
        throw Failure("文字层读不回来：" + reader_text(e));
    }
    return pdf;
}

} // namespace

bool is_signed(QPDF& pdf)
{
    QPDFObjectHandle root = pdf.getRoot();
    QPDFObjectHandle perms = root.getKey("/Perms");
    if (perms.isDictionary() && !perms.getKey("/DocMDP").isNull()) return true;
    QPDFAcroFormDocumentHelper form(pdf);
    if (!form.hasAcroForm()) return false;
    for (auto& field : form.getFormFields())
        if (field.getFieldType() == "/Sig" && !field.getValue().isNull()) return true;
    return false;
}

void overlay_text_layer(QPDF& doc, QPDF& layer)
{
    auto pages = QPDFPageDocumentHelper(doc).getAllPages();
    auto layer_pages = QPDFPageDocumentHelper(layer).getAllPages();
    if (pages.size() != layer_pages.size()) throw Failure("文字层的页数和原文件对不上");
    for (size_t i = 0; i < pages.size(); ++i) {
        QPDFPageObjectHelper& page = pages[i];
        QPDFObjectHandle form = doc.copyForeignObject(layer_pages[i].getFormXObjectForPage());
        // The page's own copy of its resources (often one dictionary serves every page), so the
        // name added here lands on this page only.
        QPDFObjectHandle resources = page.getAttribute("/Resources", true);
        resources = resources.isDictionary() ? resources.shallowCopy() : QPDFObjectHandle::newDictionary();
        page.getObjectHandle().replaceKey("/Resources", resources);
        QPDFObjectHandle xobjects = resources.getKey("/XObject");
        xobjects = xobjects.isDictionary() ? xobjects.shallowCopy() : QPDFObjectHandle::newDictionary();
        resources.replaceKey("/XObject", xobjects);
        int suffix = 0;
        const std::string name = resources.getUniqueResourceName("/NvText", suffix);
        xobjects.replaceKey(name, form);
        // The visible page is the crop box, as the helper rendered it; the text is laid over
        // it the way the page shows, whatever its /Rotate.
        const auto box = page.getCropBox(false, false).getArrayAsRectangle();
        const std::string place = page.placeFormXObject(form, name, box, true, true, true);
        // The page's content may leave its graphics state changed: it is closed off first.
        page.addPageContents(doc.newStream("q\n"), true);
        page.addPageContents(doc.newStream("\nQ\n" + place), false);
    }
}

void tool_ocrpdf(const ToolInput& job, ToolReport& out)
{
    for (std::size_t i = 0; i < job.files.size(); ++i) {
        const std::string& path = job.files[i];
        job.starting(i);
        try {
            const std::string target = output_path(path, "（可搜索）", "pdf");
            // The helper reads and writes by name only inside a private folder of ours, which
            // goes with everything in it when this file is done.
            WorkFolder work;
            Opened doc;
            std::string source = path;
            std::string password;
            // The reader works on these in place: they live as long as the documents.
            std::string pdf_bytes, layer_bytes;
            if (ext_lower(path) == "pdf") {
                doc = open_with_password(path, job.password);
                if (doc.pdf->getAllPages().empty()) throw Failure("这份 PDF 没有页");
                if (is_signed(*doc.pdf)) throw Failure(kSignedPdf);
                if (!doc.open_password.empty()) password = job.password;
            } else {
                std::string bytes;
                try {
                    bytes = read_file(path);
                } catch (const SysError& e) {
                    throw Failure(std::string("读不了：") + e.what());
                }
                pdf_bytes = build_images_pdf(prepare_images(bytes));
                work.write_new("pages.pdf", pdf_bytes);  // handed to the helper as a new file of ours
                source = work.path() + "/pages.pdf";
                doc.pdf = std::make_unique<QPDF>();
                doc.pdf->processMemoryFile(path.c_str(), pdf_bytes.data(), pdf_bytes.size());
            }
            HelperResult r = run_helper(job.env, "textpdf", source, work.path() + "/layer.pdf", "", password, job.watch());
            if (!r.ok) throw Failure(r.text);
            if (auto layer_read = work.read("layer.pdf")) layer_bytes = std::move(*layer_read);
            else throw Failure("没写出文字层");
            auto layer = load_layer(layer_bytes);
            overlay_text_layer(*doc.pdf, *layer);
            save_pdf(*doc.pdf, target, [&](QPDFWriter& w) {
                if (!doc.open_password.empty()) protect(w, doc.open_password);
            });
            out.done.push_back(target);
        } catch (const Failure& e) {
            out.fail(display_name(path), e.what());
        } catch (const SysError& e) {
            out.fail(display_name(path), write_failure(e, path));
        } catch (const std::bad_alloc&) {
            out.fail(display_name(path), "内存不够了");
        } catch (const std::exception& e) {
            // The reader's complaint about a part of the document it could not take apart.
            out.fail(display_name(path), "加不上文字层：" + reader_text(e));
        }
    }
}

} // namespace nv::office
