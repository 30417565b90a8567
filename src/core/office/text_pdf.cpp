/*
 * Turns one text file into a PDF set in Helvetica, or hands the text back for an office suite when
 * it holds a character Helvetica cannot draw. text_to_pdf_file reads the file and decodes it to
 * UTF-8. layout_text then maps each character to its WinAnsi code through winansi, expands tabs
 * and drops control characters. wrap_into cuts each line against kTextLineRoom, using widths
 * summed by helvetica_width. The lines go to build_text_pdf and are written staged; when layout
 * fails, undrawable_reason picks the message returned with the text.
 */
#include "text_pdf.h"

#include "failure.h"
#include "text_decode.h"

#include "names.h"
#include "pdf_bytes.h"
#include "staging.h"
#include "sys_error.h"
#include "tools.h"

namespace nv::office {

namespace {

// Helvetica advance widths (thousandths of an em) for WinAnsi codes 32 … 255; 0 = no glyph.
constexpr unsigned short kWidths[224] = {
    278, 278, 355, 556, 556, 889, 667, 191, 333, 333, 389, 584, 278, 333, 278, 278,   // 0x20
    556, 556, 556, 556, 556, 556, 556, 556, 556, 556, 278, 278, 584, 584, 584, 556,   // 0x30
    1015, 667, 667, 722, 722, 667, 611, 778, 722, 278, 500, 667, 556, 833, 722, 778,  // 0x40
    667, 778, 722, 667, 611, 722, 667, 944, 667, 667, 611, 278, 278, 278, 469, 556,   // 0x50
    333, 556, 556, 500, 556, 556, 278, 556, 556, 222, 222, 500, 222, 833, 556, 556,   // 0x60
    556, 556, 333, 500, 278, 556, 500, 722, 500, 500, 500, 334, 260, 334, 584, 0,     // 0x70
    556, 0, 222, 556, 333, 1000, 556, 556, 333, 1000, 667, 333, 1000, 0, 611, 0,      // 0x80
    0, 222, 222, 333, 333, 350, 556, 1000, 333, 1000, 500, 333, 944, 0, 500, 667,     // 0x90
    278, 333, 556, 556, 556, 556, 260, 556, 333, 737, 370, 556, 584, 333, 737, 333,   // 0xA0
    400, 584, 333, 333, 333, 556, 537, 278, 333, 333, 365, 556, 834, 834, 834, 611,   // 0xB0
    667, 667, 667, 667, 667, 667, 1000, 722, 667, 667, 667, 667, 278, 278, 278, 278,  // 0xC0
    722, 722, 778, 778, 778, 778, 778, 584, 778, 722, 722, 722, 722, 667, 667, 611,   // 0xD0
    556, 556, 556, 556, 556, 556, 889, 500, 556, 556, 556, 556, 278, 278, 278, 278,   // 0xE0
    556, 556, 556, 556, 556, 556, 556, 584, 611, 556, 556, 556, 556, 500, 556, 500,   // 0xF0
};

// The WinAnsi code of a character, or 0 when Helvetica has no glyph for it.
unsigned char winansi(char32_t c)
{
    // Printable ASCII and U+00A0–U+00FF have the same numbers in WinAnsi, so they pass through
    // unchanged; e.g. U+00E9 stays 0xE9.
    if (c >= 0x20 && c < 0x7F) return static_cast<unsigned char>(c);
    if (c >= 0xA0 && c <= 0xFF) return static_cast<unsigned char>(c);
    struct Pair {
        char32_t cp;
        unsigned char code;
    };
    // The WinAnsi 0x80–0x9F slots hold characters from elsewhere in Unicode, found by a linear
    // scan; e.g. U+20AC gives 0x80. A character with no pair yields 0.
    static constexpr Pair kHigh[] = {
        {0x20AC, 0x80}, {0x201A, 0x82}, {0x0192, 0x83}, {0x201E, 0x84}, {0x2026, 0x85}, {0x2020, 0x86},
        {0x2021, 0x87}, {0x02C6, 0x88}, {0x2030, 0x89}, {0x0160, 0x8A}, {0x2039, 0x8B}, {0x0152, 0x8C},
        {0x017D, 0x8E}, {0x2018, 0x91}, {0x2019, 0x92}, {0x201C, 0x93}, {0x201D, 0x94}, {0x2022, 0x95},
        {0x2013, 0x96}, {0x2014, 0x97}, {0x02DC, 0x98}, {0x2122, 0x99}, {0x0161, 0x9A}, {0x203A, 0x9B},
        {0x0153, 0x9C}, {0x017E, 0x9E}, {0x0178, 0x9F},
    };
    for (const Pair& p : kHigh)
        if (p.cp == c) return p.code;
    return 0;
}

// Decodes valid UTF-8 one character at a time.
char32_t next_char(std::string_view s, size_t& at)
{
    const auto lead = static_cast<unsigned char>(s[at]);
    // The length comes from the lead byte alone: one byte below 0x80, two below 0xE0, three below
    // 0xF0, else four.
    const size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t c = len == 1 ? lead : len == 2 ? (lead & 0x1F) : len == 3 ? (lead & 0x0F) : (lead & 0x07);
    // Each continuation byte adds its low six bits; e.g. E4 B8 AD gives (0x4 << 12) | (0x38 << 6)
    // | 0x2D = U+4E2D.
    for (size_t i = 1; i < len && at + i < s.size(); ++i) c = (c << 6) | (static_cast<unsigned char>(s[at + i]) & 0x3F);
    at += len;
    return c;
}

bool is_chinese(char32_t c)
{
    // CJK ideograph blocks and their extensions, plus CJK punctuation and full-width forms; any
    // hit makes undrawable_reason choose the message about Chinese.
    return (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0x20000 && c <= 0x3134F) || (c >= 0x3000 && c <= 0x303F) || (c >= 0xFF00 && c <= 0xFFEF);
}

// One source line cut into pieces that fit between the margins.
void wrap_into(const std::string& line, std::vector<std::string>& out)
{
    // A line that fits is kept whole, blanks at both ends included; an empty line also passes here
    // and becomes an empty output line.
    if (helvetica_width(line) <= kTextLineRoom) {
        out.push_back(line);
        return;
    }
    size_t start = 0;
    while (start < line.size()) {
        unsigned width = 0;
        size_t end = start, last_blank = std::string::npos;
        while (end < line.size()) {
            // Measuring one byte at a time works because the line already holds single-byte
            // WinAnsi codes.
            const unsigned w = helvetica_width(std::string_view(line).substr(end, 1));
            // The end > start test always takes at least one character, so a glyph wider than the
            // room still makes progress.
            if (width + w > kTextLineRoom && end > start) break;
            if (line[end] == ' ') last_blank = end;
            width += w;
            ++end;
        }
        if (end == line.size()) {
            out.push_back(line.substr(start));
            break;
        }
        // Break after the last blank that fits; a word longer than the line is cut where it must.
        size_t cut = last_blank != std::string::npos && last_blank > start ? last_blank : end;
        out.push_back(line.substr(start, cut - start));
        // The cut blank is left out of the piece, and blanks after it are skipped, so the next
        // piece does not start with one.
        start = cut;
        while (start < line.size() && line[start] == ' ') ++start;
    }
}

} // namespace

// Sums the table width of each byte, counting bytes below 0x20 as zero; e.g. "Hi" is 722 + 222 =
// 944.
unsigned helvetica_width(std::string_view winansi_text)
{
    unsigned w = 0;
    for (char c : winansi_text) {
        const auto b = static_cast<unsigned char>(c);
        w += b >= 0x20 ? kWidths[b - 0x20] : 0;
    }
    return w;
}

std::optional<std::vector<std::string>> layout_text(std::string_view utf8)
{
    std::vector<std::string> out;
    // Each source line is laid out on its own, so wrapping never joins two lines and the tab
    // column restarts at zero.
    for (const std::string& source : split_lines(utf8)) {
        std::string line;
        size_t column = 0;
        for (size_t at = 0; at < source.size();) {
            const char32_t c = next_char(source, at);
            if (c == '\t') {
                // Blanks are added until the column reaches the next multiple of eight; a tab at
                // column 3 adds five, one at column 8 adds a full eight.
                do line += ' ';
                while (++column % 8);
                continue;
            }
            // Other control characters have no glyph and no width: they are left out.
            if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0)) continue;
            if (c == 0xFEFF) continue;  // a byte-order mark or zero-width no-break space
            // A byte that was not UTF-8 is shown where it stood, and it alone is no reason to
            // hand a text Helvetica can draw to the office suite.
            const unsigned char code = c == 0xFFFD ? '?' : winansi(c);
            // A single undrawable character fails the whole text, so the caller tries an office
            // suite instead of drawing part of it.
            if (!code) return std::nullopt;
            line += static_cast<char>(code);
            ++column;
        }
        wrap_into(line, out);
    }
    return out;
}

