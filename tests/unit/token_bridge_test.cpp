#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <thread>

#include "context.h"
#include "failure.h"
#include "fake_auth_window.h"
#include "temp_dir.h"
#include "token_bridge.h"

using nlohmann::json;
using nv::test::TokenDesktop;

namespace {

constexpr const char* kServer = "http://127.0.0.1:4100";
// The page address is the server plus "/desk.html?probe=1".
constexpr const char* kDesk = "http://127.0.0.1:4100/desk.html?probe=1";

struct Rig {
    TokenDesktop desktop;
    nv::DeskState state;
    nv::Context ctx{desktop, state, {}};
};

enum class Cmd { Probe, Save, Clear };

// What one command does with the titles the window shows, round by round.
struct RoundCase {
    const char* name;
    Cmd cmd;
    // Each entry is the title read in one round, with nullopt meaning the title could not be read.
    std::vector<std::optional<std::string>> titles;
    std::optional<std::string> token;  // the probe's answer
    int reads;
    // slept_ms is the sum of all sleeps the command asked the desktop for.
    unsigned slept_ms;
};

// PrintTo gives gtest the case name to print in place of the struct's bytes.
void PrintTo(const RoundCase& c, std::ostream* os) { *os << c.name; }

class Rounds : public testing::TestWithParam<RoundCase> {};

TEST_P(Rounds, StopWhereTheTitleSaysAndCloseTheWindow) {
    const auto& c = GetParam();
    Rig r;
    r.desktop.auth.titles = c.titles;
    switch (c.cmd) {
    case Cmd::Probe: EXPECT_EQ(nv::token::probe(r.ctx, kServer), c.token); break;
    case Cmd::Save: EXPECT_NO_THROW(nv::token::save(r.ctx, kServer, "tok")); break;
    case Cmd::Clear: EXPECT_NO_THROW(nv::token::clear(r.ctx, kServer)); break;
    }
    EXPECT_EQ(r.desktop.auth.reads, c.reads);
    EXPECT_EQ(r.desktop.slept(), c.slept_ms);
    ASSERT_EQ(r.desktop.auth.urls, std::vector<std::string>{kDesk});
    EXPECT_EQ(r.desktop.auth.closes, 1);
    // In every case the window ends up closed exactly once.
    EXPECT_FALSE(r.desktop.auth.is_open());
}

using T = std::optional<std::string>;
INSTANTIATE_TEST_SUITE_P(
    Token, Rounds,
    testing::Values(
        RoundCase{"probe_token_at_round_3", Cmd::Probe, {T{}, T{"desk"}, T{"WISP:abc"}}, "abc", 3, 600},
        RoundCase{"probe_keeps_colons", Cmd::Probe, {T{"WISP:a:b:"}}, "a:b:", 1, 200},
        RoundCase{"probe_unescapes_whitespace", Cmd::Probe, {T{"WISP:a%20%20b%09%25%2"}}, "a  b\t%%2", 1, 200},
        RoundCase{"probe_empty_token_runs_40_rounds", Cmd::Probe, {T{"WISP:"}}, std::nullopt, 40, 8000},
        RoundCase{"probe_unreadable_title", Cmd::Probe, {T{}}, std::nullopt, 40, 8000},
        RoundCase{"probe_reset_title_then_token", Cmd::Probe, {T{"WISP:"}, T{"Park"}, T{"WISP:x"}}, "x", 3, 600},
        RoundCase{"save_ends_at_saved", Cmd::Save, {T{"Park"}, T{"SAVED"}}, std::nullopt, 2, 400},
        RoundCase{"save_err_still_succeeds", Cmd::Save, {T{"ERR"}}, std::nullopt, 20, 4000},
        RoundCase{"save_needs_exact_saved", Cmd::Save, {T{"SAVED "}}, std::nullopt, 20, 4000},
        RoundCase{"clear_waits_without_reading", Cmd::Clear, {T{"CLEARED"}}, std::nullopt, 0, 1200}),
    [](const auto& info) { return std::string(info.param.name); });

struct OpenFailCase {
    const char* name;
    const char* server;
    bool has_window;
    bool can_open;
};

void PrintTo(const OpenFailCase& c, std::ostream* os) { *os << c.name; }

class OpenFails : public testing::TestWithParam<OpenFailCase> {};

TEST_P(OpenFails, ProbeGivesNullOthersFail) {
    const auto& c = GetParam();
    // Each command gets a fresh Rig, so counts from one cannot leak into the next.
    for (Cmd cmd : {Cmd::Probe, Cmd::Save, Cmd::Clear}) {
        Rig r;
        r.desktop.has_auth = c.has_window;
        r.desktop.auth.can_open = c.can_open;
        try {
            if (cmd == Cmd::Probe) EXPECT_EQ(nv::token::probe(r.ctx, c.server), std::nullopt);
            if (cmd == Cmd::Save) nv::token::save(r.ctx, c.server, "tok");
            if (cmd == Cmd::Clear) nv::token::clear(r.ctx, c.server);
            // Getting here is right only for the probe, which answers nullopt where save and clear
            // throw.
            EXPECT_EQ(cmd, Cmd::Probe) << "succeeded without a window";
        } catch (const nv::Failure& f) {
            EXPECT_NE(cmd, Cmd::Probe);
            // All five ways of failing give the same text.
            EXPECT_STREQ(f.what(), "起不了隐藏窗口");
        }
        EXPECT_EQ(r.desktop.auth.reads, 0);
        EXPECT_TRUE(r.desktop.sleeps.empty());
        // A failure to open happens before any read, sleep or close.
        EXPECT_EQ(r.desktop.auth.closes, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Token, OpenFails,
                         testing::Values(OpenFailCase{"no_window", kServer, false, true},
                                         OpenFailCase{"creation_refused", kServer, true, false},
                                         OpenFailCase{"empty_server", "", true, true},
                                         OpenFailCase{"no_scheme", "127.0.0.1:4100", true, true},
                                         OpenFailCase{"space_in_address", "http://park host", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// With or without a trailing slash, and with or without a path, exactly one slash comes before
// desk.html.
TEST(TokenWindow, BaseUrlGetsExactlyOneSlash) {
    struct {
        const char* server;
        const char* desk;
    } cases[] = {{"http://h:1", "http://h:1/desk.html?probe=1"},
                 {"http://h:1/", "http://h:1/desk.html?probe=1"},
                 {"https://h/park", "https://h/park/desk.html?probe=1"},
                 {"https://h/park/", "https://h/park/desk.html?probe=1"}};
    for (const auto& c : cases) {
        Rig r;
        nv::token::clear(r.ctx, c.server);
        EXPECT_EQ(r.desktop.auth.urls, std::vector<std::string>{c.desk}) << c.server;
    }
}

TEST(TokenWindow, OpenWindowIsClosedFirstThenWaited) {
    Rig r;
    r.desktop.auth.opened_now = true;
    nv::token::clear(r.ctx, kServer);
    // A window already open is closed first and given 120 ms before the usual 1200 ms wait, so two
    // closes are counted.
    EXPECT_EQ(r.desktop.sleeps, (std::vector<unsigned>{120, 1200}));
    EXPECT_EQ(r.desktop.auth.closes, 2);
}

// The clear's wait lasts until the probe has opened its window; the probe's titles stay
// empty until released.
struct Takeover {
    // newer_open tells the stretched clear wait that the probe has opened. release makes the
    // shared window's title carry the token.
    std::atomic<bool> newer_open{false}, release{false};
    std::atomic<int> opens{0};

    struct Win : nv::test::FakeAuthWindow {
        Takeover* t;
        // Opens are counted after forwarding, so wait_opens can see when each command has opened
        // the window.
        bool open(const std::string& u, const std::string& s) override {
            bool ok = FakeAuthWindow::open(u, s);
            ++t->opens;
            return ok;
        }
        std::optional<std::string> title() override {
            ++reads;
            // Until release, every read returns nullopt, keeping the probe in its rounds.
            return t->release ? std::optional<std::string>("WISP:t") : std::nullopt;
        }
    } win;

    struct Desk : TokenDesktop {
        Takeover* t;
        nv::AuthWindow* auth_window() override { return &t->win; }
        // Only the clear's 1200 ms wait is stretched, for up to 5000 × 1 ms until newer_open. All
        // other sleeps take 1 ms, so the 200 ms rounds run fast.
        void sleep_ms(unsigned ms) override {
            for (int i = 0; ms == 1200 && !t->newer_open && i < 5000; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    } desk;

    // Both nested fakes point back at this object for the shared flags and counter.
    Takeover() { win.t = desk.t = this; }
    void wait_opens(int n) {
        // The wait is bounded at about 5 s, so a command that never opens fails the test rather
        // than hanging it.
        for (int i = 0; opens < n && i < 5000; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
};

// A command whose window was taken over by a newer one must leave the newer window open.
TEST(TokenWindow, OlderCommandDoesNotCloseNewerWindow) {
    Takeover t;
    nv::DeskState state;
    nv::Context ctx{t.desk, state, {}};

    // The older clear opens the window first, then sits in its stretched wait.
    std::thread older([&] { nv::token::clear(ctx, kServer); });
    t.wait_opens(1);
    std::optional<std::string> probed;
    // The probe opening the same window closes the older one's, which is the first close.
    std::thread newer([&] { probed = nv::token::probe(ctx, kServer); });
    t.wait_opens(2);
    // This lets the older clear finish while the probe is still reading.
    t.newer_open = true;
    older.join();
    // opened_now still true shows the older clear's final close was skipped for the newer window.
    EXPECT_TRUE(t.win.opened_now) << "the older command closed the newer window";
    EXPECT_EQ(t.win.closes, 1);  // the older window, closed when the newer one opened
    t.release = true;
    newer.join();
    EXPECT_EQ(probed, "t");
    // The probe closes its own window when it gets the token, the second close.
    EXPECT_EQ(t.win.closes, 2);
}

// --- the scripts themselves, run in node with a stand-in document and storage ---

constexpr const char* kDriver = R"JS(
const fs = require('fs');
const src = fs.readFileSync(process.argv[2], 'utf8');
const mode = process.argv[3];
const store = new Map();
if (process.argv[4]) store.set('wisp_token', JSON.parse(fs.readFileSync(process.argv[4], 'utf8')));
const broken = mode === 'broken';
const check = () => { if (broken) throw new Error('denied'); };
const localStorage = {
  getItem(k) { check(); return store.has(k) ? store.get(k) : null; },
  setItem(k, v) { check(); store.set(k, String(v)); },
  removeItem(k) { check(); store.delete(k); },
};
const listeners = [], timers = [], titles = [];
const document = { readyState: mode === 'loading' ? 'loading' : 'interactive', title: '',
                   addEventListener(ev, f) { listeners.push([ev, f]); } };
new Function('window', 'document', 'setTimeout', src)({ localStorage }, document, (f, ms) => timers.push([ms, f]));
titles.push(document.title);
for (const [ev, f] of listeners) if (ev === 'DOMContentLoaded') { f(); titles.push(document.title); }
for (const [, f] of timers) { document.title = 'reset by the page'; f(); titles.push(document.title); }
process.stdout.write(JSON.stringify({ titles, timers: timers.map(t => t[0]),
                                      stored: store.has('wisp_token') ? store.get('wisp_token') : null }));
)JS";

// system returns 0 only when node ran and exited with status 0.
bool have_node() { return std::system("node --version > /dev/null 2>&1") == 0; }

json run_script(const std::string& script, const std::string& mode, const std::optional<std::string>& stored = {}) {
    nv::test::TempDir dir;
    std::ofstream(dir.path / "driver.js") << kDriver;
    std::ofstream(dir.path / "script.js", std::ios::binary) << script;
    // Paths are single-quoted for the shell.
    std::string cmd = "node '" + (dir.path / "driver.js").string() + "' '" + (dir.path / "script.js").string() +
                      "' " + mode;
    if (stored) {
        // The seed is written as a JSON string, so the driver's JSON.parse gets back the exact
        // text.
        std::ofstream(dir.path / "stored.json", std::ios::binary) << json(*stored).dump();
        cmd += " '" + (dir.path / "stored.json").string() + "'";
    }
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    // Parsing with exceptions off turns empty or broken output, including a failed popen, into a
    // discarded value, which fails the tests' is_object check.
    return json::parse(out, nullptr, false);
}

// The tokens hold quotes and backslashes, non-BMP characters, line and paragraph separators, a
// closing script tag and template-literal syntax, all of which could end or change a literal
// placed in a script.
const std::vector<std::string> kTokens = {
    "plain-123",
    R"(q"uo'te\back\\slash\")",
    "令牌：中文😀",
    "line\u2028sep\u2029para\nnew\tline",
    "</script><!--<script>",
    "${x}`tick`",
};

TEST(TokenScripts, SaveStoresAnyTokenExactly) {
    if (!have_node()) GTEST_SKIP() << "node not installed";
    for (const auto& token : kTokens) {
        json out = run_script(nv::token::save_script(token), "interactive");
        ASSERT_TRUE(out.is_object()) << token;
        EXPECT_EQ(out["stored"], token);
        // After the timer fires on the reset page, the title reads SAVED again, so the save
        // re-asserts its marker once, 600 ms later.
        EXPECT_EQ(out["titles"], json({"SAVED", "SAVED"}));
        EXPECT_EQ(out["timers"], json({600}));
    }
}

TEST(TokenScripts, SaveLiteralIsPlainAscii) {
    for (const auto& token : kTokens) {
        std::string lit = nv::token::js_string(token);
        EXPECT_EQ(json::parse(lit), token);
        // The literal must parse back to the token and use only printable ASCII without '<'.
        for (unsigned char c : lit) EXPECT_TRUE(c >= 0x20 && c < 0x7f && c != '<') << lit;
    }
}

TEST(TokenScripts, ProbeReportsStoredTokenAndRepeats) {
    if (!have_node()) GTEST_SKIP() << "node not installed";
    json out = run_script(nv::token::probe_script(), "interactive", kTokens[2]);
    ASSERT_TRUE(out.is_object());
    std::string title = "WISP:" + kTokens[2];
    // The title is set at once and again by timers at 600 and 2000 ms after each reset.
    EXPECT_EQ(out["titles"], json({title, title, title}));
    EXPECT_EQ(out["timers"], json({600, 2000}));
    EXPECT_EQ(out["stored"], kTokens[2]);

    out = run_script(nv::token::probe_script(), "interactive");
    // With nothing stored, the title is the bare prefix.
    EXPECT_EQ(out["titles"][0], "WISP:");

    // Titles lose whitespace runs: those (and "%") travel as %XX.
    out = run_script(nv::token::probe_script(), "interactive", " a  b\t%20c\n");
    // Traced: the leading space gives %20, "a" stays, two spaces give %20%20, the tab gives %09,
    // "%20c" becomes %2520c, and the newline gives %0A.
    EXPECT_EQ(out["titles"][0], "WISP:%20a%20%20b%09%2520c%0A");
}

TEST(TokenScripts, WaitForContentWhileLoadingAndReportFailures) {
    if (!have_node()) GTEST_SKIP() << "node not installed";
    struct {
        std::string script;
        const char* mode;
        json titles;
        json stored;
    } cases[] = {
        {nv::token::save_script("t"), "loading", {"", "SAVED", "SAVED"}, "t"},
        {nv::token::clear_script(), "loading", {"", "CLEARED", "CLEARED"}, nullptr},
        {nv::token::save_script("t"), "broken", {"ERR", "ERR"}, "old"},
        {nv::token::clear_script(), "broken", {"ERR", "ERR"}, "old"},
        {nv::token::probe_script(), "broken", {"WISP:", "WISP:", "WISP:"}, "old"},
    };
    for (const auto& c : cases) {
        json out = run_script(c.script, c.mode, "old");
        ASSERT_TRUE(out.is_object()) << c.mode;
        EXPECT_EQ(out["titles"], c.titles) << c.script;
        EXPECT_EQ(out["stored"], c.stored) << c.script;
    }
}

} // namespace
