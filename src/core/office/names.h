#pragma once
#include <string>

namespace nv::office {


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
// Same for a folder: its name has no extension, the number goes after the whole name
// ("v1.2 report_图片 (2)").
std::string free_folder_name(const std::string& path);

// folder / stem + suffix + "." + ext, then the free-name rule. A stem too long for the file
// system is shortened (at a character boundary) so the name fits with its counter.
std::string output_path(const std::string& input, const std::string& suffix, const std::string& ext);
// folder / stem + suffix as a folder, shortened the same way, then the folder free-name rule.
std::string output_folder(const std::string& input, const std::string& suffix);

// The stem cut (at a character boundary) so that stem + tail + a counter fit in one name of
// the folder's file system.
std::string fit_stem(const std::string& folder, const std::string& stem, const std::string& tail);

} // namespace nv::office
