/*
 * Defines the tray menu entries, runs the action for a chosen id, and toggles the window on a left
 * click. Only the rest entry returns a value: the new label, so the caller can relabel the item.
 * Every other id, including the empty ids and unknown ones, returns nullopt.
 */
#include "tray_menu.h"

#include "modes.h"
#include "system_utils.h"
#include "visibility.h"

namespace nv::tray {

const std::vector<Item>& menu() {
    // A function-local static, built once on the first call, so the returned reference stays
    // valid.
    static const std::vector<Item> items = {
        {"open", "打开小工具"}, {"park", "进乐园（网页）"}, {"lan", "局域网传文件…"}, {"", ""},
        {"home", "回到右下角"}, {"rest", kRestText},       {"", ""},                   {"log", "打开日志"},
        {"about", "关于"},      {"", ""},                   {"quit", "退出"},
    };
    return items;
}

std::optional<std::string_view> on_menu(Context& ctx, std::string_view id) {
    // Any exception from an action is swallowed, so a failed action returns nullopt with no error
    // passed on.
    try {
        if (id == "open") {
            visibility::bring_back(ctx);
        } else if (id == "park") {
            sys::open_web(ctx);
        } else if (id == "lan") {
            visibility::bring_back(ctx);
            ctx.desktop.send_event("open-lan", nullptr);
        } else if (id == "home") {
            modes::go_home(ctx);
        } else if (id == "rest") {
            std::string_view text;
            // Ending rest clears the deadline. Starting rest stores a deadline kRestMs from now
            // before setting resting, so code that sees resting as true also sees the deadline.
            if (ctx.state.resting.load()) {
                ctx.state.resting.store(false);
                ctx.state.rest_until.store(0);
                text = kRestText;
            } else {
                ctx.state.rest_until.store(ctx.desktop.unix_ms() + visibility::kRestMs);
                ctx.state.resting.store(true);
                text = kRestingText;
            }
            visibility::apply(ctx);
            return text;
        } else if (id == "log") {
            sys::open_log(ctx);
        } else if (id == "about") {
            ctx.desktop.send_event("about", nullptr);
        } else if (id == "quit") {
            ctx.desktop.quit();
        }
    } catch (...) {
        // tray actions fail silently
    }
    return std::nullopt;
}

// Gives the same label pair that on_menu returns, chosen from the current resting state.
std::string_view rest_text(const Context& ctx) { return ctx.state.resting.load() ? kRestingText : kRestText; }

void on_left_click(Context& ctx) {
    if (!ctx.desktop.window_exists()) return;
    auto visible = ctx.desktop.window_visible();
    // window_visible returns an optional; an unknown visibility is treated as hidden, so the
    // window is brought back.
    if (visible && *visible)
        ctx.desktop.hide_window();
    else
        visibility::bring_back(ctx);
}

} // namespace nv::tray
