/*
 * Checks window placement for the ball, bar and sheet modes through the commands and the move
 * listener, against a fake desktop whose rectangle, clock and window-manager shift are set per
 * test. Geometry helpers turn logical sizes into device pixels with scale and rounding; the
 * commands use them and write log lines and mode events. Positions of the ball are stored in
 * window.json through window_store, and on_moved/flush_moved throttle those writes and bring a
 * dragged bar back inside the work area. Unless a test sets the area, the fixture's area works out
 * as 1920×1040 at scale 1 in the traced numbers below.
 */
#include <gtest/gtest.h>

#include "commands.h"
#include "desk_fixture.h"
#include "geometry.h"
#include "log_file.h"
#include "modes.h"
#include "startup.h"
#include "temp_dir.h"
#include "window_store.h"

using nlohmann::json;
using nv::Rect;

namespace {

using Fixture = nv::test::DeskFixture;

struct WidthCase {
    std::uint32_t people;
    double work_width;
    double bar;
};

class BarWidth : public testing::TestWithParam<WidthCase> {};

// Going by the cases: each person adds 40 to 990; 61 people give the same 3390 as 60; at a work
// width of 1920, 100 people stop at 1864, 56 below it; and an 800-wide area still gets 950.
TEST_P(BarWidth, FollowsTheFloorRule) {
    const auto& c = GetParam();
    EXPECT_DOUBLE_EQ(nv::geom::bar_width(c.people, c.work_width), c.bar);
}

INSTANTIATE_TEST_SUITE_P(People, BarWidth,
                         testing::Values(WidthCase{0, 3000, 990}, WidthCase{1, 3000, 1030}, WidthCase{2, 3000, 1070},
                                         WidthCase{3, 3000, 1110}, WidthCase{60, 5000, 3390},
                                         WidthCase{61, 5000, 3390}, WidthCase{100, 1920, 1864},
                                         WidthCase{0, 800, 950}));

TEST(Geometry, BarAtScaleOneAndAHalf) {
    // Two people give 1070 logical, × 1.5 = 1605; the height 156 × 1.5 = 234; x = 2560 − 33 − 1605
    // = 922 and y = 1400 − 12 − 234 = 1154, the right margin 22 and bottom margin 8 being scaled
    // as well.
    Rect r = nv::geom::bar_rect(2, 1, 1.5, Rect{0, 0, 2560, 1400});
    EXPECT_EQ(r, (Rect{922, 1154, 1605, 234}));
}

TEST(Geometry, RoundingHalvesAwayFromZeroAndClamps) {
    // 22 × 1.25 = 27.5, which rounds away from zero, so −27.5 gives −28; a value past the int
    // range clamps to INT32_MAX and NaN gives 0.
    EXPECT_EQ(nv::geom::device(22, 1.25), 28);   // 27.5
    EXPECT_EQ(nv::geom::device(-22, 1.25), -28);
    EXPECT_EQ(nv::geom::device(1e12, 1), INT32_MAX);
    EXPECT_EQ(nv::geom::device(std::nan(""), 1), 0);
}

TEST(Modes, SetModeBarDocksAndLogs) {
    Fixture f;
    f.desk.area = Rect{0, 0, 2560, 1400};
    f.desk.scale = 1.5;
    auto out = f.run("set_mode", R"({"mode":"bar","people":2})");
    ASSERT_TRUE(out.ok) << out.value;
    EXPECT_EQ(f.desk.rect, (Rect{922, 1154, 1605, 234}));
    EXPECT_EQ(f.desk.focus_calls, 1);
    ASSERT_EQ(f.desk.events.size(), 1u);
    EXPECT_EQ(f.desk.events[0].second, "bar");
    // The log line gives the outer size, the position and the scale factor.
    EXPECT_NE(f.log().find("[rs] set_mode bar outer=1605x234 @922,1154 sf=1.5\n"), std::string::npos);
}

TEST(Modes, OtherModeTextsMeanBallAndFormCarriesTheText) {
    Fixture f;
    nv::window_store::write(f.ctx.paths.data_dir, {100, 200});
    // Any mode text other than bar gives the 68×68 ball at the stored corner, while the event
    // carries the text as sent and focus is not taken.
    ASSERT_TRUE(f.run("set_mode", R"({"mode":"sheet"})").ok);
    EXPECT_EQ(f.desk.rect, (Rect{100, 200, 68, 68}));
    EXPECT_EQ(f.desk.events.back().second, "sheet");
    EXPECT_EQ(f.desk.focus_calls, 0);
}

TEST(Modes, MissingWindowAndRefusal) {
    Fixture f;
    f.desk.exists = false;
    for (const char* c : {"set_mode", "sync_bar", "open_sheet", "close_sheet", "move_to", "win_pos", "set_scale"}) {
        // One argument set holding every key any of these commands reads, so each call fails only
        // for the missing window.
        json args = {{"mode", "bar"}, {"people", 1}, {"w", 1}, {"h", 1}, {"x", 1}, {"y", 1}, {"scale", 1}};
        auto out = nv::call(c, args, f.ctx);
        EXPECT_FALSE(out.ok) << c;
        EXPECT_EQ(out.value, "找不到窗口") << c;
    }
    f.desk.exists = true;
    f.desk.refuse = true;
    auto out = f.run("set_mode", R"({"mode":"bar","people":4})");
    EXPECT_EQ(out.value, "SetWindowPos 失败");
    // The refusal arrives after the mode and people count are stored, so they stay, while no mode
    // event is sent.
    EXPECT_TRUE(f.state.bar_mode.get());  // state changed before the refusal stays
    EXPECT_EQ(f.state.people.get(), 4u);
    EXPECT_TRUE(f.desk.events.empty());
}

TEST(Modes, SyncBarKeepsRightEdgeAndIgnoresTinyChanges) {
    Fixture f;
    f.desk.area = Rect{0, 0, 1920, 1040};
    ASSERT_TRUE(f.run("set_mode", R"({"mode":"bar","people":0})").ok);
    Rect bar = f.desk.rect;
    // With 0 people the bar is 990 wide and 156 tall at x = 1920 − 22 − 990 = 908 and y = 1040 − 8
    // − 156 = 876.
    EXPECT_EQ(bar, (Rect{1920 - 22 - 990, 1040 - 8 - 156, 990, 156}));
    ASSERT_TRUE(f.run("sync_bar", R"({"people":3})").ok);
    // Three people widen it to 1110 while the right edge stays: x = 908 + 990 − 1110 = 788.
    EXPECT_EQ(f.desk.rect, (Rect{bar.x + bar.w - 1110, bar.y, 1110, 156}));
    size_t applied = f.desk.applied.size();
    ASSERT_TRUE(f.run("sync_bar", R"({"people":3})").ok);
    // The same count again changes nothing, so no new rectangle is applied.
    EXPECT_EQ(f.desk.applied.size(), applied);
    EXPECT_NE(f.log().find("[rs] sync_bar 3 "), std::string::npos);
}

TEST(Modes, SyncBarInBallModeOnlyStoresTheCount) {
    Fixture f;
    ASSERT_TRUE(f.run("sync_bar", R"({"people":2})").ok);
    EXPECT_TRUE(f.desk.applied.empty());
    ASSERT_TRUE(f.run("set_mode", R"({"mode":"bar"})").ok);
    // The stored count of 2 is used when set_mode gives none: 990 + 2 × 40 = 1070.
    EXPECT_EQ(f.desk.rect.w, 1070);
}

TEST(Modes, TwoSheetsInARowMeasureFromTheBar) {
    Fixture f;
    ASSERT_TRUE(f.run("set_mode", R"({"mode":"bar","people":1})").ok);
    Rect bar = f.desk.rect;
    ASSERT_TRUE(f.run("open_sheet", R"({"w":566,"h":704})").ok);
    Rect first = f.desk.rect;
    // The second sheet is measured from the bar, not from the first sheet, so the rectangle does
    // not change.
    ASSERT_TRUE(f.run("open_sheet", R"({"w":566,"h":704})").ok);
    EXPECT_EQ(f.desk.rect, first);
    // bar 1030 wide at x=868; sheet height min(1024, 704+156+8)
    EXPECT_EQ(first, (Rect{bar.x, bar.y + 156 - 868, 1030, 868}));
    ASSERT_TRUE(f.run("sync_bar", R"({"people":3})").ok);  // stored only while a sheet is open
    EXPECT_EQ(f.desk.rect, first);
    ASSERT_TRUE(f.run("close_sheet", "{}").ok);
    // Closing the sheet applies the count stored while it was open, keeping the bar's right edge.
    EXPECT_EQ(f.desk.rect, (Rect{bar.x + bar.w - 1110, bar.y, 1110, 156}));
    EXPECT_NE(f.log().find("[rs] open_sheet 566x704 -> 窗口 1030x868 @868,164 outer=1030x868 @868,164 sf=1\n"), std::string::npos) << f.log();
}

TEST(Modes, TallSheetIsCappedAndWideSheetStaysInside) {
    Fixture f;
    ASSERT_TRUE(f.run("set_mode", R"({"mode":"bar","people":0})").ok);
    ASSERT_TRUE(f.run("open_sheet", R"({"w":3000,"h":5000})").ok);
    Rect r = f.desk.rect;
    // Both sides are capped 8 px inside each edge of the 1920×1040 area: 1024 high, 1904 wide,
    // placed at 8,8.
    EXPECT_EQ(r.h, 1040 - 16);
    EXPECT_EQ(r.w, 1920 - 16);  // never wider than the work area
    EXPECT_EQ(r.x, 8);
    EXPECT_EQ(r.y, 1040 - r.h - 8);
}

TEST(Modes, SetScaleKeepsBottomEdgeOrWaitsForTheSheet) {
    Fixture f;
    ASSERT_TRUE(f.run("set_mode", R"({"mode":"bar","people":0})").ok);
    Rect bar = f.desk.rect;
    size_t applied = f.desk.applied.size();
    ASSERT_TRUE(f.run("set_scale", R"({"scale":1})").ok);
    // Scale 1 is the current one, so nothing is applied.
    EXPECT_EQ(f.desk.applied.size(), applied);
    ASSERT_TRUE(f.run("set_scale", R"({"scale":7})").ok);
    // 7 is clamped to 2, and the bar grows to 184 high while keeping its bottom edge.
    EXPECT_EQ(f.state.scale.load(), 2);
    EXPECT_EQ(f.desk.rect, (Rect{bar.x, bar.y + bar.h - 184, bar.w, 184}));
    ASSERT_TRUE(f.run("open_sheet", R"({"w":400,"h":300})").ok);
    Rect sheet = f.desk.rect;
    // With a sheet open the scale is only stored, and the log line says it is put off.
    ASSERT_TRUE(f.run("set_scale", R"({"scale":0})").ok);
    EXPECT_EQ(f.desk.rect, sheet);
    EXPECT_NE(f.log().find("[rs] set_scale 0（浮层开着，先记下） outer=" + std::to_string(sheet.w) + "x" +
                           std::to_string(sheet.h) + " @" + std::to_string(sheet.x) + "," + std::to_string(sheet.y) +
                           " sf=1\n"),
              std::string::npos)
        << f.log();
}

TEST(Modes, MoveListenerThrottlesAndTheLastMoveIsWrittenAfterwards) {
    Fixture f;
    using namespace std::chrono_literals;
    // on_moved returns true only when it leaves work for flush_moved; the first move is written at
    // once.
    EXPECT_FALSE(nv::modes::on_moved(f.ctx, {10, 10}));
    f.desk.now += 300ms;
    // 300 ms after the last write is inside the 500 ms window, so only the position is kept for
    // later.
    EXPECT_TRUE(nv::modes::on_moved(f.ctx, {20, 20})) << "a move inside 500 ms is put off";
    f.desk.now += 100ms;
    EXPECT_TRUE(nv::modes::on_moved(f.ctx, {25, 26}));
    EXPECT_EQ(nv::window_store::read(f.ctx.paths.data_dir), (nv::Point{10, 10}));
    nv::modes::flush_moved(f.ctx);  // the drag ended: its last position is stored
    EXPECT_EQ(nv::window_store::read(f.ctx.paths.data_dir), (nv::Point{25, 26}));
    nv::modes::flush_moved(f.ctx);  // nothing left to write
    f.desk.now += 501ms;
    // 501 ms after the previous write the move is written at once, and the file holds just the two
    // integers.
    EXPECT_FALSE(nv::modes::on_moved(f.ctx, {30, 30}));
    EXPECT_EQ(nv::test::slurp(f.data() / "window.json"), R"({"x":30,"y":30})");
    f.state.bar_mode.set(true);
    f.desk.now += 1s;
    // In bar mode a move inside the area is not stored, so the flush leaves 30,30.
    EXPECT_FALSE(nv::modes::on_moved(f.ctx, {40, 40}));
    nv::modes::flush_moved(f.ctx);
    EXPECT_EQ(nv::window_store::read(f.ctx.paths.data_dir), (nv::Point{30, 30}));
}

TEST(Modes, GoingHomeDropsAPutOffMove) {
    Fixture f;
    using namespace std::chrono_literals;
    nv::modes::on_moved(f.ctx, {10, 10});
    f.desk.now += 100ms;
    ASSERT_TRUE(nv::modes::on_moved(f.ctx, {20, 20}));
    // go_home writes its own position and drops the put-off move, so the flush after it writes
    // nothing.
    nv::modes::go_home(f.ctx);
    auto home = nv::window_store::read(f.ctx.paths.data_dir);
    ASSERT_TRUE(home);
    nv::modes::flush_moved(f.ctx);
    EXPECT_EQ(nv::window_store::read(f.ctx.paths.data_dir), home);
}

TEST(Modes, BallComesBackWhereItStoppedDespiteTheThrottle) {
    Fixture f;
    using namespace std::chrono_literals;
    f.desk.rect = Rect{500, 500, 68, 68};
    nv::modes::on_moved(f.ctx, {500, 500});
    f.desk.now += 100ms;
    f.desk.move_window(460, 470);  // the last move of a drag, inside the throttle window
    // The store still holds 500,500 because this move is put off by the throttle.
    nv::modes::on_moved(f.ctx, {460, 470});
    ASSERT_EQ(nv::window_store::read(f.ctx.paths.data_dir), (nv::Point{500, 500}));
    ASSERT_TRUE(f.run("set_mode", R"({"mode":"bar","people":1})").ok);
    ASSERT_TRUE(f.run("set_mode", R"({"mode":"ball","people":1})").ok);
    // Switching to bar stores the window's real corner, 460,470, so the ball comes back there
    // rather than at the stale stored point.
    EXPECT_EQ(f.desk.rect, (Rect{460, 470, 68, 68}));
    // a second switch to bar while already in bar mode must not store the bar's corner
    ASSERT_TRUE(f.run("set_mode", R"({"mode":"bar","people":1})").ok);
    ASSERT_TRUE(f.run("set_mode", R"({"mode":"bar","people":2})").ok);
    EXPECT_EQ(nv::window_store::read(f.ctx.paths.data_dir), (nv::Point{460, 470}));
}

TEST(Modes, PointerPosAnswersDevicePixelsOrNull) {
    Fixture f;
    // No pointer known answers null; otherwise device pixels, which may be negative.
    EXPECT_EQ(f.run("pointer_pos", "{}").value, nullptr);
    f.desk.pointer = nv::Point{4370, -12};
    EXPECT_EQ(f.run("pointer_pos", "{}").value, json::parse("[4370,-12]"));
}

TEST(Modes, WinPosAnswersPositionAndScale) {
    Fixture f;
    f.desk.rect = Rect{-5, 7, 68, 68};
    EXPECT_EQ(f.run("win_pos", "{}").value, json::parse("[-5,7,1.0]"));
    f.desk.scale = std::nan("");
    // A NaN scale answers null in the third place.
    EXPECT_EQ(f.run("win_pos", "{}").value, json::parse("[-5,7,null]"));
}

// A window manager may place the window off the asked point: window.json keeps where it went.
class RealPosition : public testing::TestWithParam<const char*> {};

TEST_P(RealPosition, WindowJsonHoldsWhereTheWindowWent) {
    Fixture f;
    // The fake window manager moves the window by −3,−25 from where it was asked to go.
    f.desk.wm_shift = {-3, -25};
    std::string route = GetParam();
    if (route == "startup") nv::startup::place_window(f.ctx);
    if (route == "go_home") nv::modes::go_home(f.ctx);
    EXPECT_EQ(f.desk.rect, (Rect{1838 - 3, 942 - 25, 68, 68}));
    // The stored point is where the window ended up, not the asked 1838,942.
    EXPECT_EQ(nv::window_store::read(f.ctx.paths.data_dir), (nv::Point{1838 - 3, 942 - 25}));
}

INSTANTIATE_TEST_SUITE_P(Routes, RealPosition, testing::Values("startup", "go_home"));

struct DecimalCase {
    double value;
    const char* text;
};

class Decimals : public testing::TestWithParam<DecimalCase> {};

TEST_P(Decimals, ShortestAndNeverInExponentForm) {
    // The shortest text that reads back as the same double, without an exponent; NaN gives "0".
    EXPECT_EQ(nv::shortest_decimal(GetParam().value), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Numbers, Decimals,
                         testing::Values(DecimalCase{1, "1"}, DecimalCase{1.25, "1.25"}, DecimalCase{566, "566"},
                                         DecimalCase{1e9, "1000000000"}, DecimalCase{-4e21, "-4000000000000000000000"},
                                         DecimalCase{1e-7, "0.0000001"}, DecimalCase{1904.0 / 1.5, "1269.3333333333333"},
                                         DecimalCase{std::nan(""), "0"}));

struct StoreCase {
    const char* text;
    std::optional<nv::Point> want;
};

class WindowJson : public testing::TestWithParam<StoreCase> {};

// Only integer x and y are accepted, in any order and with extra keys ignored; 4294967396 is 2^32
// + 100, so its low 32 bits give 100, while 2^63 is rejected.
TEST_P(WindowJson, Parses) { EXPECT_EQ(nv::window_store::parse(GetParam().text), GetParam().want); }

INSTANTIATE_TEST_SUITE_P(
    Cases, WindowJson,
    testing::Values(StoreCase{R"({"x":1832,"y":1002})", nv::Point{1832, 1002}},
                    StoreCase{R"({"y":-4,"x":-3,"z":1})", nv::Point{-3, -4}},
                    StoreCase{R"({"x":1.5,"y":2})", std::nullopt},
                    StoreCase{R"({"x":4294967396,"y":2})", nv::Point{100, 2}},  // low 32 bits
                    StoreCase{R"({"x":9223372036854775808,"y":2})", std::nullopt},
                    StoreCase{R"({"x":1})", std::nullopt}, StoreCase{R"({"x":"1","y":2})", std::nullopt},
                    StoreCase{"not json", std::nullopt}, StoreCase{"[1,2]", std::nullopt}));

} // namespace

namespace {

// A bar dragged past the screen's edge comes back inside once it stands still; its left margin
// of button tips may stay out. Device px, work area 0,0 1920×1040 at scale 1.
struct KeptCase {
    const char* name;
    nv::Point dragged_to;
    bool moves;
    nv::Point ends_at;
};

class BarKeptInside : public testing::TestWithParam<KeptCase> {};

// After set_mode with 3 people the bar is 1110 × 156; the test moves it by hand, then on_moved
// reports whether a correction is pending and flush_moved applies it.
TEST_P(BarKeptInside, AfterTheDrag) {
    Fixture f;
    f.desk.area = Rect{0, 0, 1920, 1040};
    ASSERT_TRUE(f.run("set_mode", R"({"mode":"bar","people":3})").ok);
    const Rect bar = f.desk.rect;
    const auto& c = GetParam();
    f.desk.rect = Rect{c.dragged_to.x, c.dragged_to.y, bar.w, bar.h};
    EXPECT_EQ(nv::modes::on_moved(f.ctx, c.dragged_to), c.moves);
    nv::modes::flush_moved(f.ctx);
    EXPECT_EQ(f.desk.rect, (Rect{c.ends_at.x, c.ends_at.y, bar.w, bar.h}));
    EXPECT_EQ(f.desk.rect.w, bar.w);
}

// Up to 100 px may stay out on the left, so −372 comes back to −100; below, y returns to 1040 −
// 156 = 884; above, it returns to 0; the width never changes.
INSTANTIATE_TEST_SUITE_P(
    Drags, BarKeptInside,
    testing::Values(KeptCase{"inside", {300, 500}, false, {300, 500}},
                    KeptCase{"margin_out_on_the_left", {-100, 500}, false, {-100, 500}},
                    KeptCase{"far_left", {-372, 500}, true, {-100, 500}},
                    KeptCase{"below", {300, 1000}, true, {300, 1040 - 156}},
                    KeptCase{"above", {300, -40}, true, {300, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BarKeptInside, ASheetOrTheBallIsLeftAlone) {
    Fixture f;
    f.desk.area = Rect{0, 0, 1920, 1040};
    f.desk.rect = Rect{-30, 500, 68, 68};
    // In ball mode the window is not brought back, even when part of it is off the left edge.
    EXPECT_FALSE(nv::modes::on_moved(f.ctx, {-30, 500}));
    nv::modes::flush_moved(f.ctx);
    EXPECT_EQ(f.desk.rect.x, -30);
}

} // namespace
