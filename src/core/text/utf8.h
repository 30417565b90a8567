#pragma once
#include <string>
#include <string_view>

namespace nv::text {

// White space here is what a pasted link, a typed page range or a text file may carry: the ASCII
// blanks, U+0085, U+00A0, U+1680, U+2000–U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
std::string_view trim(std::string_view s);
std::string_view trim_end(std::string_view s);
bool is_blank(std::string_view s);

// Invalid UTF-8 (bad or cut sequences, overlong forms, surrogates, past U+10FFFF) becomes U+FFFD,
// one per byte that starts nothing valid.
std::string utf8_lossy(std::string_view s);

} // namespace nv::text
