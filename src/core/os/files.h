#pragma once
#include <optional>
#include <string>

namespace nv::os {

enum class RenameResult { Renamed, TargetExists, Failed };

// Moves a file or folder to `to` unless something is already there; never replaces it.
// On Failed, `error_text` (when given) gets the system's reason.
RenameResult rename_noreplace(const std::string& from, const std::string& to, std::string* error_text = nullptr);

// A new folder only this user can use, under the system's temporary folder, named
// prefix + random letters. nullopt (and the reason in `error_text`) when it cannot be made.
std::optional<std::string> make_private_temp_dir(const std::string& prefix, std::string* error_text = nullptr);

// Removes a file or a folder tree, ignoring errors.
void remove_all_quiet(const std::string& path);

bool is_directory(const std::string& path);
// Something exists at the path.
bool exists(const std::string& path);

} // namespace nv::os
