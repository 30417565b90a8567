/*
 * Reports the tools that are not supported yet as a failure for each input file. doc2pdf converts
 * only .txt inputs, through text_to_pdf_file.
 */
#include "names.h"
#include "tools.h"

namespace nv::office {

namespace {

void not_yet(const char* id, const Job& job, Outcome& out)
{
    // Names files with display_name, while doc2pdf's own refusal uses bare_name.
    for (const auto& path : job.files) out.fail(display_name(path), std::string("还不支持：") + id);
}

} // namespace

void tool_doc2pdf(const Job& job, Outcome& out)
{
    for (const auto& path : job.files) {
        // Chosen by the lowercased extension, so "TXT" also goes to text_to_pdf_file.
        if (ext_lower(path) == "txt") text_to_pdf_file(path, out);
        else out.fail(bare_name(path), "还不支持：doc2pdf");
    }
}

void tool_pdf2pptx(const Job& job, Outcome& out) { not_yet("pdf2pptx", job, out); }
void tool_pdf2img(const Job& job, Outcome& out) { not_yet("pdf2img", job, out); }
void tool_ocr(const Job& job, Outcome& out) { not_yet("ocr", job, out); }
void tool_heic(const Job& job, Outcome& out) { not_yet("heic", job, out); }

} // namespace nv::office
