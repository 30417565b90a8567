/*
 * Checks how command arguments and raw records are read. ArgumentReading hands JSON arguments to
 * nv::prepare and expects either acceptance or an nv::Failure whose text names both the command
 * and the offending key. CommandTable checks that command_table holds no repeated names, includes
 * the required commands, and matches names with case kept. RecordReading passes raw text to
 * nv::read_record, reads "text" back through nv::Args, and expects lone surrogate escapes to come
 * out as the replacement character and unparsable input to be refused.
 */
#include <gtest/gtest.h>

#include "commands.h"
#include "failure.h"

using nlohmann::json;

namespace {

// bad_key is only searched when prepare throws. Accepted cases leave it empty.
struct ReadCase {
    const char* name;
    const char* command;
    const char* args;
    bool ok;
    const char* bad_key;  // named in the failure
};

class ArgumentReading : public testing::TestWithParam<ReadCase> {};

TEST_P(ArgumentReading, AcceptsOrNamesCommandAndKey) {
    const auto& c = GetParam();
    try {
        // If prepare accepts, the case must be one marked ok. A rejection must arrive as
        // nv::Failure; any other exception ends the test with an error.
        nv::prepare(c.command, json::parse(c.args));
        EXPECT_TRUE(c.ok) << "accepted " << c.args;
    } catch (const nv::Failure& f) {
        EXPECT_FALSE(c.ok) << f.what();
        std::string text = f.what();
        EXPECT_NE(text.find(c.command), std::string::npos) << text;
        EXPECT_NE(text.find(c.bad_key), std::string::npos) << text;
    }
}

// The cases probe type edges. i32 takes -2147483648 but not 2147483648, one past its maximum. u8
// rejects 300 and u32 rejects -1 but takes 4294967295. Integers refuse fractions while plain
// numbers take 566.5. Strings are never turned into numbers, and 1 is not a bool. null and absence
// pass only for optional keys, and unknown keys are ignored.
INSTANTIATE_TEST_SUITE_P(
    Types, ArgumentReading,
    testing::Values(ReadCase{"i32_fraction", "move_to", R"({"x":12.5,"y":3})", false, "x"},
                    ReadCase{"i32_range", "move_to", R"({"x":1,"y":2147483648})", false, "y"},
                    ReadCase{"i32_negative", "move_to", R"({"x":-2147483648,"y":-1})", true, ""},
                    ReadCase{"u8_300", "set_scale", R"({"scale":300})", false, "scale"},
                    ReadCase{"u8_7", "set_scale", R"({"scale":7})", true, ""},
                    ReadCase{"u32_minus_one", "sync_bar", R"({"people":-1})", false, "people"},
                    ReadCase{"u32_max", "sync_bar", R"({"people":4294967295})", true, ""},
                    ReadCase{"u32_string", "sync_bar", R"({"people":"3"})", false, "people"},
                    ReadCase{"missing", "sync_bar", R"({})", false, "people"},
                    ReadCase{"optional_null", "set_mode", R"({"mode":"bar","people":null})", true, ""},
                    ReadCase{"optional_missing", "set_mode", R"({"mode":"bar"})", true, ""},
                    ReadCase{"optional_bad", "set_mode", R"({"mode":"bar","people":-1})", false, "people"},
                    ReadCase{"extra_keys", "clip", R"({"text":"a","junk":[1,2]})", true, ""},
                    ReadCase{"number_fraction", "open_sheet", R"({"w":566.5,"h":704})", true, ""},
                    ReadCase{"number_string", "open_sheet", R"({"w":"566","h":704})", false, "w"},
                    ReadCase{"bool_number", "set_flag", R"({"name":"f","on":1})", false, "on"},
                    ReadCase{"texts_mixed", "pick_files", R"({"title":"t","exts":["pdf",1],"multi":true})", false, "exts"},
                    ReadCase{"text_null", "clip", R"({"text":null})", false, "text"},
                    ReadCase{"optional_text_null", "office_run", R"({"tool":"merge","files":[],"range":null})", true, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CommandTable, HasEveryCommandOnce) {
    const auto& table = nv::command_table();
    // A repeated name collapses in the set, so its size equals the table's size only when every
    // name appears once.
    std::set<std::string_view> names;
    for (const auto& c : table) names.insert(c.name);
    EXPECT_EQ(names.size(), table.size());
    // beside the page's own: pointer_pos for the house drag, office_cancel, quit for desktops
    // without a tray, set_input_region, notify and park_address
    for (const char* n : {"set_mode", "open_sheet", "office_run", "lan_share", "lan_fetch", "pointer_pos",
                          "office_cancel", "quit", "set_input_region", "notify", "park_address"})
        EXPECT_TRUE(names.count(n)) << n;
}

TEST(CommandTable, UnknownNameFails) {
    // The name differs from set_mode only in case, so lookup must match case exactly.
    EXPECT_THROW(nv::prepare("Set_mode", json::object()), nv::Failure);
}

} // namespace

namespace {

// The page's JSON.stringify escapes half a surrogate pair (a cut emoji) as \uD83D.
struct RecordCase {
    const char* name;
    // The raw record text exactly as the page would send it.
    const char* sent;
    const char* text;  // the "text" argument read back; nullptr: the record is refused
};

class RecordReading : public testing::TestWithParam<RecordCase> {};

TEST_P(RecordReading, HalvesOfPairsReadAsReplacement) {
    const auto& c = GetParam();
    try {
        // The expected texts are UTF-8 bytes; \xEF\xBF\xBD is the UTF-8 form of U+FFFD.
        auto record = nv::read_record("clip", c.sent);
        ASSERT_NE(c.text, nullptr) << "accepted " << c.sent;
        EXPECT_EQ(nv::Args("clip", record).text("text"), c.text);
    } catch (const nv::Failure& f) {
        EXPECT_EQ(c.text, nullptr) << f.what();
        EXPECT_NE(std::string(f.what()).find("不是 JSON"), std::string::npos) << f.what();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, RecordReading,
    testing::Values(RecordCase{"TrailingHigh", R"({"text":"ab\ud83d"})", "ab\xEF\xBF\xBD"},
                    RecordCase{"LeadingLowUpperCase", R"({"text":"\uDE00x"})", "\xEF\xBF\xBDx"},
                    RecordCase{"HighBeforeOther", R"({"text":"\ud83d\u0041"})", "\xEF\xBF\xBD" "A"},
                    RecordCase{"HighBeforePair", R"({"text":"\ud83d\ud83d\ude00"})", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
                    RecordCase{"WholePair", R"({"text":"\ud83d\ude00"})", "\xF0\x9F\x98\x80"},
                    RecordCase{"EscapedBackslash", R"({"text":"\\ud83d"})", "\\ud83d"},
                    RecordCase{"HalfInAKey", R"({"k\ud800":1,"text":"ok"})", "ok"},
                    RecordCase{"NotJson", R"({"text":"ab)", nullptr},
                    RecordCase{"Empty", "", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
