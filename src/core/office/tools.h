#pragma once
#include <atomic>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "helper.h"
#include "office.h"

namespace nv::office {

// What one run collects: outputs in the order written, and [name, reason] pairs.
struct ToolReport {
    std::vector<std::string> done;
    std::vector<std::pair<std::string, std::string>> failed;
    // [name, text] pairs about outputs that were written but are not quite what was asked for.
    std::vector<std::pair<std::string, std::string>> notes;
    // Set when the run was cancelled, with the names of the inputs left unhandled.
    bool cancelled = false;
    std::vector<std::string> left;
    void fail(std::string name, std::string reason) { failed.emplace_back(std::move(name), std::move(reason)); }
    void note(std::string name, std::string text) { notes.emplace_back(std::move(name), std::move(text)); }
};

// Thrown when the run was cancelled: it unwinds the tool so that staged outputs of the file in
// hand are removed. Not an std::exception, so no per-file handler takes it for a failure.
struct Cancelled {};

// Everything a tool routine gets: the files, the range and password ("" when absent), the
// environment, where progress goes and the run's stop request.
struct ToolInput {
    ToolInput(const std::vector<std::string>& f, const std::string& r, const std::string& pw, const Env& e,
              const Progress& p, const std::atomic<bool>& s)
        : files(f), range(r), password(pw), env(e), progress(p), stop(s) {}

    const std::vector<std::string>& files;
    const std::string& range;
    const std::string& password;
    const Env& env;
    const Progress& progress;
    const std::atomic<bool>& stop;

    // Announces files[i]; call it before the file is touched, failing or not. Throws Cancelled
    // when the run was asked to stop.
    void starting(std::size_t i) const;
    // The file in hand has reached `page` of `pages`. Reports are spaced out in time (the
    // first page of a file always goes); never throws.
    void page(std::size_t page, std::size_t pages) const;
    // Throws Cancelled when the run was asked to stop.
    void check_stop() const;
    // Page reports and the stop request for the imaging helper.
    HelperWatch watch() const;
    // The index of the file announced last.
    std::size_t current() const { return m_current; }

private:
    void report(std::size_t page, std::size_t pages) const;
    mutable std::size_t m_current = 0;
    mutable std::chrono::steady_clock::time_point m_last_report{};
    mutable bool m_page_reported = false;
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

// The text route of doc2pdf, for one .txt input in any common encoding. Returns the text as
// UTF-8 when it holds characters the writer cannot draw, with the reason to give when no
// office suite converts it either.
struct SuiteText {
    std::string reason;
    std::string utf8;
};
std::optional<SuiteText> text_to_pdf_file(const std::string& input, ToolReport&);

// A text file whose encoding is none of the common ones, or that is not text at all.
inline constexpr const char* kUndecodableText = "认不出这份文本的编码（不是 UTF-8、UTF-16、GB18030 这类常见编码），没有转";

} // namespace nv::office
