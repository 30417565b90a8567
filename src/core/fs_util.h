#pragma once
#include <string>

namespace nv {

// Writes through a temporary file beside the target and renames it into place; on failure
// errno is the failing call's.
bool write_file_atomic(const std::string& path, const std::string& content);
// Renames without ever replacing what is at `to` (EEXIST then); 0, or -1 with errno set.
// Uses renameat2 where the file system has it, else a hard link (files) or a checked rename.
int rename_noreplace(const char* from, const char* to);

} // namespace nv
