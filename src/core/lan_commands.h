#pragma once
#include <string>

#include <nlohmann/json.hpp>

#include "context.h"

namespace nv::lan {

// The line under the received file's name: "已在文件夹里显示。" when a file manager said it showed
// the file, else where the file is ("已存到「~/下载」。").
std::string saved_note(const std::string& saved_path, bool shown, const std::string& home);

// lan_fetch as the page calls it: progress goes out as "lan-progress" events, the file is saved
// into the desktop's download folder and shown in the file manager. Answers
// {"path": the saved file, "shown": whether a file manager showed it, "note": saved_note}.
nlohmann::json fetch_for_page(Context& c, const std::string& link);

// lan_cancel: cancels the running fetches that have not begun to save their file; each then fails
// with "已取消接收" and keeps nothing. Answers how many were cancelled (0: too late, the file is
// being saved and its fetch ends as usual).
nlohmann::json cancel_for_page();

} // namespace nv::lan
