#pragma once
#include <QString>

namespace nv::platform {

// Shows the item selected in the file manager (a folder opens itself); falls back to
// opening the containing folder.
void reveal(const QString& path, bool is_folder);

} // namespace nv::platform
