#include "page_range.h"

#include <algorithm>
#include <optional>
#include <string>

#include "text/utf8.h"

namespace nv::office {

namespace {

// An optional "+", then digits only, at most 4294967295.
std::optional<unsigned long long> parse_number(std::string_view s)
{
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    unsigned long long v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<unsigned>(c - '0');
        if (v > 4294967295ULL) return std::nullopt;
    }
    return v;
}

} // namespace

PageChoice choose_pages(std::string_view range, unsigned pages)
{
    PageChoice choice;
    std::vector<unsigned>& kept = choice.kept;
    range = text::trim(range);
    if (range.empty()) {
        for (unsigned p = 1; pages >= 2 && p <= pages / 2; ++p) kept.push_back(p);
        return choice;
    }
    std::string text(range);
    // The full-width comma and the enumeration comma separate like the ASCII one.
    for (const char* sep : {"\xEF\xBC\x8C", "\xE3\x80\x81"})
        for (size_t at; (at = text.find(sep)) != std::string::npos;) text.replace(at, 3, ",");
    size_t start = 0;
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        std::string_view piece = text::trim(std::string_view(text).substr(start, comma - start));
        start = comma + 1;
        if (piece.empty()) continue;
        size_t dash = piece.find('-');
        if (dash != std::string_view::npos) {
            auto a = parse_number(text::trim(piece.substr(0, dash)));
            auto b = parse_number(text::trim(piece.substr(dash + 1)));
            if (!a || !b) continue;
            if (std::max(*a, *b) > pages) choice.past_end = true;
            unsigned long long lo = std::max(1ULL, std::min(*a, *b));
            unsigned long long hi = std::min<unsigned long long>(pages, std::max(*a, *b));
            for (unsigned long long p = lo; p <= hi; ++p) kept.push_back(static_cast<unsigned>(p));
        } else if (auto n = parse_number(piece); n && *n >= 1) {
            if (*n <= pages) kept.push_back(static_cast<unsigned>(*n));
            else choice.past_end = true;
        }
    }
    std::sort(kept.begin(), kept.end());
    kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
    return choice;
}

} // namespace nv::office
