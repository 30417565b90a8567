/*
 * Tests the warning the sharer gets about the local address placed in a share link, and checks it
 * against the fetcher's rule, along with the strict dotted-quad parser. Each address case runs
 * twice: once against share_warning's expected text, and once by building a link with that address
 * and seeing whether parse_link throws Failure. An address with no warning must be accepted and a
 * warned one refused, except loopback.
 */
#include <gtest/gtest.h>

#include "failure.h"
#include "lan/address.h"
#include "lan/link.h"

namespace nv::lan {
namespace {

// A well-formed 64-character key, so that only the address decides whether parse_link accepts the
// link.
const std::string kKey(64, 'a');

struct WarnCase {
    const char* name;
    std::string address;
    std::optional<std::string> warning;
};

class ShareWarning : public testing::TestWithParam<WarnCase> {};

TEST_P(ShareWarning, TellsTheSharerWhatFetchersRefuse) {
    const auto& c = GetParam();
    EXPECT_EQ(share_warning(c.address), c.warning);
}

TEST_P(ShareWarning, AgreesWithTheFetchersRule) {
    const auto& c = GetParam();
    // what a fetcher on another machine does with a link carrying the address
    bool accepted = true;
    try {
        parse_link("http://" + c.address + ":1234/f3/t#k=" + kKey);
    } catch (const Failure&) {
        accepted = false;
    }
    // the loopback fallback is taken by a fetcher on this machine only: the sharer is told anyway
    if (c.address == "127.0.0.1") EXPECT_TRUE(c.warning.has_value());
    else EXPECT_EQ(accepted, !c.warning.has_value()) << c.address;
}

const std::string kCgnat = " 属运营商/VPN，对方收不了";
const std::string kPublic = " 不在局域网，对方收不了";
const std::string kNone = "没连上局域网，这条链接只在本机能用";

INSTANTIATE_TEST_SUITE_P(
    Addresses, ShareWarning,
    testing::Values(WarnCase{"home_router", "192.168.1.23", std::nullopt}, WarnCase{"office", "10.20.30.40", std::nullopt},
                    WarnCase{"private_172_low", "172.16.0.9", std::nullopt},
                    WarnCase{"private_172_high", "172.31.255.1", std::nullopt},
                    WarnCase{"cgnat_low", "100.64.0.1", "本机地址 100.64.0.1" + kCgnat},
                    WarnCase{"cgnat_tailnet", "100.101.102.103", "本机地址 100.101.102.103" + kCgnat},
                    WarnCase{"cgnat_high", "100.127.255.254", "本机地址 100.127.255.254" + kCgnat},
                    WarnCase{"below_cgnat", "100.63.255.255", "本机地址 100.63.255.255" + kPublic},
                    WarnCase{"above_cgnat", "100.128.0.1", "本机地址 100.128.0.1" + kPublic},
                    WarnCase{"link_local", "169.254.7.7", std::string("本机没有局域网地址（169.254.7.7），对方收不了")},
                    WarnCase{"public", "8.8.4.4", "本机地址 8.8.4.4" + kPublic},
                    WarnCase{"test_net", "192.0.2.2", "本机地址 192.0.2.2" + kPublic},
                    WarnCase{"beside_172_private", "172.32.0.1", "本机地址 172.32.0.1" + kPublic},
                    WarnCase{"no_network", "127.0.0.1", kNone}),
    [](const auto& info) { return std::string(info.param.name); });

// Exactly four dot-separated pieces, each a plain decimal in 0 to 255. An empty piece, a trailing
// dot, trailing text or letters all give nullopt.
TEST(DottedQuad, PlainDecimalPiecesOnly) {
    EXPECT_EQ(dotted_quad("192.168.1.5"), (Quad{192, 168, 1, 5}));
    EXPECT_EQ(dotted_quad("10.1.2"), std::nullopt);
    EXPECT_EQ(dotted_quad("10.1.2.3."), std::nullopt);
    EXPECT_EQ(dotted_quad("10.1.2.256"), std::nullopt);
    EXPECT_EQ(dotted_quad("10.1.2.3.example.com"), std::nullopt);
    EXPECT_EQ(dotted_quad("10..2.3"), std::nullopt);
    EXPECT_EQ(dotted_quad("a.b.c.d"), std::nullopt);
    EXPECT_EQ(dotted_quad(""), std::nullopt);
}

} // namespace
} // namespace nv::lan
