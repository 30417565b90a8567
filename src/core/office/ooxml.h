#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nv::office {

// One entry of a package: name inside the ZIP and its bytes.
using Entry = std::pair<std::string, std::string>;

// A rendered page for a slide: PNG bytes and the size from its header.
struct PageImage {
    std::string png;
    unsigned width = 0;
    unsigned height = 0;
};

// Where a w × h picture sits on the 16:9 slide, in EMU.
struct Placement {
    long long x = 0, y = 0, cx = 0, cy = 0;
};

std::string xml_escape(std::string_view text);
Placement place_picture(unsigned w, unsigned h);

// The parts of a word-processing package (one paragraph per line) and of a presentation
// (one picture slide per page), in the order they are written.
std::vector<Entry> docx_entries(std::string_view title, std::string_view text);
std::vector<Entry> pptx_entries(const std::vector<PageImage>& pages);

// Writes the entries as a ZIP (Deflate) into an existing file, replacing its content.
// Returns "" on success, otherwise the ZIP writer's error text.
std::string write_zip(const std::string& path, const std::vector<Entry>& entries);

} // namespace nv::office
