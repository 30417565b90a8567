#pragma once
#include <string>
#include <string_view>

namespace nv::lan {

// A name the sender gave, made safe to save here and on Windows alike: separators, reserved and
// C0 control characters become '_'; C1 controls, DEL, line separators, zero-width and direction
// controls go; trailing dots and spaces go; a leading dot becomes '_' and a Windows device name
// ("con.txt", "LPT1") gets a '_' in front; "收到的文件" when nothing usable is left.
std::string safe_name(std::string_view name);

// The saved file's name for a link: the safe form of the last '/' piece of its path.
std::string file_name_for(std::string_view path);

// The longest file name most file systems take, in bytes (UTF-8 on disk, or UTF-16 units).
constexpr std::size_t kMaxNameBytes = 255;

// The n-th name to try for a safe name (1: the name itself, then "stem (n).ext"), shortened
// before its extension at a character boundary so that it fits kMaxNameBytes.
std::string name_to_try(std::string_view name, int n);

// downloads_folder (download_dir.h) with the desktop's settings under home/.config and no
// environment: the XDG download folder, else home/Downloads when it exists, else home ("."
// when home is empty).
std::string downloads_folder(const std::string& home);

// "stem (n).ext", or "stem (n)" without an extension; stem "文件" when the name has none.
std::string counted_name(std::string_view name, int n);

} // namespace nv::lan
