#pragma once
#include <optional>
#include <string>
#include <vector>

#include "context.h"

// Clipboard, opening things, flags, autostart and the file choosers.
namespace nv::sys {

void clip(Context& ctx, const std::string& text);
void reveal(Context& ctx, const std::string& path);
void open_path(Context& ctx, const std::string& path);
void open_url_checked(Context& ctx, const std::string& url);
// The web park lives at the chat server's own address: `server` (http/https) when the page names
// it, which is also what the tray opens from then on; else the last one named, else the default.
void open_web(Context& ctx, const std::optional<std::string>& server = std::nullopt);
// The park the page is connected to, so that the tray's "进乐园" opens the same one before the
// page has ever opened it; anything but an http(s) address is ignored.
void set_park_address(Context& ctx, const std::string& server);
void open_log(Context& ctx);
void set_flag(Context& ctx, const std::string& name, bool on);
bool selftest_on();
// A plain file name: no separators, not "." or "..".
bool valid_flag_name(const std::string& name);
// http:// or https:// in any case.
bool is_web_address(const std::string& text);
bool autostart_get(Context& ctx);
void autostart_set(Context& ctx, bool on);
std::vector<std::string> pick_files(Context& ctx, const std::string& title,
                                    const std::vector<std::string>& exts, bool multi);
std::optional<std::string> pick_dir(Context& ctx, const std::string& title);

} // namespace nv::sys
