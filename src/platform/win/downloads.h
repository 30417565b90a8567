#pragma once
#include <optional>
#include <string>

namespace nv::platform::win {

// Where received files go: the user's Downloads known folder when the shell knows it and it
// exists, else downloads_fallback(USERPROFILE).
std::string downloads_folder();

// profile\Downloads when that folder exists, else the profile folder; "." without a profile.
std::string downloads_fallback(const std::optional<std::string>& profile);

// The shell's Downloads folder when it names an existing folder.
std::optional<std::string> known_downloads_folder();

} // namespace nv::platform::win
