#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "context.h"

// The tray's menu and icon handlers; the shell draws the menu from this table.
namespace nv::tray {

struct Item {
    std::string_view id;  // empty for a separator
    std::string_view text;
};

inline constexpr std::string_view kTooltip = "Nookvale · 桌面小屋";
inline constexpr std::string_view kRestText = "藏起来 1 小时";
inline constexpr std::string_view kRestingText = "正在休息（点这里提前回来）";

const std::vector<Item>& menu();
// Runs the item; answers the new text of the rest item when it changes.
std::optional<std::string_view> on_menu(Context& ctx, std::string_view id);
// The rest item's text for the state now: the rest hour may have ended by the clock, by a second
// start or by the page since the menu was last shown.
std::string_view rest_text(const Context& ctx);
// Left button released on the icon.
void on_left_click(Context& ctx);

} // namespace nv::tray
