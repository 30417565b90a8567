/*
 * Checks that this code's LAN sharing and the first-form peer, run as a child program from NV_NODE
 * and NV_OLD_PEER, work together both ways. The old peer serves a file and prints its link, and
 * our fetch must save it byte for byte or fail with the exact message while leaving the downloads
 * folder empty. In the other direction the old peer fetches from our share and prints the response
 * head and byte count. The transfers run with three file sizes.
 */
#include <gtest/gtest.h>

#include "child.h"
#include "failure.h"
#include "lan/lan.h"
#include "lan/saved_name.h"
#include "support.h"

namespace nv::lan {
namespace {

using namespace test;

auto in_seconds(int s) { return std::chrono::steady_clock::now() + std::chrono::seconds(s); }

// The first-form peer serving one file; it stops when dropped.
class OldServer {
public:
    // The link is the peer's first line of output; no line within 20 s means it did not start, and
    // its error output goes into the exception.
    explicit OldServer(const std::string& file) : m_child({NV_NODE, NV_OLD_PEER, "serve", file}) {
        m_link = m_child.read_line(in_seconds(20));
        if (m_link.empty()) throw std::runtime_error("old peer did not start: " + m_child.err());
    }
    const std::string& link() const { return m_link; }

private:
    // Declared before m_link so the child exists when the constructor body reads from it; dropping
    // the server kills the peer.
    Child m_child;
    std::string m_link;
};

// One byte, 1 MiB and 2.5 MiB.
const std::size_t kSizes[] = {1, 1048576, 2621440};

class OldServerToOurFetcher : public testing::TestWithParam<std::size_t> {};

TEST_P(OldServerToOurFetcher, SavesEveryByte) {
    std::size_t size = GetParam();
    TempHome src, dst;
    OldServer peer(make_file(src.home(), "f", size));
    // The last progress call, which must report the whole size as both received and total.
    std::pair<std::uint64_t, std::uint64_t> last;
    auto path = fetch(peer.link(), downloads_folder(dst.home()), [&](std::uint64_t got, std::uint64_t total) { last = {got, total}; },
                      nullptr);
    EXPECT_EQ(read_file(path), pattern(size));
    // The file is saved under the link's token as its name.
    EXPECT_EQ(path, dst.downloads() + "/" + token_of(peer.link()));
    EXPECT_EQ(last, std::make_pair(std::uint64_t{size}, std::uint64_t{size}));
}

INSTANTIATE_TEST_SUITE_P(Sizes, OldServerToOurFetcher, testing::ValuesIn(kSizes));

TEST(OldServerToOurFetcherFailures, UnknownTokenAndWrongKeyLeaveNothing) {
    TempHome src, dst;
    OldServer peer(make_file(src.home(), "f", 5000));
    auto link = peer.link();
    auto t = token_of(link);
    auto wrong_token = link;
    // The token becomes 32 'a's; the key is spoiled by changing the link's last character, '0' to
    // '1' and anything else to '0'.
    wrong_token.replace(wrong_token.find(t), t.size(), std::string(32, 'a'));
    auto wrong_key = link;
    wrong_key.back() = wrong_key.back() == '0' ? '1' : '0';
    const std::pair<std::string, std::string> cases[] = {
        {wrong_token, "对面没给文件（HTTP/1.1 404 Not Found）"},
        {wrong_key, "解密失败，可能链接不完整"},
    };
    // Each bad link must fail with exactly its message and leave nothing behind in the downloads
    // folder.
    for (const auto& [l, text] : cases) {
        try {
            fetch(l, downloads_folder(dst.home()), nullptr, nullptr);
            ADD_FAILURE() << l;
        } catch (const Failure& f) {
            EXPECT_EQ(f.what(), text);
        }
        EXPECT_TRUE(dst.listing().empty());
    }
}

// A relay that adds a range to the request gets a tail of the file from a first-form server
// that honours ranges; the answer says so, and the fetcher, which never asked for one, refuses it.
TEST(OldServerToOurFetcherFailures, RangeAddedOnTheWayIsRefused) {
    TempHome src, dst;
    OldServer peer(make_file(src.home(), "f", 5000));
    // The relay forwards to the peer's port, taken from after the link's last ':'; the first
    // callback leaves the frames as they are, the second inserts a Range header right after the
    // request line.
    Relay relay(
        std::stoi(peer.link().substr(peer.link().rfind(':') + 1)), [](std::string&, Relay::Frames&) {},
        [](std::string& r) { r.insert(r.find("\r\n") + 2, "Range: bytes=41-\r\n"); });
    try {
        fetch(relay.link(peer.link()), downloads_folder(dst.home()), nullptr, nullptr);
        ADD_FAILURE() << "saved";
    } catch (const Failure& f) {
        EXPECT_STREQ(f.what(), "对面给的不是整个文件");
    }
    EXPECT_TRUE(dst.listing().empty());
}

// Our links carry a mark before the token; the old fetcher takes them as they are and gets the
// first form, whatever the link says.
class OurServerToOldFetcher : public testing::TestWithParam<std::size_t> {};

TEST_P(OurServerToOldFetcher, GetsTheFirstFormByteForByte) {
    std::size_t size = GetParam();
    TempHome src, dst;
    // Element 1 of what share returns is the link text.
    auto link = to_loopback(share(state(), make_file(src.home(), "f", size))[1].get<std::string>());
    auto out = dst.downloads() + "/got";
    Child old({NV_NODE, NV_OLD_PEER, "fetch", link, out});
    // The old fetcher must exit with 0 within 60 s; its error output is shown when it does not.
    ASSERT_EQ(old.finish(in_seconds(60)), 0) << old.err();
    // The old fetcher prints one JSON line: the exact response head our server sends, field for
    // field, and the number of bytes it got.
    EXPECT_EQ(old.out(), "{\"head\":\"HTTP/1.1 200 OK\\r\\nContent-Type: application/octet-stream\\r\\n"
                         "Content-Length: " + std::to_string(size) +
                             "\\r\\nConnection: close\\r\\n\\r\\n\",\"bytes\":" + std::to_string(size) + "}\n");
    EXPECT_EQ(read_file(out), pattern(size));
}

INSTANTIATE_TEST_SUITE_P(Sizes, OurServerToOldFetcher, testing::ValuesIn(kSizes));

} // namespace
} // namespace nv::lan
