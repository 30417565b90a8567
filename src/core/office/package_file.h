#pragma once
#include <string>
#include <vector>

#include "ooxml.h"

namespace nv::office {

// Writes a package to the target through a staged file. Throws Failure: "建不了文件：…" when the
// file cannot be made, the ZIP writer's own text when packing fails.
void write_package(const std::string& target, const std::vector<Entry>& entries);

} // namespace nv::office
