#include "text_decode.h"

#include <iconv.h>
#include <uchardet/uchardet.h>

#include <cerrno>
#include <memory>

#include "text/utf8.h"

namespace nv::office {

namespace {

bool starts(std::string_view s, std::string_view prefix)
{
    return s.substr(0, prefix.size()) == prefix;
}

// How one UTF-16 code unit reads as text. Swapped bytes turn most characters into code points
// outside the scripts people write, into lone surrogates or into control characters.
enum class Unit { Ascii, Script, Bad };

Unit classify(char32_t c)
{
    if (c == '\t' || c == '\n' || c == '\r' || c == '\f' || (c >= 0x20 && c < 0x7F)) return Unit::Ascii;
    struct Block {
        char32_t lo, hi;
    };
    static constexpr Block kScripts[] = {
        {0x00A0, 0x024F}, {0x0300, 0x036F}, {0x0370, 0x052F}, {0x0590, 0x06FF}, {0x0900, 0x097F},
        {0x0E00, 0x0E7F}, {0x1100, 0x11FF}, {0x1E00, 0x1EFF}, {0x2000, 0x206F}, {0x20A0, 0x20BF},
        {0x2100, 0x23FF}, {0x2460, 0x27BF}, {0x3000, 0x30FF}, {0x3100, 0x312F}, {0x3130, 0x318F},
        {0x31F0, 0x31FF}, {0x3200, 0x33FF}, {0x3400, 0x4DBF}, {0x4E00, 0x9FFF}, {0xAC00, 0xD7A3},
        {0xF900, 0xFAFF}, {0xFE30, 0xFE4F}, {0xFF00, 0xFFEF}, {0x10000, 0x10FFFF},
    };
    for (const Block& b : kScripts)
        if (c >= b.lo && c <= b.hi) return Unit::Script;
    return Unit::Bad;
}

struct Reading {
    size_t ascii = 0, bad = 0, units = 0;
};

Reading read_utf16(std::string_view s, bool little)
{
    Reading r;
    const auto unit = [&](size_t i) -> char16_t {
        const auto a = static_cast<unsigned char>(s[2 * i]), b = static_cast<unsigned char>(s[2 * i + 1]);
        return static_cast<char16_t>(little ? a | b << 8 : a << 8 | b);
    };
    const size_t n = s.size() / 2;
    for (size_t i = 0; i < n; ++i) {
        ++r.units;
        const char16_t u = unit(i);
        char32_t c = u;
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n && unit(i + 1) >= 0xDC00 && unit(i + 1) <= 0xDFFF) {
            c = 0x10000 + ((u - 0xD800) << 10) + (unit(++i) - 0xDC00);
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            ++r.bad;  // a lone surrogate
            continue;
        }
        switch (classify(c)) {
        case Unit::Ascii: ++r.ascii; break;
        case Unit::Bad: ++r.bad; break;
        case Unit::Script: break;
        }
    }
    return r;
}

// UTF-16 without a mark. Both byte orders are read: the right one gives text in some script
// (a Chinese character whose low byte is 0 is as good as any), the other mostly gives code
// points no one writes, lone surrogates and controls (0x0A00 for a line feed). Latin text read
// the wrong way round looks like CJK ideographs, so between two clean readings the one with more
// ASCII wins. Text in the 8-bit code pages never holds a zero byte; UTF-16 text almost always
// does (a line break, a space), and without one it is not taken for UTF-16.
const char* bare_utf16(std::string_view s)
{
    if (s.size() < 4 || s.size() % 2 || s.find('\0') == std::string_view::npos) return nullptr;
    const Reading le = read_utf16(s, true), be = read_utf16(s, false);
    // A stray odd character or two is allowed for; a wrong reading goes far past that.
    const auto clean = [](const Reading& r) { return r.bad * 50 <= r.units; };
    if (clean(le) && (!clean(be) || le.ascii > be.ascii || (le.ascii == be.ascii && le.bad < be.bad))) return "UTF-16LE";
    if (clean(be) && (!clean(le) || be.ascii > le.ascii || (be.ascii == le.ascii && be.bad < le.bad))) return "UTF-16BE";
    return nullptr;
}

// Counts the well-formed multibyte UTF-8 sequences and the bytes that start nothing valid.
struct Utf8Count {
    size_t good = 0, bad = 0;
};

Utf8Count count_utf8(std::string_view s)
{
    Utf8Count n;
    const auto byte = [&](size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0u; };
    const auto cont = [](unsigned b, unsigned lo = 0x80, unsigned hi = 0xBF) { return b >= lo && b <= hi; };
    for (size_t i = 0; i < s.size();) {
        const unsigned b = byte(i);
        size_t len = 0;
        if (b < 0x80) {
            ++i;
            continue;
        }
        if (b >= 0xC2 && b <= 0xDF) len = cont(byte(i + 1)) ? 2 : 0;
        else if (b == 0xE0) len = cont(byte(i + 1), 0xA0) && cont(byte(i + 2)) ? 3 : 0;
        else if (b == 0xED) len = cont(byte(i + 1), 0x80, 0x9F) && cont(byte(i + 2)) ? 3 : 0;
        else if (b >= 0xE1 && b <= 0xEF) len = cont(byte(i + 1)) && cont(byte(i + 2)) ? 3 : 0;
        else if (b == 0xF0) len = cont(byte(i + 1), 0x90) && cont(byte(i + 2)) && cont(byte(i + 3)) ? 4 : 0;
        else if (b >= 0xF1 && b <= 0xF3) len = cont(byte(i + 1)) && cont(byte(i + 2)) && cont(byte(i + 3)) ? 4 : 0;
        else if (b == 0xF4) len = cont(byte(i + 1), 0x80, 0x8F) && cont(byte(i + 2)) && cont(byte(i + 3)) ? 4 : 0;
        if (len) {
            ++n.good;
            i += len;
        } else {
            ++n.bad;
            ++i;
        }
    }
    return n;
}

size_t count_replacements(std::string_view utf8)
{
    size_t n = 0;
    for (size_t at = 0; (at = utf8.find("\xEF\xBF\xBD", at)) != std::string_view::npos; at += 3) ++n;
    return n;
}

std::string detect(std::string_view s)
{
    std::unique_ptr<std::remove_pointer_t<uchardet_t>, void (*)(uchardet_t)> ud(uchardet_new(), uchardet_delete);
    if (!ud) return "";
    if (uchardet_handle_data(ud.get(), s.data(), s.size()) != 0) return "";
    uchardet_data_end(ud.get());
    const char* name = uchardet_get_charset(ud.get());
    return name ? name : "";
}

// Decoded text that is mostly control characters was never text.
bool looks_like_text(std::string_view utf8)
{
    size_t controls = 0, chars = 0;
    for (unsigned char c : utf8) {
        if ((c & 0xC0) != 0x80) ++chars;
        if (c == 0) return false;
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v' && c != 0x1A) ++controls;
    }
    return controls * 50 <= chars;
}

std::optional<std::string> checked(std::optional<std::string> utf8)
{
    if (!utf8 || !looks_like_text(*utf8)) return std::nullopt;
    if (starts(*utf8, "\xEF\xBB\xBF")) utf8->erase(0, 3);
    return utf8;
}

} // namespace

