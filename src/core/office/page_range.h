#pragma once
#include <string_view>
#include <vector>

namespace nv::office {

// What a page range picks: the kept pages (ascending, unique, within 1..pages), and whether
// a page number in it lies past the end of the document.
struct PageChoice {
    std::vector<unsigned> kept;
    bool past_end = false;
};

// "1-3,5" style; ",", the full-width "，" and the enumeration comma "、" separate. Full-width
// digits count as digits, and "~", "〜", "～", "－" and the dashes (– —) join like "-". An empty
// range keeps the first half of a document of two pages or more.
PageChoice choose_pages(std::string_view range, unsigned pages);

inline std::vector<unsigned> parse_range(std::string_view range, unsigned pages)
{
    return choose_pages(range, pages).kept;
}

} // namespace nv::office
