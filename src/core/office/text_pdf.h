#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nv::office {

// UTF-8 text as WinAnsi lines for the Helvetica page: tabs to the next multiple of eight,
// lines longer than the space between the margins wrapped at a blank (or mid-word when a word
// alone is too long). nullopt when a character has no Helvetica glyph.
std::optional<std::vector<std::string>> layout_text(std::string_view utf8);

// Width of WinAnsi text in thousandths of the font size.
unsigned helvetica_width(std::string_view winansi);

// Room for one line between the margins, in thousandths of the 11-point font size.
constexpr unsigned kTextLineRoom = 495 * 1000 / 11;

// Why the writer cannot draw a text, for when no office suite can either.
std::string undrawable_reason(std::string_view utf8);

} // namespace nv::office
