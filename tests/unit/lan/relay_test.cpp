/*
 * Puts a Relay between a real share and the fetcher, and lets each case rewrite the request, the
 * response head or the list of frames. Only an untouched response, or a Range request the share
 * ignores, may produce a file. The file is made and shared once through function-level statics and
 * reused by every case, while each case fetches into its own home. The relay's callback also
 * records whether the share sent exactly three frames, so no case passes on a response divided
 * differently.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include "failure.h"
#include "lan/lan.h"
#include "lan/saved_name.h"
#include "support.h"

namespace nv::lan {
namespace {

using namespace test;

using Frames = Relay::Frames;

// Cuts `cut` bytes off the end and rewrites the 4-byte big-endian length to match. The shorter
// frame stays well formed and fails only when opened.
std::string with_length(std::string frame, std::size_t cut) {
    frame.resize(frame.size() - cut);
    auto len = static_cast<std::uint32_t>(frame.size() - 4);
    frame[0] = static_cast<char>(len >> 24);
    frame[1] = static_cast<char>(len >> 16);
    frame[2] = static_cast<char>(len >> 8);
    frame[3] = static_cast<char>(len);
    return frame;
}

// ASSERT_NE in a void helper returns only from the helper. A missing text fails the test, but the
// caller's edit goes on unchanged.
void replace_in(std::string& head, const std::string& from, const std::string& to) {
    auto at = head.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    head.replace(at, from.size(), to);
}

// edit rewrites the response head and its frames; edit_request, when set, rewrites the request
// before it reaches the share.
struct RelayCase {
    std::string name;
    Relay::Edit edit;
    std::string outcome;  // failure text, or "(saved)"
    Relay::EditRequest edit_request = nullptr;
};

void PrintTo(const RelayCase& c, std::ostream* os) { *os << c.name; }

const std::string kBadTag = "解密失败，可能链接不完整";
const std::string kCut = "收了一半断了：对面提前断开了";
const std::string kTampered = "对面的回话被人改过，没有收";
constexpr std::size_t kSize = 2621481;  // frames A, B and C: 1 MiB, 1 MiB and 0.5 MiB + 41
// The exact length line the share sends, counting file bytes; the length-fixing edits search for
// it.
const std::string kLength = "Content-Length: " + std::to_string(kSize) + "\r\n";

void no_edit(std::string&, Frames&) {}

// Stripping the fetcher's ask for the ordered form gets the first form, whose frames a relay
// can reorder freely; the link says the share speaks the ordered form, so none is accepted.
Relay::EditRequest strip_ask = [](std::string& r) { replace_in(r, "Nookvale-Frames: 3\r\n", ""); };
// Asks for bytes from 41 on; the range_added case shows the share still sends the whole file.
Relay::EditRequest add_range = [](std::string& r) { replace_in(r, "Connection:", "Range: bytes=41-\r\nConnection:"); };

class Relayed : public testing::TestWithParam<RelayCase> {};

TEST_P(Relayed, FramesOutOfTheirOrderNeverMakeAFile) {
    static TempHome src;
    static std::string shared =
        to_loopback(share(state(), make_file(src.home(), "报告 final.pdf", kSize))[1].get<std::string>());
    const auto& c = GetParam();
    TempHome dst;
    bool complete = true;
    Relay relay(
        state().lan_port,
        [&](std::string& head, Frames& frames) {
            // Counted before the case's edit, so it reflects what the share sent.
            complete = frames.size() == 3;
            c.edit(head, frames);
        },
        c.edit_request);
    std::string outcome = "(saved)";
    try {
        auto path = fetch(relay.link(shared), downloads_folder(dst.home()), nullptr, nullptr);
        EXPECT_EQ(path, dst.downloads() + "/报告 final.pdf");
        EXPECT_TRUE(read_file(path) == pattern(kSize));  // not printed: megabytes
    } catch (const Failure& f) {
        outcome = f.what();
    }
    EXPECT_TRUE(complete);
    EXPECT_EQ(outcome, c.outcome);
    // front() is streamed only when the listing is non-empty, naming the file that was left
    // behind.
    if (c.outcome != "(saved)") EXPECT_TRUE(dst.listing().empty()) << dst.listing().front();
}

// Reordering, dropping, repeating or shortening whole frames must fail to decrypt, even when
// Content-Length is fixed to match. Removing the form or name line counts as tampering, and so
// does any first-form reply to this marked link. Only a frame cut short inside reads as a broken
// transfer.
INSTANTIATE_TEST_SUITE_P(
    Edits, Relayed,
    testing::Values(
        RelayCase{"untouched", no_edit, "(saved)"},
        // The server sends the whole file whatever the request asks.
        RelayCase{"range_added", no_edit, "(saved)", add_range},
        RelayCase{"swap_first_two", [](std::string&, Frames& f) { std::swap(f[0], f[1]); }, kBadTag},
        RelayCase{"swap_last_two", [](std::string&, Frames& f) { std::swap(f[1], f[2]); }, kBadTag},
        RelayCase{"drop_first", [](std::string&, Frames& f) { f.erase(f.begin()); }, kBadTag},
        RelayCase{"drop_first_and_fix_length",
                  [](std::string& h, Frames& f) {
                      f.erase(f.begin());
                      // Content-Length counts file bytes, so dropping frame A's 1048576 leaves the
                      // length of B and C.
                      replace_in(h, kLength, "Content-Length: " + std::to_string(kSize - 1048576) + "\r\n");
                  },
                  kBadTag},
        RelayCase{"drop_middle", [](std::string&, Frames& f) { f.erase(f.begin() + 1); }, kBadTag},
        RelayCase{"drop_last_and_fix_length",
                  [](std::string& h, Frames& f) {
                      f.pop_back();
                      // 2097152 is A plus B, the length left once C is gone.
                      replace_in(h, kLength, "Content-Length: 2097152\r\n");
                  },
                  kBadTag},
        RelayCase{"drop_last", [](std::string&, Frames& f) { f.pop_back(); }, kBadTag},
        RelayCase{"repeat_first", [](std::string&, Frames& f) { f.insert(f.begin(), f[0]); }, kBadTag},
        RelayCase{"repeat_last", [](std::string&, Frames& f) { f.push_back(f[2]); }, kBadTag},
        RelayCase{"shorten_last_frame", [](std::string&, Frames& f) { f[2] = with_length(f[2], 1000); }, kBadTag},
        RelayCase{"bytes_after_the_end", [](std::string&, Frames& f) { f.push_back(std::string(2, '\0')); }, kBadTag},
        RelayCase{"content_range_added",
                  [](std::string& h, Frames&) {
                      replace_in(h, "Connection:", "Content-Range: bytes 0-" + std::to_string(kSize - 1) + "/" +
                                                       std::to_string(kSize) + "\r\nConnection:");
                  },
                  "对面给的不是整个文件"},
        RelayCase{"form_line_removed",
                  [](std::string& h, Frames&) { replace_in(h, "Nookvale-Frames: 3\r\n", ""); }, kTampered},
        RelayCase{"name_line_removed",
                  [](std::string& h, Frames&) {
                      auto at = h.find("Nookvale-Name: ");
                      ASSERT_NE(at, std::string::npos);
                      // Erases the whole name line, including its CR LF.
                      h.erase(at, h.find("\r\n", at) + 2 - at);
                  },
                  kTampered},
        RelayCase{"name_changed",
                  [](std::string& h, Frames&) {
                      // The field name is 15 characters, so +20 lands on the sixth character of
                      // the value, which is then flipped between '0' and '1'.
                      auto at = h.find("Nookvale-Name: ") + 20;
                      h[at] = h[at] == '0' ? '1' : '0';
                  },
                  kBadTag},
        RelayCase{"ask_stripped", no_edit, kTampered, strip_ask},
        RelayCase{"ask_stripped_then_swapped", [](std::string&, Frames& f) { std::swap(f[0], f[1]); }, kTampered,
                  strip_ask},
        RelayCase{"ask_stripped_then_repeated", [](std::string&, Frames& f) { f.insert(f.begin() + 1, f[0]); },
                  kTampered, strip_ask},
        RelayCase{"ask_stripped_then_cut", [](std::string&, Frames& f) { f.pop_back(); }, kTampered, strip_ask},
        RelayCase{"cut_inside_a_frame", [](std::string&, Frames& f) { f[1].resize(5000); f.pop_back(); }, kCut}),
    [](const auto& info) { return info.param.name; });

} // namespace
} // namespace nv::lan
