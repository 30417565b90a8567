/*
 * Turns a typed page range into a sorted, duplicate-free list of 1-based page numbers.
 * Input-method punctuation is first mapped to ASCII, then the text is split on commas. Each piece
 * is a single number or a dash-separated pair, and a piece that does not parse is skipped. Numbers
 * past the last page are dropped and reported through past_end.
 */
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
        // The bound is checked after every digit, so "4294967296" fails and a long run of digits
        // stops early. Leading zeros are accepted: "007" is 7.
        v = v * 10 + static_cast<unsigned>(c - '0');
        if (v > 4294967295ULL) return std::nullopt;
    }
    return v;
}

// What a Chinese or Japanese input method types for a range, as ASCII: full-width digits,
// "+" and "-", the full-width and enumeration commas, and the dashes and tildes people write
// between two page numbers ("1~3", "1—3", "1〜3").
std::string plain_range(std::string_view s)
{
    struct Swap {
        std::string_view from;
        char to;
    };
    static constexpr Swap kSwaps[] = {
        {"\xEF\xBC\x8C", ','}, {"\xE3\x80\x81", ','}, {"\xEF\xBC\x8D", '-'}, {"\xEF\xBC\x8B", '+'},
        {"\xE2\x80\x90", '-'}, {"\xE2\x80\x91", '-'}, {"\xE2\x80\x92", '-'}, {"\xE2\x80\x93", '-'},
        {"\xE2\x80\x94", '-'}, {"\xE2\x80\x95", '-'}, {"\xE2\x88\x92", '-'}, {"\xE3\x80\x9C", '-'},
        {"\xEF\xBD\x9E", '-'}, {"\xE3\x80\x80", ' '}, {"~", '-'},
    };
    std::string out;
    out.reserve(s.size());
    for (size_t at = 0; at < s.size();) {
        const auto b = static_cast<unsigned char>(s[at]);
        // U+FF10 … U+FF19: EF BC 90 … EF BC 99
        if (b == 0xEF && at + 2 < s.size() && static_cast<unsigned char>(s[at + 1]) == 0xBC) {
            const auto d = static_cast<unsigned char>(s[at + 2]);
            if (d >= 0x90 && d <= 0x99) {
                out += static_cast<char>('0' + (d - 0x90));
                at += 3;
                continue;
            }
        }
        bool swapped = false;
        for (const Swap& w : kSwaps)
            if (s.substr(at, w.from.size()) == w.from) {
                out += w.to;
                at += w.from.size();
                swapped = true;
                break;
            }
        if (!swapped) out += s[at++];
    }
    return out;
}

} // namespace

PageChoice choose_pages(std::string_view range, unsigned pages)
{
    PageChoice choice;
    std::vector<unsigned>& kept = choice.kept;
    range = text::trim(range);
    if (range.empty()) {
        // An empty range selects the first half. Example: 7 pages give 1 to 3 (7 / 2 = 3), and
        // fewer than 2 pages give nothing.
        for (unsigned p = 1; pages >= 2 && p <= pages / 2; ++p) kept.push_back(p);
        return choice;
    }
    const std::string text = plain_range(range);
    size_t start = 0;
    // `<=` lets the piece after the last comma be read. start then moves past the end, which ends
    // the loop.
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        std::string_view piece = text::trim(std::string_view(text).substr(start, comma - start));
        start = comma + 1;
        if (piece.empty()) continue;
        // Only the first dash splits the piece, so in "1-2-3" the right side "2-3" fails to parse
        // and the piece is skipped.
        size_t dash = piece.find('-');
        if (dash != std::string_view::npos) {
            auto a = parse_number(text::trim(piece.substr(0, dash)));
            auto b = parse_number(text::trim(piece.substr(dash + 1)));
            if (!a || !b) continue;
            if (std::max(*a, *b) > pages) choice.past_end = true;
            // The order of the two numbers does not matter, so "5-2" keeps 2 to 5. A 0 is raised
            // to 1, so "0-0" keeps nothing. Example: with 10 pages, "8-12" keeps 8 to 10 and sets
            // past_end.
            unsigned long long lo = std::max(1ULL, std::min(*a, *b));
            unsigned long long hi = std::min<unsigned long long>(pages, std::max(*a, *b));
            for (unsigned long long p = lo; p <= hi; ++p) kept.push_back(static_cast<unsigned>(p));
        } else if (auto n = parse_number(piece); n && *n >= 1) {
            if (*n <= pages) kept.push_back(static_cast<unsigned>(*n));
            else choice.past_end = true;
        }
    }
    // Overlapping pieces such as "1-3,2" still yield 1, 2 and 3 once each.
    std::sort(kept.begin(), kept.end());
    kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
    return choice;
}

} // namespace nv::office
