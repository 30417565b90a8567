#pragma once
#include <string>

namespace nv::office {

// Replaces bytes that are not valid UTF-8 with U+FFFD.
std::string valid_utf8(const std::string& bytes);

// Last component of a path ("" when there is none), made valid UTF-8.
std::string bare_name(const std::string& path);
// Same, but "文件" when the path has no last component.
std::string display_name(const std::string& path);

// Folder part of a path ("" for a bare file name).
std::string folder_of(const std::string& path);
// File name without its last extension; "文件" when the path has no file name.
std::string stem_of(const std::string& path);
// Last extension with ASCII letters lowered, "" when there is none.
std::string ext_lower(const std::string& path);

std::string join_path(const std::string& folder, const std::string& name);

// Something exists at the path (a dangling link counts).
bool exists(const std::string& path);

// The path itself when free, else "stem (n).ext" for the first free n in 2..9998.
// Throws Failure when every candidate is taken: nothing is ever overwritten.
std::string free_name(const std::string& path);

// folder / stem + suffix + "." + ext, then the free-name rule.
std::string output_path(const std::string& input, const std::string& suffix, const std::string& ext);

} // namespace nv::office
