#pragma once
#include <optional>
#include <string>

namespace nv::platform::win {

// Replaces the clipboard's content with the text as CF_UNICODETEXT. The text ends at its first
// NUL, as the format does. nullopt on success, else the text for the user.
std::optional<std::string> set_clipboard_text(const std::string& text);

// The clipboard's Unicode text; nullopt when it holds none or cannot be opened.
std::optional<std::string> clipboard_text();

} // namespace nv::platform::win
