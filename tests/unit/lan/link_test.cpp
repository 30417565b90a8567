/*
 * Checks parse_link's acceptance rules and the order they are applied in, using a table of link
 * texts. Each accepted text must yield the given host, port and path, plus a key whose bytes 0, 10
 * and 31 match kKey. Each rejected text must throw the Failure text of the first rule it breaks.
 * Separate tests cover the numeric host used for connecting, make_link's exact output, and which
 * paths carry the ordered-form mark.
 */
#include <gtest/gtest.h>

#include "failure.h"
#include "lan/link.h"

namespace nv::lan {
namespace {

// 64 hex digits in both cases; read as pairs, byte 10 is aa and byte 31 is FF, which is what the
// accepted cases check.
const std::string kKey = "00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF";
const std::string kWrongShape = "链接不对，应该长得像 http://192.168.1.5:12345/abcdef…";
const std::string kPort = "端口不对";
const std::string kLan = "只接收同一个局域网里的地址";
const std::string kNoKey = "链接里缺密钥（# 后面那段）";

// An empty failure marks an accepted link, whose host, port and path are then compared.
struct LinkCase {
    std::string text;
    std::string failure;  // empty: accepted
    std::string host = {};
    std::uint16_t port = 0;
    std::string path = {};
};

class LinkRules : public testing::TestWithParam<LinkCase> {};

TEST_P(LinkRules, CheckedInOrder) {
    const auto& c = GetParam();
    if (c.failure.empty()) {
        Link link = parse_link(c.text);
        EXPECT_EQ(link.host, c.host);
        EXPECT_EQ(link.port, c.port);
        EXPECT_EQ(link.path, c.path);
        EXPECT_EQ(link.key[0], 0x00);
        EXPECT_EQ(link.key[10], 0xaa);
        EXPECT_EQ(link.key[31], 0xff);
    } else {
        try {
            parse_link(c.text);
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const Failure& f) {
            EXPECT_EQ(f.what(), c.failure) << c.text;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Links, LinkRules,
    testing::Values(
        LinkCase{"  http://192.168.1.5:12345/abc#k=" + kKey + "\n", "", "192.168.1.5", 12345, "abc"},
        LinkCase{"http://10.0.0.1:1/a/b?x=1#k=" + kKey, "", "10.0.0.1", 1, "a/b?x=1"},
        LinkCase{"http://172.16.0.1:80#k=" + kKey, "", "172.16.0.1", 80, ""},
        LinkCase{"http://172.31.255.255:+8080/t#k=" + kKey, "", "172.31.255.255", 8080, "t"},
        LinkCase{"http://localhost:65535/t#k=" + kKey, "", "localhost", 65535, "t"},
        LinkCase{"http://http://127.0.0.1/t#k=" + kKey, "", "127.0.0.1", 80, "t"},
        // a pair may be written as a plus sign and one digit
        LinkCase{"http://127.0.0.1:9/t#k=+0" + kKey.substr(2), "",
                 "127.0.0.1", 9, "t"},
        LinkCase{"ftp://192.168.1.5:1/t#k=" + kKey, kWrongShape},
        LinkCase{"http:/", kWrongShape},
        LinkCase{"   ", kWrongShape},
        // the capital scheme passes the first check but is not removed
        LinkCase{"HTTP://192.168.1.5:12345/t#k=" + kKey, kPort},
        LinkCase{"http://192.168.1.5:65536/t#k=" + kKey, kPort},
        LinkCase{"http://192.168.1.5:-1/t#k=" + kKey, kPort},
        LinkCase{"http://192.168.1.5:/t#k=" + kKey, kPort},
        LinkCase{"http://192.168.1.5:8o/t#k=" + kKey, kPort},
        LinkCase{"http://172.32.0.1:80/t#k=" + kKey, kLan},
        LinkCase{"http://172.15.0.1:80/t#k=" + kKey, kLan},
        LinkCase{"http://169.254.1.1:80/t#k=" + kKey, kLan},
        LinkCase{"http://8.8.8.8:80/t#k=" + kKey, kLan},
        LinkCase{"http://127.0.0.2:80/t#k=" + kKey, kLan},
        LinkCase{"http://192.169.1.1:80/t#k=" + kKey, kLan},
        LinkCase{"http://example.com:80/t#k=" + kKey, kLan},
        LinkCase{"http://LOCALHOST:80/t#k=" + kKey, kLan},
        LinkCase{"http://10.1.2.3.example.com:80/t#k=" + kKey, kLan},
        LinkCase{"http://10.1.2:80/t#k=" + kKey, kLan},
        LinkCase{"http://10.1.2.256:80/t#k=" + kKey, kLan},
        LinkCase{"http://[::1]:80/t#k=" + kKey, kLan},
        // the address is checked before the key
        LinkCase{"http://8.8.8.8:80/t", kLan},
        LinkCase{"http://192.168.1.5:12345/t", kNoKey},
        LinkCase{"http://192.168.1.5:12345/t#k=" + kKey.substr(2), kNoKey},
        LinkCase{"http://192.168.1.5:12345/t#k=" + kKey + "0", kNoKey},
        LinkCase{"http://192.168.1.5:12345/t#k=" + kKey.substr(0, 63) + "g", kNoKey},
        LinkCase{"http://192.168.1.5:12345/t#K=" + kKey, kNoKey},
        LinkCase{"http://192.168.1.5:12345/t#x#k=" + kKey, kNoKey}));

TEST(LinkRules, DottedAddressConnectsWhereItsNumbersPoint) {
    // Leading zeros would be octal to the system resolver; the four numbers decide.
    Link link = parse_link("http://010.1.2.3:5/t#k=" + kKey);
    // host keeps the text as written, while connect_host holds the decimal value of each of the
    // four numbers.
    EXPECT_EQ(link.host, "010.1.2.3");
    EXPECT_EQ(link.connect_host, "10.1.2.3");
}

// Our links put a mark before the token: the share speaks the ordered frame form. A first-form
// fetcher still takes the link and names the file after its last piece, the token.
TEST(LinkRules, MakeLinkRoundTripsWithTheMark) {
    Key key{};
    // Key bytes 0, 9, 18 and so on, so a round trip catches any byte out of place.
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 9);
    std::string text = make_link("192.168.7.9", 4321, "0123456789abcdef0123456789abcdef", key);
    // 62 characters reach through "#k=": 23 for the scheme, host and port, 1 slash, 3 for the f3/
    // mark, 32 for the token and 3 for the fragment start; 64 hex key digits follow.
    EXPECT_EQ(text.substr(0, 62),
              "http://192.168.7.9:4321/f3/0123456789abcdef0123456789abcdef#k=");
    EXPECT_EQ(text.size(), 62u + 64u);
    Link link = parse_link(text);
    EXPECT_EQ(link.key, key);
    EXPECT_EQ(link.path, "f3/0123456789abcdef0123456789abcdef");
    EXPECT_TRUE(link.ordered);
}

// Only an exact lowercase f3 followed by a slash, as the first piece after any leading slashes,
// marks the ordered form.
TEST(LinkRules, OnlyTheMarkBeforeThePathSaysOrdered) {
    const std::pair<std::string, bool> cases[] = {
        {"f3/t", true}, {"//f3/t", true}, {"0123456789abcdef0123456789abcdef", false},
        {"F3/t", false}, {"x/f3/t", false}, {"f3", false}, {"f30/t", false},
    };
    for (const auto& [path, ordered] : cases)
        EXPECT_EQ(parse_link("http://10.0.0.1:5/" + path + "#k=" + kKey).ordered, ordered) << path;
}

} // namespace
} // namespace nv::lan
