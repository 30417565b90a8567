#pragma once
#include <string>

#include <qpdf/QPDF.hh>

#include "tools.h"

namespace nv::office {

// Why a signed document is left alone: a change after signing breaks the signature.
inline constexpr const char* kSignedPdf = "这份 PDF 有数字签名，加上文字层会让签名失效，所以没有动它";

// The document carries a signature (a signature field with a value) or certifies which
// changes it allows (/Perms /DocMDP).
bool is_signed(QPDF& pdf);

// Lays page i of `layer` over page i of `doc` as a Form XObject fitted to the visible page
// (its rotation undone), leaving the page's own content and resources as they are. The
// layer must stay alive until `doc` is written. Throws Failure when the page counts differ.
void overlay_text_layer(QPDF& doc, QPDF& layer);

// {stem}（可搜索）.pdf for each PDF or image: the pages as they were (for an image, the page
// images to PDF makes), with the recognised text over them, invisible but selectable.
void tool_ocrpdf(const ToolInput& job, ToolReport& out);

} // namespace nv::office