// Scans the whole text and picks the message about Chinese when such a character appears,
// otherwise the general one.
std::string undrawable_reason(std::string_view utf8)
{
    for (size_t at = 0; at < utf8.size();)
        if (is_chinese(next_char(utf8, at))) return "这份文档里有中文，纯文本排版撑不住，请装 LibreOffice 或用 Word 转";
    return "这份文档里有纯文本排版画不了的字，请装 LibreOffice 或用 Word 转";
}

std::optional<SuiteText> text_to_pdf_file(const std::string& input, ToolReport& out)
{
    std::string bytes;
    try {
        bytes = read_file(input);
    } catch (const SysError& e) {
        out.fail(bare_name(input), read_failure(e));
        return std::nullopt;
    }
    auto decoded = decode_text_noted(bytes);
    if (!decoded) {
        out.fail(bare_name(input), kUndecodableText);
        return std::nullopt;
    }
    // Bytes the decoder replaced with U+FFFD do not stop the conversion; the note only gives their
    // count.
    if (decoded->replaced)
        out.note(bare_name(input), "有 " + std::to_string(decoded->replaced) + " 个字节不是 UTF-8，换成了 �，其余照 UTF-8 转");
    std::optional<std::string> text = std::move(decoded->utf8);
    auto lines = layout_text(*text);
    // Only this path returns a value: the caller gets the decoded text for an office suite, and
    // nothing is written here.
    if (!lines) return SuiteText{undrawable_reason(*text), std::move(*text)};
    std::string target;
    try {
        target = output_path(input, "", "pdf");
        write_file_staged(target, build_text_pdf(*lines));
        out.done.push_back(target);
    } catch (const Failure& e) {
        out.fail(bare_name(input), e.what());
    } catch (const SysError& e) {
        // An empty target means output_path itself threw, so the input's path is named instead.
        out.fail(bare_name(input), write_failure(e, target.empty() ? input : target));
    }
    // A written file and a reported failure both return nullopt, since neither needs an office
    // suite.
    return std::nullopt;
}

} // namespace nv::office
