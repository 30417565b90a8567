#pragma once
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "office.h"

namespace nv::office {

// What one run collects: outputs in the order written, and [name, reason] pairs.
struct ToolReport {
    std::vector<std::string> done;
    std::vector<std::pair<std::string, std::string>> failed;
    void fail(std::string name, std::string reason) { failed.emplace_back(std::move(name), std::move(reason)); }
};

// Everything a tool routine gets: the files, the range and password ("" when absent), the environment.
struct ToolInput {
    const std::vector<std::string>& files;
    const std::string& range;
    const std::string& password;
    const Env& env;
    const Progress& progress;
    // Announces files[i]; call it before the file is touched, failing or not.
    void starting(std::size_t i) const;
};

void tool_doc2pdf(const ToolInput&, ToolReport&);
void tool_pdf2docx(const ToolInput&, ToolReport&);
void tool_pdf2txt(const ToolInput&, ToolReport&);
void tool_pdf2pptx(const ToolInput&, ToolReport&);
void tool_pdf2img(const ToolInput&, ToolReport&);
void tool_ocr(const ToolInput&, ToolReport&);
void tool_merge(const ToolInput&, ToolReport&);
void tool_split(const ToolInput&, ToolReport&);
void tool_compress(const ToolInput&, ToolReport&);
void tool_encrypt(const ToolInput&, ToolReport&);
void tool_decrypt(const ToolInput&, ToolReport&);
void tool_img2pdf(const ToolInput&, ToolReport&);
void tool_heic(const ToolInput&, ToolReport&);

// The text route of doc2pdf, for one .txt input. Returns the reason to give when the text
// holds characters the writer cannot draw and no office suite converts it either.
std::optional<std::string> text_to_pdf_file(const std::string& input, ToolReport&);

} // namespace nv::office
