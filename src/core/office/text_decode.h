#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace nv::office {

// A text file's bytes as UTF-8, whatever common encoding they were saved in: a byte-order mark
// decides first (UTF-8, UTF-16, UTF-32, GB18030), then valid UTF-8, UTF-16 without a mark, and
// UTF-8 with a few broken bytes (as U+FFFD), the detector's guess (GB18030, Big5, Shift-JIS, the Latin and Cyrillic code pages …).
// nullopt when no encoding gives text (binary data, or bytes no candidate decodes).
std::optional<std::string> decode_text(std::string_view bytes);

// The same, with how many bytes of a file that is UTF-8 but for a few broken bytes became
// U+FFFD (0 for any file decoded whole).
struct DecodedText {
    std::string utf8;
    std::size_t replaced = 0;
};
std::optional<DecodedText> decode_text_noted(std::string_view bytes);

// Converts with iconv; nullopt when a byte sequence is invalid or cut short.
std::optional<std::string> convert_to_utf8(std::string_view bytes, const char* from);

} // namespace nv::office
