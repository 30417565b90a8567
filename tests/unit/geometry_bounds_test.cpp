/*
 * Sends extreme and out-of-range arguments through the command table to a window in bar mode. It
 * checks each call's answer and that the resulting rectangle stays usable. It also checks
 * geom::native_bounds, which limits a rectangle to what a native window can take.
 */
#include <gtest/gtest.h>

#include "desk_fixture.h"
#include "geometry.h"

using nlohmann::json;
using nv::Rect;

namespace {

// Hostile numbers through the command table, from the bar for nobody at {908, 876, 990, 156}
// on a 1920 × 1040 work area: every call answers, and what it sets stays a sane window.
struct BoundCase {
    const char* name;
    const char* command;
    const char* args;
    bool ok;
    // The window rectangle expected after the call; a refused call leaves it at kBar.
    Rect want;  // the window afterwards
};

class HostileNumbers : public testing::TestWithParam<BoundCase> {};

TEST_P(HostileNumbers, AnswerAndKeepTheWindowSane) {
    const auto& c = GetParam();
    nv::test::DeskFixture f;
    // A bar for zero people on the fixture's 1920 × 1040 work area gives the starting rectangle
    // kBar.
    ASSERT_TRUE(f.run("set_mode", R"({"mode":"bar","people":0})").ok);
    ASSERT_EQ(f.desk.rect, (Rect{908, 876, 990, 156}));
    auto out = f.run(c.command, c.args);
    EXPECT_EQ(out.ok, c.ok) << out.value;
    EXPECT_EQ(f.desk.rect, c.want);
}

constexpr Rect kBar{908, 876, 990, 156};

// Sheets are held 8 pixels inside the work area. A very wide sheet becomes 1904 = 1920 − 16 wide
// at x 8, and a 300-high one grows to 464 at y 568, ending at 1032. A huge count widens the bar
// leftward to x 34 while keeping its right edge at 1898. Scale 255 gives height 184 while keeping
// the bottom edge at 1032. Values out of their integer range are refused and leave the bar
// unchanged.
INSTANTIATE_TEST_SUITE_P(
    Commands, HostileNumbers,
    testing::Values(
        BoundCase{"HugeSheetWidth", "open_sheet", R"({"w":1e9,"h":300})", true, {8, 568, 1904, 464}},
        BoundCase{"WideSheet", "open_sheet", R"({"w":40000,"h":300})", true, {8, 568, 1904, 464}},
        BoundCase{"LargestNumbers", "open_sheet", R"({"w":1.7e308,"h":1.7e308})", true, {8, 8, 1904, 1024}},
        BoundCase{"NegativeHeightKeepsTheBar", "open_sheet", R"({"w":300,"h":-500})", true, kBar},
        BoundCase{"NegativeWidthTallSheet", "open_sheet", R"({"w":-1e9,"h":1e9})", true, {908, 8, 990, 1024}},
        BoundCase{"HugeCount", "sync_bar", R"({"people":4294967295})", true, {34, 876, 1864, 156}},
        BoundCase{"CountOutOfRange", "sync_bar", R"({"people":4294967296})", false, kBar},
        BoundCase{"ScaleAboveTwo", "set_scale", R"({"scale":255})", true, {908, 848, 990, 184}},
        BoundCase{"ScaleOutOfRange", "set_scale", R"({"scale":256})", false, kBar},
        BoundCase{"MoveToTheInt32Ends", "move_to", R"({"x":-2147483648,"y":2147483647})", true,
                  {INT32_MIN, INT32_MAX, 990, 156}},
        BoundCase{"MoveOutOfRange", "move_to", R"({"x":2147483648,"y":0})", false, kBar},
        BoundCase{"MoveFraction", "move_to", R"({"x":-1e300,"y":0})", false, kBar}),
    [](const auto& info) { return std::string(info.param.name); });

struct NativeCase {
    Rect asked;
    Rect want;
};

class NativeBounds : public testing::TestWithParam<NativeCase> {};

// Positions are held to ±32767 and sizes to between 1 and 16384. A width of 1000000016 becomes
// 16384, and zero or negative sizes become 1.
TEST_P(NativeBounds, KeepWhatAWindowCanTake) { EXPECT_EQ(nv::geom::native_bounds(GetParam().asked), GetParam().want); }

INSTANTIATE_TEST_SUITE_P(
    Rects, NativeBounds,
    testing::Values(NativeCase{{908, 876, 990, 156}, {908, 876, 990, 156}},
                    NativeCase{{INT32_MIN, INT32_MAX, 68, 68}, {-32767, 32767, 68, 68}},
                    NativeCase{{0, 0, 1000000016, 0}, {0, 0, 16384, 1}},
                    NativeCase{{-5, -5, -300, INT32_MIN}, {-5, -5, 1, 1}}));

} // namespace
