#pragma once
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "context.h"

// Desktop notifications for the pages (`notify`): texts people wrote, made safe and short, held
// back while the user does not want to be disturbed, and at a bounded rate.
namespace nv::notify {

// In characters (code points), the "…" included.
inline constexpr std::size_t kTitleMax = 64;
inline constexpr std::size_t kBodyMax = 240;
inline constexpr std::size_t kBodyLines = 4;
// At most this many notifications in any window of kBurstWindow.
inline constexpr std::size_t kBurst = 5;
inline constexpr std::chrono::seconds kBurstWindow{10};

// One line: invalid UTF-8 mended, control and direction characters gone, runs of white space one
// blank, trimmed, at most kTitleMax characters; "Nookvale" when nothing is left.
std::string clean_title(std::string_view text);
// The same with line breaks kept: at most kBodyLines lines (empty ones dropped), kBodyMax
// characters.
std::string clean_body(std::string_view text);

// Whether a notification now would disturb: the rest hour, or a full-screen window or a locked
// session that the window hides for.
bool quiet(const Context& ctx);

// notify: "shown" (the notification service took it), "tray" (the tray's balloon showed it),
// "quiet" (held back: rest hour or full screen), "limited" (too many just now), "none" (neither
// a service nor a tray).
nlohmann::json send(Context& ctx, const std::string& title, const std::string& body);

} // namespace nv::notify
