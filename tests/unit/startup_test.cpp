/*
 * Tests window placement at startup and the return to the home position, using a FakeDesktop with
 * a 68x68 window and two screens: 1920x1080 at the origin and 1280x1024 to its right. Each
 * StartupPlacement case seeds window.json (or leaves it out), runs place_window, and checks the
 * window's position, the position stored afterwards and the entries in ui.log. Every case whose
 * saved position is missing, unreadable or on no screen ends at 1838,942 on the first screen.
 */
#include <gtest/gtest.h>

#include "fake_desktop.h"
#include "modes.h"
#include "startup.h"
#include "temp_dir.h"
#include "window_store.h"

using nv::Rect;

namespace {

struct StartCase {
    const char* name;
    const char* saved;  // window.json content, or nullptr
    nv::Point shown;
    bool rewritten;
};

class StartupPlacement : public testing::TestWithParam<StartCase> {};

TEST_P(StartupPlacement, PlacesAndLogs) {
    const auto& c = GetParam();
    nv::test::TempDir dir;
    nv::test::FakeDesktop desk;
    // The starting rect at 0,0 is what the log's first entry must report.
    desk.rect = {0, 0, 68, 68};
    desk.screens = std::vector<Rect>{{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
    nv::DeskState state;
    // The first Paths field is the data directory, which holds window.json and ui.log.
    nv::Context ctx{desk, state, nv::Paths{dir.str() + "/data", "", "", ""}};
    if (c.saved) {
        std::filesystem::create_directories(dir.path / "data");
        std::ofstream(dir.path / "data" / "window.json") << c.saved;
    }
    nv::startup::place_window(ctx);
    EXPECT_TRUE(desk.visible);
    EXPECT_EQ((nv::Point{desk.rect.x, desk.rect.y}), c.shown);
    auto stored = nv::window_store::read(ctx.paths.data_dir);
    // The stored position must equal the shown one in every case, so a fallback position is
    // written back as well.
    EXPECT_EQ(stored, c.shown);
    std::string log = nv::test::slurp(dir.path / "data" / "ui.log");
    // find returning 0 requires the log to begin with these two entries, the first showing the
    // 68x68 window at 0,0.
    EXPECT_EQ(log.find("[rs] 创建后 outer=68x68 @0,0 sf=1\n[rs] 定尺寸后 "), 0u) << log;
    EXPECT_NE(log.find("[rs] 启动 outer=68x68 @" + std::to_string(c.shown.x) + "," + std::to_string(c.shown.y)),
              std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartupPlacement,
    testing::Values(StartCase{"first_start", nullptr, {1838, 942}, true},
                    StartCase{"saved_on_second_monitor", R"({"x":2000,"y":10})", {2000, 10}, false},
                    StartCase{"last_column_counts", R"({"x":3199,"y":0})", {3199, 0}, false},
                    StartCase{"off_every_monitor", R"({"x":5000,"y":10})", {1838, 942}, true},
                    StartCase{"below_second_monitor", R"({"x":2000,"y":1030})", {1838, 942}, true},
                    StartCase{"garbage", "{x:1}", {1838, 942}, true}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(Startup, GoHomeFromBallRewritesThePosition) {
    nv::test::TempDir dir;
    nv::test::FakeDesktop desk;
    nv::DeskState state;
    nv::Context ctx{desk, state, nv::Paths{dir.str(), "", "", ""}};
    desk.rect = {5, 5, 68, 68};
    nv::modes::go_home(ctx);
    EXPECT_EQ(desk.rect, (Rect{1838, 942, 68, 68}));
    EXPECT_EQ(nv::window_store::read(ctx.paths.data_dir), (nv::Point{1838, 942}));
    // Going home records no desktop events.
    EXPECT_TRUE(desk.events.empty());
}

} // namespace
