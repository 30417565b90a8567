/*
 * Checks the rules that hide and show the desk window. is_fullscreen judges a Probe, and
 * watch_round runs one watcher round. A rest lasts kRestMs of fixture wall time and is started by
 * hide_for_hour or the tray, then ended by time, cancel_rest, a left click or second_start. Each
 * test builds a fresh Fixture, drives it through nv::call, nv::tray or watch_round, then checks
 * desk.visible, the shared state flags and the events sent to the pages. A noHideFullscreen file
 * in the data folder turns full-screen hiding off, and the watcher reads it again each round.
 */
#include <gtest/gtest.h>

#include "desk_fixture.h"
#include "tray_menu.h"
#include "visibility.h"

using nlohmann::json;
using nv::Rect;
using namespace nv::visibility;

namespace {

struct Fixture : nv::test::DeskFixture {
    // Starting visible makes every hide show up as a change of desk.visible.
    Fixture() { desk.visible = true; }
};

// Rectangles are x, y, width, height; kMon2 sits to the right of kMon, so a second monitor is
// covered too.
const Rect kMon{0, 0, 1920, 1080};
const Rect kMon2{1920, 0, 2560, 1440};

// One row: the test name, what the watcher sees, and whether that must count as full screen.
struct FsCase {
    const char* name;
    Probe probe;
    bool fullscreen;
};

class FullscreenTest : public testing::TestWithParam<FsCase> {};

TEST_P(FullscreenTest, Decides) { EXPECT_EQ(is_fullscreen(GetParam().probe), GetParam().fullscreen); }

// A Normal, visible window counts only if it covers its monitor to within two pixels. Rect{2, 2,
// 1918, 1078} ends at 1920 by 1080 and passes, while 1917 wide is three short and fails. Desktop,
// dock and own windows never count, nor does a missing monitor or no active window. Locked counts
// with no window at all.
INSTANTIATE_TEST_SUITE_P(
    Cases, FullscreenTest,
    testing::Values(
        FsCase{"video", {false, ActiveWindow{WindowKind::Normal, true, kMon, kMon}}, true},
        FsCase{"within_two_px", {false, ActiveWindow{WindowKind::Normal, true, Rect{2, 2, 1918, 1078}, kMon}}, true},
        FsCase{"three_px_short", {false, ActiveWindow{WindowKind::Normal, true, Rect{0, 0, 1917, 1080}, kMon}}, false},
        FsCase{"maximized_with_panel", {false, ActiveWindow{WindowKind::Normal, true, Rect{0, 0, 1920, 1040}, kMon}}, false},
        FsCase{"other_monitor", {false, ActiveWindow{WindowKind::Normal, true, kMon2, kMon2}}, true},
        FsCase{"desktop", {false, ActiveWindow{WindowKind::Desktop, true, kMon, kMon}}, false},
        FsCase{"dock", {false, ActiveWindow{WindowKind::Dock, true, kMon, kMon}}, false},
        FsCase{"own_window", {false, ActiveWindow{WindowKind::Own, true, kMon, kMon}}, false},
        FsCase{"invisible", {false, ActiveWindow{WindowKind::Normal, false, kMon, kMon}}, false},
        FsCase{"no_monitor", {false, ActiveWindow{WindowKind::Normal, true, kMon, std::nullopt}}, false},
        FsCase{"none_active", {false, std::nullopt}, false},
        FsCase{"locked", {true, std::nullopt}, true}),
    [](const auto& i) { return std::string(i.param.name); });

// Full-screen hiding and showing send no events to the pages, and the marker stops the next
// full-screen round from hiding.
TEST(Watcher, FullScreenHidesAndLeavingShowsUnlessMarked) {
    Fixture f;
    Probe fs{false, ActiveWindow{WindowKind::Normal, true, kMon, kMon}};
    watch_round(f.ctx, fs);
    EXPECT_FALSE(f.desk.visible);
    // An empty Probe means nothing is in front and the screen is not locked, so the window comes
    // back.
    watch_round(f.ctx, Probe{});
    EXPECT_TRUE(f.desk.visible);
    std::ofstream(f.data() / "noHideFullscreen") << "1";
    watch_round(f.ctx, fs);
    EXPECT_TRUE(f.desk.visible);
    EXPECT_TRUE(f.desk.events.empty());
}

// The window in front costs X round trips every 4 s: asked only when its answer can matter.
struct AskCase {
    // marker: create noHideFullscreen first; locked: passed to watch_round; asked: expected
    // callback count, 1 or 0; hidden: expected fullscreen_hidden and window state.
    const char* name;
    bool marker;
    bool locked;
    bool asked;
    bool hidden;
};

class WatcherAskTest : public testing::TestWithParam<AskCase> {};

TEST_P(WatcherAskTest, AsksOnlyWhenNeeded) {
    const AskCase& c = GetParam();
    Fixture f;
    if (c.marker) std::ofstream(f.data() / "noHideFullscreen") << "1";
    int asked = 0;
    // This overload takes the lock flag and a callback for the window in front; the counter shows
    // whether the watcher paid for that lookup.
    watch_round(f.ctx, c.locked, [&]() -> std::optional<ActiveWindow> {
        ++asked;
        return ActiveWindow{WindowKind::Normal, true, kMon, kMon};
    });
    EXPECT_EQ(asked, c.asked ? 1 : 0);
    EXPECT_EQ(f.state.fullscreen_hidden.load(), c.hidden);
    EXPECT_EQ(f.desk.visible, !c.hidden);
}

// Unlocked with hiding on, the window is asked for once and hides. Locked already decides, so it
// hides without asking. With the marker, nothing is asked and nothing hides, even when locked.
INSTANTIATE_TEST_SUITE_P(
    Cases, WatcherAskTest,
    testing::Values(AskCase{"hiding_on", false, false, true, true},
                    AskCase{"locked", false, true, false, true},
                    AskCase{"hiding_off", true, false, false, false},
                    AskCase{"hiding_off_locked", true, true, false, false}),
    [](const auto& i) { return std::string(i.param.name); });

// Creating the marker while hidden undoes the hide at the next round, though the window in front
// is still full screen.
TEST(Watcher, MarkerCreatedWhileHiddenShowsAtNextRound) {
    Fixture f;
    Probe fs{false, ActiveWindow{WindowKind::Normal, true, kMon, kMon}};
    watch_round(f.ctx, fs);
    ASSERT_FALSE(f.desk.visible);
    std::ofstream(f.data() / "noHideFullscreen") << "1";
    watch_round(f.ctx, fs);
    EXPECT_TRUE(f.desk.visible);
}

// Each offset gets a fresh rest: kRestMs - 1 stays hidden with only the {"rest", true} event.
// kRestMs and later, including five hours at once, show the window, clear resting and add {"rest",
// false}.
TEST(Watcher, RestRunsOutAtTheHourAndAfterAClockJump) {
    for (std::uint64_t later : {kRestMs - 1, kRestMs, kRestMs + 4000, 5 * kRestMs}) {
        Fixture f;
        ASSERT_TRUE(nv::call("hide_for_hour", json::object(), f.ctx).ok);
        EXPECT_FALSE(f.desk.visible);
        EXPECT_EQ(nv::call("rest_state", json::object(), f.ctx).value, true);
        // wall_ms is the fixture's clock; moving it forward is how time passes for the watcher.
        f.desk.wall_ms += later;
        watch_round(f.ctx, Probe{});
        bool over = later >= kRestMs;
        EXPECT_EQ(f.desk.visible, over) << later;
        EXPECT_EQ(f.state.resting.load(), !over);
        ASSERT_EQ(f.desk.events.size(), over ? 2u : 1u);
        EXPECT_EQ(f.desk.events.front(), (std::pair<std::string, json>{"rest", true}));
        if (over) EXPECT_EQ(f.desk.events.back(), (std::pair<std::string, json>{"rest", false}));
    }
}

// The locked round leaves the full-screen state set, so ending the rest sends {"rest", false} but
// keeps the window hidden; only the tray's open item shows it regardless.
TEST(Rest, CancelShowsUnlessFullScreenAndSendsFalse) {
    Fixture f;
    watch_round(f.ctx, Probe{true, std::nullopt});  // locked
    ASSERT_TRUE(nv::call("hide_for_hour", json::object(), f.ctx).ok);
    ASSERT_TRUE(nv::call("cancel_rest", json::object(), f.ctx).ok);
    EXPECT_FALSE(f.desk.visible);
    EXPECT_EQ(f.desk.events.back(), (std::pair<std::string, json>{"rest", false}));
    EXPECT_EQ(nv::call("rest_state", json::object(), f.ctx).value, false);
    nv::tray::on_menu(f.ctx, "open");  // bring back shows over full screen
    EXPECT_TRUE(f.desk.visible);
}

TEST(Tray, MenuHasElevenEntriesInOrder) {
    std::string ids;
    // An empty id is a separator, written as "-": eleven entries with three separators.
    for (const auto& i : nv::tray::menu()) ids += std::string(i.id.empty() ? "-" : i.id) + " ";
    EXPECT_EQ(ids, "open park lan - home rest - log about - quit ");
}

// on_menu returns the rest item's new text. The item toggles on the resting flag, not on its text,
// and a tray rest sends nothing to the pages.
TEST(Tray, RestItemTogglesAndActsOnStateNotText) {
    Fixture f;
    EXPECT_EQ(nv::tray::on_menu(f.ctx, "rest"), nv::tray::kRestingText);
    EXPECT_FALSE(f.desk.visible);
    EXPECT_EQ(nv::tray::on_menu(f.ctx, "rest"), nv::tray::kRestText);
    EXPECT_TRUE(f.desk.visible);
    EXPECT_TRUE(f.desk.events.empty());  // the pages are not told
    // a tray rest that ran out: the item still says resting, the next click starts a new hour
    nv::tray::on_menu(f.ctx, "rest");
    f.desk.wall_ms += kRestMs;
    watch_round(f.ctx, Probe{});
    EXPECT_TRUE(f.desk.visible);
    EXPECT_EQ(nv::tray::on_menu(f.ctx, "rest"), nv::tray::kRestingText);
    EXPECT_FALSE(f.desk.visible);
    // the menu shows the state as it is when opened: a second start ended this rest
    EXPECT_EQ(nv::tray::rest_text(f.ctx), nv::tray::kRestingText);
    // second_start ends the rest, so rest_text, read when the menu opens, goes back to kRestText.
    nv::visibility::second_start(f.ctx);
    EXPECT_EQ(nv::tray::rest_text(f.ctx), nv::tray::kRestText);
    EXPECT_EQ(nv::tray::on_menu(f.ctx, "rest"), nv::tray::kRestingText);
}

// lan and about send their events with a null payload, and about leaves a hidden window hidden.
// park opens the default local server until the pages name another web server.
TEST(Tray, ItemsDoWhatTheySay) {
    Fixture f;
    nv::tray::on_menu(f.ctx, "lan");
    EXPECT_EQ(f.desk.events.back(), (std::pair<std::string, json>{"open-lan", nullptr}));
    f.desk.visible = false;
    nv::tray::on_menu(f.ctx, "about");
    EXPECT_EQ(f.desk.events.back(), (std::pair<std::string, json>{"about", nullptr}));
    EXPECT_FALSE(f.desk.visible);
    nv::tray::on_menu(f.ctx, "park");
    EXPECT_EQ(f.desk.opened.back(), "http://127.0.0.1:8787/");
    // once the pages name another server, the park opens there, from the tray too
    ASSERT_TRUE(nv::call("open_web", {{"server", "http://park.test:9000/"}}, f.ctx).ok);
    EXPECT_EQ(f.desk.opened.back(), "http://park.test:9000/");
    nv::tray::on_menu(f.ctx, "park");
    EXPECT_EQ(f.desk.opened.back(), "http://park.test:9000/");
    // only a web address is taken as the park's
    ASSERT_TRUE(nv::call("open_web", {{"server", "file:///etc/passwd"}}, f.ctx).ok);
    EXPECT_EQ(f.desk.opened.back(), "http://park.test:9000/");
    // the page names its park at start, before anything was opened: the tray follows it
    const auto opened = f.desk.opened.size();
    for (const char* s : {"http://other.test:8787/", "javascript:alert(1)", ""})
        ASSERT_TRUE(nv::call("park_address", {{"server", s}}, f.ctx).ok) << s;
    EXPECT_EQ(f.desk.opened.size(), opened);  // telling opens nothing
    nv::tray::on_menu(f.ctx, "park");
    EXPECT_EQ(f.desk.opened.back(), "http://other.test:8787/");
    // Without a server field the call fails.
    EXPECT_FALSE(nv::call("park_address", json::object(), f.ctx).ok);
    // log creates ui.log in the data folder if needed and reveals it, with false as the second
    // flag.
    nv::tray::on_menu(f.ctx, "log");
    EXPECT_TRUE(std::filesystem::exists(f.data() / "ui.log"));
    EXPECT_EQ(f.desk.revealed.back(), (std::pair<std::string, bool>{(f.data() / "ui.log").string(), false}));
    // An unknown id does nothing, then quit ends the program.
    nv::tray::on_menu(f.ctx, "nothing");
    nv::tray::on_menu(f.ctx, "quit");
    EXPECT_TRUE(f.desk.quit_called);
}

// A left click toggles the window, and bringing it back also focuses it once. During a rest a
// click shows the window and ends the rest quietly: the only event is the one hide_for_hour sent.
TEST(Tray, LeftClickHidesThenBringsBackAndEndsRest) {
    Fixture f;
    nv::tray::on_left_click(f.ctx);
    EXPECT_FALSE(f.desk.visible);
    nv::tray::on_left_click(f.ctx);
    EXPECT_TRUE(f.desk.visible);
    EXPECT_EQ(f.desk.focus_calls, 1);
    nv::call("hide_for_hour", json::object(), f.ctx);
    nv::tray::on_left_click(f.ctx);
    EXPECT_TRUE(f.desk.visible);
    EXPECT_FALSE(f.state.resting.load());
    EXPECT_EQ(f.desk.events.size(), 1u);  // only hide_for_hour's
}

// second_start always shows the window. It sends {"rest", false} only when a rest was running, and
// clears both resting and rest_until.
TEST(SecondStart, BringsTheWindowBackAndTellsThePagesARestEnded) {
    Fixture f;
    f.desk.visible = false;
    nv::visibility::second_start(f.ctx);
    EXPECT_TRUE(f.desk.visible);
    EXPECT_TRUE(f.desk.events.empty()) << "no rest was running";
    nv::call("hide_for_hour", json::object(), f.ctx);
    ASSERT_FALSE(f.desk.visible);
    nv::visibility::second_start(f.ctx);
    EXPECT_TRUE(f.desk.visible);
    EXPECT_FALSE(f.state.resting.load());
    EXPECT_EQ(f.state.rest_until.load(), 0u);
    EXPECT_EQ(f.desk.events.back(), (std::pair<std::string, json>{"rest", false}));
}

TEST(Commands, QuitEndsTheProgram) {
    Fixture f;
    ASSERT_TRUE(nv::call("quit", json::object(), f.ctx).ok);
    EXPECT_TRUE(f.desk.quit_called);
}

} // namespace
