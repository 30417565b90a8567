#pragma once
#include <string>
#include <string_view>

namespace nv::lan {

// The saved file's name: the last '/' piece of the link's path with characters that are
// not allowed in file names replaced by '_'; "收到的文件" when nothing usable is left.
std::string file_name_for(std::string_view path);

// home/Downloads when that folder exists, else home ("." when home is empty).
std::string downloads_folder(const std::string& home);

// "stem (n).ext", or "stem (n)" without an extension; stem "文件" when the name has none.
std::string counted_name(std::string_view name, int n);

} // namespace nv::lan
