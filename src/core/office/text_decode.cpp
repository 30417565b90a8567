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

bool valid_utf8(std::string_view s)
{
    return text::utf8_lossy(s) == s;
}

// UTF-16 without a mark shows itself by the zero high bytes of its ASCII characters.
const char* bare_utf16(std::string_view s)
{
    if (s.size() < 4 || s.size() % 2) return nullptr;
    size_t even = 0, odd = 0;
    for (size_t i = 0; i < s.size(); ++i)
        if (s[i] == '\0') ++(i % 2 ? odd : even);
    const size_t units = s.size() / 2;
    if (odd * 4 >= units && even == 0) return "UTF-16LE";
    if (even * 4 >= units && odd == 0) return "UTF-16BE";
    return nullptr;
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

std::optional<std::string> decode_text(std::string_view s)
{
    if (s.empty()) return std::string();
    // Marks first; UTF-32's little-endian mark begins like UTF-16's.
    if (starts(s, "\xEF\xBB\xBF")) return valid_utf8(s.substr(3)) ? checked(std::string(s.substr(3))) : std::nullopt;
    if (starts(s, std::string_view("\xFF\xFE\0\0", 4))) return checked(convert_to_utf8(s.substr(4), "UTF-32LE"));
    if (starts(s, std::string_view("\0\0\xFE\xFF", 4))) return checked(convert_to_utf8(s.substr(4), "UTF-32BE"));
    if (starts(s, "\xFF\xFE")) return checked(convert_to_utf8(s.substr(2), "UTF-16LE"));
    if (starts(s, "\xFE\xFF")) return checked(convert_to_utf8(s.substr(2), "UTF-16BE"));
    if (starts(s, "\x84\x31\x95\x33")) return checked(convert_to_utf8(s.substr(4), "GB18030"));
    if (valid_utf8(s)) return checked(std::string(s));
    if (const char* utf16 = bare_utf16(s)) return checked(convert_to_utf8(s, utf16));
    // The detector's guess, then what Chinese Windows saves, then the Western code page.
    std::string guess = detect(s);
    if (!guess.empty() && guess != "ASCII" && guess != "UTF-8")
        if (auto text = checked(convert_to_utf8(s, guess.c_str()))) return text;
    for (const char* fallback : {"GB18030", "WINDOWS-1252"})
        if (auto text = checked(convert_to_utf8(s, fallback))) return text;
    return std::nullopt;
}

} // namespace nv::office
