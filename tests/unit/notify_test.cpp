/*
 * Checks the notify command and the text cleaning behind it, with a fake desktop that records
 * every notice and answers with a route the test sets. clean_title folds everything onto one line
 * and clean_body keeps lines; both strip control and direction marks, mend bad UTF-8 and cut long
 * texts by characters with an ellipsis. The command answers with the route taken, "quiet" while
 * resting or hidden behind full screen, and "limited" past the rate limit. The Fixture's now is a
 * fake clock, so the rate tests step time by hand.
 */
#include <gtest/gtest.h>

#include "commands.h"
#include "desk_fixture.h"
#include "notify.h"
#include "temp_dir.h"

using nlohmann::json;
using namespace nv::notify;

namespace {

// Records what reaches the desktop and answers with the route the test sets.
struct NoticeDesktop : nv::test::FakeDesktop {
    nv::NoticeRoute route = nv::NoticeRoute::Service;
    std::vector<std::pair<std::string, std::string>> notices;
    // Records the title and body exactly as they arrive, so the tests can see the command passes
    // them unescaped.
    nv::NoticeRoute show_notice(const std::string& title, const std::string& body) override {
        notices.emplace_back(title, body);
        return route;
    }
};

struct Fixture : nv::test::BasicDeskFixture<NoticeDesktop> {
    nv::Outcome notify(const std::string& title, const std::string& body) {
        return nv::call("notify", json{{"title", title}, {"body", body}}, ctx);
    }
};

struct TextCase {
    const char* name;
    std::string given;
    std::string title;
    std::string body;
};

class Texts : public testing::TestWithParam<TextCase> {};

TEST_P(Texts, AreMadePlainAndShort) {
    const auto& c = GetParam();
    EXPECT_EQ(clean_title(c.given), c.title);
    EXPECT_EQ(clean_body(c.given), c.body);
}

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Texts,
    testing::Values(
        TextCase{"plain", "阿青悄悄对你说", "阿青悄悄对你说", "阿青悄悄对你说"},
        // markup is text here; the platform escapes it where the service reads markup
        TextCase{"markup_kept_as_text", "<b>hi</b> & <a href=x>", "<b>hi</b> & <a href=x>", "<b>hi</b> & <a href=x>"},
        TextCase{"blanks_folded", "  a \t\t b\u3000\u3000c  ", "a b c", "a b c"},
        TextCase{"lines", "first\r\n\r\n  second  \nthird", "first second third", "first\nsecond\nthird"},
        TextCase{"line_separators", "a\u2028b\u2029c", "a b c", "a\nb\nc"},
        TextCase{"controls_and_direction_marks_go", std::string("a\x01\x07\x7f") + "\u202eb\u200f\u2066c\ufeff\u0085d",
                 "abc d", "abc\nd"},
        TextCase{"invalid_utf8_mended", "a\xff\xfe" "b", "a\ufffd\ufffdb", "a\ufffd\ufffdb"},
        TextCase{"empty", "   \n\t ", "Nookvale", ""},
        TextCase{"title_cut", repeat("字", 70), repeat("字", 63) + "…", repeat("字", 70)},
        TextCase{"body_cut", repeat("长", 300), repeat("长", 63) + "…", repeat("长", 239) + "…"},
        TextCase{"cut_drops_trailing_blank", repeat("a", 62) + " bcd", repeat("a", 62) + "…",
                 repeat("a", 62) + " bcd"},
        TextCase{"five_lines_four_kept", "1\n2\n3\n4\n5", "1 2 3 4 5", "1\n2\n3\n4…"},
        TextCase{"emoji_count_as_one", repeat("🙂", 70), repeat("🙂", 63) + "…", repeat("🙂", 70)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Notify, OnlyTheFirstBytesOfAHugeTextAreRead) {
    std::string huge(1 << 20, 'x');
    // Only the start of a 1 MiB text is read, and the result is the same 239 characters plus the
    // ellipsis.
    EXPECT_EQ(clean_body(huge), std::string(239, 'x') + "…");
}

TEST(Notify, RoutesAreAnswered) {
    struct Case {
        nv::NoticeRoute route;
        const char* answer;
    };
    for (auto c : {Case{nv::NoticeRoute::Service, "shown"}, Case{nv::NoticeRoute::Tray, "tray"},
                   Case{nv::NoticeRoute::None, "none"}}) {
        Fixture f;
        f.desk.route = c.route;
        auto out = f.notify("阿青", "<i>在吗</i>");
        ASSERT_TRUE(out.ok) << out.value;
        // Service answers "shown", Tray "tray" and None "none", and the text reaches the desktop
        // unchanged in each case.
        EXPECT_EQ(out.value, c.answer);
        ASSERT_EQ(f.desk.notices.size(), 1u);
        EXPECT_EQ(f.desk.notices[0], (std::pair<std::string, std::string>{"阿青", "<i>在吗</i>"}));
    }
}

TEST(Notify, QuietDuringTheRestHourAndFullScreen) {
    struct Case {
        const char* name;
        bool resting, fullscreen;
        const char* answer;
    };
    for (auto c : {Case{"neither", false, false, "shown"}, Case{"rest_hour", true, false, "quiet"},
                   Case{"full_screen_or_locked", false, true, "quiet"}, Case{"both", true, true, "quiet"}}) {
        Fixture f;
        f.state.resting = c.resting;
        f.state.fullscreen_hidden = c.fullscreen;
        auto out = f.notify("t", "b");
        ASSERT_TRUE(out.ok) << c.name;
        EXPECT_EQ(out.value, c.answer) << c.name;
        EXPECT_EQ(f.desk.notices.size(), c.answer == std::string("shown") ? 1u : 0u) << c.name;
    }
}

TEST(Notify, AtMostFiveInTenSeconds) {
    Fixture f;
    std::vector<std::string> answers;
    for (int i = 0; i < 7; ++i) {
        f.desk.now += std::chrono::milliseconds(100);
        answers.push_back(f.notify("t", std::to_string(i)).value);
    }
    // Sends at 100 ms steps from 100 to 700 ms; the first five are shown and the sixth and seventh
    // are limited.
    EXPECT_EQ(answers, (std::vector<std::string>{"shown", "shown", "shown", "shown", "shown", "limited", "limited"}));
    EXPECT_EQ(f.desk.notices.size(), 5u);
    // ten seconds after the first, one place is free again
    f.desk.now += std::chrono::milliseconds(10000 - 700 + 100);
    // The clock is now 700 + 9400 = 10100 ms, exactly 10 s after the first notice, so one place is
    // free; the next one is still limited because the second notice, at 200 ms, holds its place.
    EXPECT_EQ(f.notify("t", "again").value, "shown");
    EXPECT_EQ(f.notify("t", "more").value, "limited");
    // a quiet one does not count
    f.desk.now += std::chrono::seconds(11);
    f.state.resting = true;
    for (int i = 0; i < 6; ++i) EXPECT_EQ(f.notify("t", "q").value, "quiet");
    f.state.resting = false;
    // Six quiet answers did not take a place, so the next notice is shown.
    EXPECT_EQ(f.notify("t", "after").value, "shown");
}

TEST(Notify, ArgumentsAreTyped) {
    Fixture f;
    auto no_body = nv::call("notify", json{{"title", "t"}}, f.ctx);
    EXPECT_FALSE(no_body.ok);
    // The error names the command and the argument, and nothing reaches the desktop.
    EXPECT_EQ(no_body.value, "命令 notify 的参数 body 不对：缺少这个参数");
    auto number = nv::call("notify", json{{"title", 5}, {"body", "b"}}, f.ctx);
    EXPECT_FALSE(number.ok);
    EXPECT_EQ(number.value, "命令 notify 的参数 title 不对：要文字");
    EXPECT_TRUE(f.desk.notices.empty());
}

TEST(Notify, RunsOffTheWindowThread) {
    // notify is prepared to run on a worker thread, while set_input_region stays on the window
    // thread.
    EXPECT_EQ(nv::prepare("notify", json{{"title", "t"}, {"body", "b"}}).runs, nv::Runs::Worker);
    EXPECT_EQ(nv::prepare("set_input_region", json{{"w", 1}, {"h", 1}, {"rects", json::array()}}).runs,
              nv::Runs::Window);
}

} // namespace
