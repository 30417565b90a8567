/*
 * Tests the input region, the part of the window that takes pointer input. fallback gives the
 * native region for a form and window size. from_page turns a page report of CSS-pixel rects into
 * clipped device-pixel rects, or refuses a report laid out for a different window size. The
 * command tests run set_input_region and the mode commands through a fixture whose desktop records
 * each region applied. They show that every geometry change applies the fallback and sends one
 * region-reset, and that a later page report replaces it only when it fits the current window.
 */
#include <gtest/gtest.h>

#include "commands.h"
#include "desk_fixture.h"
#include "input_region.h"
#include "modes.h"
#include "temp_dir.h"

using nlohmann::json;
using nv::Rect;
using namespace nv::input_region;

namespace {

// Records every input region the core gives the window.
struct RegionDesktop : nv::test::FakeDesktop {
    // One entry per set_input_region call, in order.
    std::vector<std::vector<Rect>> regions;
    bool set_input_region(const std::vector<Rect>& r) override {
        regions.push_back(r);
        return true;
    }
};

struct Fixture : nv::test::BasicDeskFixture<RegionDesktop> {
    // Returns an empty list when no region has been applied yet.
    std::vector<Rect> last() const { return desk.regions.empty() ? std::vector<Rect>{} : desk.regions.back(); }
};

struct FallbackCase {
    const char* name;
    Form form;
    std::int32_t w, h;
    double scale;
    std::vector<Rect> region;
};

class Fallback : public testing::TestWithParam<FallbackCase> {};

TEST_P(Fallback, NeverCutsWhatIsDrawn) {
    const auto& c = GetParam();
    // The bar's left margin is 100 CSS pixels scaled to device pixels, so at 1.25 it is 125 and
    // the width left is 1338 − 125 = 1213. A NaN scale is treated like 1. A bar narrower than the
    // margin keeps the whole window, and a zero-size window still gets a 1 × 1 region.
    EXPECT_EQ(fallback(c.form, c.w, c.h, c.scale), c.region);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, Fallback,
    testing::Values(
        FallbackCase{"ball", Form::Ball, 68, 68, 1, {{0, 0, 68, 68}}},
        FallbackCase{"ball_at_1_5", Form::Ball, 102, 102, 1.5, {{0, 0, 102, 102}}},
        // the bar's left margin holds only the buttons' tips
        FallbackCase{"bar", Form::Bar, 1070, 156, 1, {{100, 0, 970, 156}}},
        FallbackCase{"bar_at_1_25", Form::Bar, 1338, 195, 1.25, {{125, 0, 1213, 195}}},
        FallbackCase{"bar_unknown_scale", Form::Bar, 1070, 156, std::nan(""), {{100, 0, 970, 156}}},
        FallbackCase{"bar_narrower_than_margin", Form::Bar, 90, 156, 1, {{0, 0, 90, 156}}},
        // a wide sheet is centred across the margin: the whole window
        FallbackCase{"sheet", Form::Sheet, 1286, 868, 1, {{0, 0, 1286, 868}}},
        FallbackCase{"zero_size", Form::Ball, 0, 0, 1, {{0, 0, 1, 1}}}),
    [](const auto& info) { return std::string(info.param.name); });

struct PageCase {
    const char* name;
    // Each rect is x, y, width and height in CSS pixels. page_w and page_h are the page's viewport
    // size, while w and h are the window's size in device pixels.
    std::vector<PageRect> rects;
    double page_w, page_h;
    std::int32_t w, h;
    double scale;
    std::optional<std::vector<Rect>> region;
};

class FromPage : public testing::TestWithParam<PageCase> {};

TEST_P(FromPage, ChecksConvertsAndClips) {
    const auto& c = GetParam();
    EXPECT_EQ(from_page(c.rects, c.page_w, c.page_h, c.w, c.h, c.scale), c.region);
}

INSTANTIATE_TEST_SUITE_P(
    Reports, FromPage,
    testing::Values(
        PageCase{"as_is", {{422, 60, 640, 96}, {150, 10, 264, 146}}, 1070, 156, 1070, 156, 1,
                 std::vector<Rect>{{422, 60, 640, 96}, {150, 10, 264, 146}}},
        // fractional CSS pixels grow outward to whole device pixels
        PageCase{"grown_outward", {{10.4, 20.6, 5.2, 5.2}}, 100, 100, 100, 100, 1,
                 std::vector<Rect>{{10, 20, 6, 6}}},
        PageCase{"scaled", {{100, 10, 200, 40}}, 1070, 156, 1605, 234, 1.5, std::vector<Rect>{{150, 15, 300, 60}}},
        PageCase{"clipped_to_window", {{-20, -20, 60, 60}, {1050, 140, 100, 100}}, 1070, 156, 1070, 156, 1,
                 std::vector<Rect>{{0, 0, 40, 40}, {1050, 140, 20, 16}}},
        PageCase{"outside_and_empty_dropped", {{2000, 0, 10, 10}, {5, 5, 0, 10}, {5, 5, 10, -1}, {1, 1, 2, 2}}, 1070,
                 156, 1070, 156, 1, std::vector<Rect>{{1, 1, 2, 2}}},
        PageCase{"duplicates_once", {{1, 1, 2, 2}, {1, 1, 2, 2}}, 100, 100, 100, 100, 1, std::vector<Rect>{{1, 1, 2, 2}}},
        PageCase{"huge_numbers_clamped", {{-1e300, -1e300, 1e308, 1e308}}, 100, 100, 100, 100, 1,
                 std::vector<Rect>{{0, 0, 100, 100}}},
        // innerWidth is whole CSS pixels: 1606 / 1.5 reads 1070 or 1071
        PageCase{"rounded_viewport", {{0, 0, 10, 10}}, 1071, 156, 1606, 234, 1.5, std::vector<Rect>{{0, 0, 15, 15}}},
        // laid out for the window before the last geometry change
        PageCase{"stale_width", {{0, 0, 10, 10}}, 1070, 156, 1110, 156, 1, std::nullopt},
        PageCase{"stale_height", {{0, 0, 10, 10}}, 460, 552, 460, 716, 1, std::nullopt},
        PageCase{"nothing_inside", {{2000, 0, 10, 10}}, 1070, 156, 1070, 156, 1, std::nullopt},
        PageCase{"none_at_all", {}, 1070, 156, 1070, 156, 1, std::nullopt},
        PageCase{"viewport_not_finite", {{0, 0, 10, 10}}, std::nan(""), 156, 1070, 156, 1, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Every geometry change puts the native rule back, for the form the window now has.
TEST(InputRegion, EveryGeometryChangeResetsTheRegion) {
    // Each step below changes the geometry and must append exactly one region. Bar regions start
    // at the 100-pixel margin, and sheet and ball regions cover the whole window.
    Fixture f;
    f.desk.area = Rect{0, 0, 1920, 1040};
    ASSERT_TRUE(f.run("set_mode", R"({"mode":"bar","people":2})").ok);
    ASSERT_EQ(f.desk.regions.size(), 1u);
    EXPECT_EQ(f.last(), (std::vector<Rect>{{100, 0, f.desk.rect.w - 100, f.desk.rect.h}}));

    ASSERT_TRUE(f.run("sync_bar", R"({"people":5})").ok);
    ASSERT_EQ(f.desk.regions.size(), 2u);
    EXPECT_EQ(f.last(), (std::vector<Rect>{{100, 0, f.desk.rect.w - 100, f.desk.rect.h}}));

    ASSERT_TRUE(f.run("open_sheet", R"({"w":460,"h":552})").ok);
    EXPECT_EQ(f.last(), (std::vector<Rect>{{0, 0, f.desk.rect.w, f.desk.rect.h}}));

    ASSERT_TRUE(f.run("close_sheet", "{}").ok);
    EXPECT_EQ(f.last(), (std::vector<Rect>{{100, 0, f.desk.rect.w - 100, f.desk.rect.h}}));

    // set_scale changes the app's own scale, not desk.scale, so the margin stays 100 while the bar
    // height becomes 184.
    ASSERT_TRUE(f.run("set_scale", R"({"scale":2})").ok);
    EXPECT_EQ(f.desk.rect.h, 184);
    EXPECT_EQ(f.last(), (std::vector<Rect>{{100, 0, f.desk.rect.w - 100, 184}}));

    ASSERT_TRUE(f.run("set_mode", R"({"mode":"ball"})").ok);
    EXPECT_EQ(f.last(), (std::vector<Rect>{{0, 0, 68, 68}}));

    // moves keep the region: it is relative to the window
    const auto count = f.desk.regions.size();
    ASSERT_TRUE(f.run("move_to", R"({"x":300,"y":300})").ok);
    EXPECT_EQ(f.desk.regions.size(), count);

    // go_home changes geometry, so unlike move_to it applies a fresh region.
    nv::modes::go_home(f.ctx);
    EXPECT_EQ(f.desk.regions.size(), count + 1);
    EXPECT_EQ(f.last(), (std::vector<Rect>{{0, 0, 68, 68}}));
    // and each reset asks the page to measure again
    EXPECT_EQ(f.desk.region_resets, static_cast<int>(f.desk.regions.size()));
}

TEST(InputRegion, ThePageReportIsAppliedWhenItFitsTheWindow) {
    Fixture f;
    f.desk.scale = 1.25;
    f.desk.area = Rect{0, 0, 2400, 1300};
    ASSERT_TRUE(f.run("set_mode", R"({"mode":"bar","people":0})").ok);
    const Rect bar = f.desk.rect;
    // The page reports its size in CSS pixels, which is the window size divided by 1.25 and
    // rounded.
    const double css_w = std::round(bar.w / 1.25), css_h = std::round(bar.h / 1.25);
    json args{{"w", css_w}, {"h", css_h}, {"rects", json::array({json::array({422, 40, 560, 116})})}};
    auto applied = nv::call("set_input_region", args, f.ctx);
    ASSERT_TRUE(applied.ok) << applied.value;
    EXPECT_EQ(applied.value, true);
    // Scaled by 1.25, x 422 becomes 527.5 and floors to 527, and the right edge 982 becomes 1227.5
    // and ceils to 1228, so the width is 701. y 40 gives 50, and the bottom edge 156 gives 195, so
    // the height is 145.
    EXPECT_EQ(f.last(), (std::vector<Rect>{{527, 50, 701, 145}}));

    // a report laid out before the sheet opened is refused and the native rule stays
    ASSERT_TRUE(f.run("open_sheet", R"({"w":460,"h":552})").ok);
    // After the sheet opens, the same w and h no longer match the window. The report is answered
    // with false, and the sheet's fallback stays.
    const auto count = f.desk.regions.size();
    auto stale = nv::call("set_input_region", args, f.ctx);
    ASSERT_TRUE(stale.ok);
    EXPECT_EQ(stale.value, false);
    EXPECT_EQ(f.desk.regions.size(), count);
    EXPECT_EQ(f.last(), (std::vector<Rect>{{0, 0, f.desk.rect.w, f.desk.rect.h}}));
}

struct BadArgs {
    const char* name;
    const char* args;
    // The exact failure text expected, including the command and key it names.
    const char* failure;
};

class SetInputRegionArgs : public testing::TestWithParam<BadArgs> {};

TEST_P(SetInputRegionArgs, FailNamingTheKey) {
    Fixture f;
    auto out = f.run("set_input_region", GetParam().args);
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.value, GetParam().failure);
    EXPECT_TRUE(f.desk.regions.empty());
}

// Builds set_input_region arguments holding n identical 1 × 1 rects.
std::string many_rects(std::size_t n) {
    json rects = json::array();
    for (std::size_t i = 0; i < n; ++i) rects.push_back(json::array({0, 0, 1, 1}));
    return json{{"w", 68}, {"h", 68}, {"rects", rects}}.dump();
}
const std::string kTooMany = many_rects(kMaxRects + 1);

INSTANTIATE_TEST_SUITE_P(
    Cases, SetInputRegionArgs,
    testing::Values(BadArgs{"no_rects", R"({"w":68,"h":68})", "命令 set_input_region 的参数 rects 不对：缺少这个参数"},
                    BadArgs{"no_width", R"({"h":68,"rects":[]})", "命令 set_input_region 的参数 w 不对：缺少这个参数"},
                    BadArgs{"rects_not_list", R"({"w":68,"h":68,"rects":{}})",
                            "命令 set_input_region 的参数 rects 不对：要矩形列表"},
                    BadArgs{"three_numbers", R"({"w":68,"h":68,"rects":[[0,0,1]]})",
                            "命令 set_input_region 的参数 rects 不对：每个矩形要 [x, y, 宽, 高]"},
                    BadArgs{"text_inside", R"({"w":68,"h":68,"rects":[[0,0,1,"1"]]})",
                            "命令 set_input_region 的参数 rects 不对：每个矩形要 [x, y, 宽, 高]"},
                    BadArgs{"too_many", kTooMany.c_str(), "命令 set_input_region 的参数 rects 不对：最多 256 个矩形"}),
    [](const auto& info) { return std::string(info.param.name); });

// Exactly kMaxRects rects are accepted. Being identical, they collapse to a single rect in the
// region.
TEST(InputRegion, AsManyRectsAsAllowedAreTaken) {
    Fixture f;
    auto out = f.run("set_input_region", many_rects(kMaxRects).c_str());
    ASSERT_TRUE(out.ok) << out.value;
    EXPECT_EQ(out.value, true);
    EXPECT_EQ(f.last(), (std::vector<Rect>{{0, 0, 1, 1}}));
}

// Without a window the call still succeeds, answers false and applies nothing.
TEST(InputRegion, NoWindowNoRegion) {
    Fixture f;
    f.desk.exists = false;
    auto out = f.run("set_input_region", R"({"w":68,"h":68,"rects":[[0,0,10,10]]})");
    ASSERT_TRUE(out.ok);
    EXPECT_EQ(out.value, false);
    EXPECT_TRUE(f.desk.regions.empty());
}

} // namespace