std::optional<std::string> convert_to_utf8(std::string_view bytes, const char* from)
{
    iconv_t cd = iconv_open("UTF-8", from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::string out(bytes.size() * 2 + 16, '\0');
    char* in = const_cast<char*>(bytes.data());
    size_t in_left = bytes.size();
    size_t done = 0;
    bool ok = true;
    for (;;) {
        char* dst = out.data() + done;
        size_t dst_left = out.size() - done;
        const size_t r = in_left ? iconv(cd, &in, &in_left, &dst, &dst_left) : iconv(cd, nullptr, nullptr, &dst, &dst_left);
        done = out.size() - dst_left;
        if (r != static_cast<size_t>(-1)) {
            if (!in_left) break;
            continue;
        }
        if (errno == E2BIG) {
            out.resize(out.size() * 2);
            continue;
        }
        ok = false;  // EILSEQ or EINVAL: a bad or cut sequence
        break;
    }
    iconv_close(cd);
    if (!ok) return std::nullopt;
    out.resize(done);
    return out;
}

std::optional<DecodedText> decode_text_noted(std::string_view s)
{
    const auto whole = [](std::optional<std::string> utf8) -> std::optional<DecodedText> {
        if (!(utf8 = checked(std::move(utf8)))) return std::nullopt;
        return DecodedText{std::move(*utf8), 0};
    };
    const auto lossy = [&](std::string_view bytes) {
        auto text = whole(text::utf8_lossy(bytes));
        if (text) text->replaced = count_replacements(text->utf8) - count_replacements(bytes);
        return text;
    };
    if (s.empty()) return DecodedText{};
    // Marks first; UTF-32's little-endian mark begins like UTF-16's.
    if (starts(s, "\xEF\xBB\xBF")) return lossy(s.substr(3));
    if (starts(s, std::string_view("\xFF\xFE\0\0", 4))) return whole(convert_to_utf8(s.substr(4), "UTF-32LE"));
    else if (starts(s, std::string_view("\0\0\xFE\xFF", 4))) return whole(convert_to_utf8(s.substr(4), "UTF-32BE"));
    else if (starts(s, "\xFF\xFE")) return whole(convert_to_utf8(s.substr(2), "UTF-16LE"));
    else if (starts(s, "\xFE\xFF")) return whole(convert_to_utf8(s.substr(2), "UTF-16BE"));
    else if (starts(s, "\x84\x31\x95\x33")) return whole(convert_to_utf8(s.substr(4), "GB18030"));
    // ASCII in UTF-16 is valid UTF-8 too, but no text file holds zero bytes.
    if (const char* utf16 = bare_utf16(s)) return whole(convert_to_utf8(s, utf16));
    const Utf8Count utf8 = count_utf8(s);
    if (!utf8.bad) return whole(std::string(s));
    // UTF-8 with a few broken bytes (a stray Latin-1 letter pasted in, a cut) stays UTF-8: read
    // whole as a code page every one of its other characters would turn to mojibake.
    if (utf8.good >= 2 * utf8.bad) return lossy(s);
    // The detector's guess, then what Chinese Windows saves, then the Western code page.
    std::string guess = detect(s);
    if (!guess.empty() && guess != "ASCII" && guess != "UTF-8")
        if (auto text = whole(convert_to_utf8(s, guess.c_str()))) return text;
    for (const char* fallback : {"GB18030", "WINDOWS-1252"})
        if (auto text = whole(convert_to_utf8(s, fallback))) return text;
    return std::nullopt;
}

std::optional<std::string> decode_text(std::string_view s)
{
    auto text = decode_text_noted(s);
    if (!text) return std::nullopt;
    return std::move(text->utf8);
}

} // namespace nv::office
