/*
 * Turns a pasted link into a Link and builds links for new shares. parse_link trims the text, cuts
 * off the "#k=" key fragment, and splits the rest into host, port and path. It marks the link
 * Ordered when the path starts with kOrderedLinkMark, and accepts only local hosts. make_link
 * writes the form parse_link reads, always with the Ordered mark.
 */
#include "lan/link.h"

#include <optional>
#include <vector>

#include "failure.h"
#include "lan/address.h"
#include "text/ascii.h"
#include "text/utf8.h"

namespace nv::lan {

namespace {

// Two characters as one hexadecimal number; "+f" counts as a pair too.
std::optional<std::uint8_t> hex_pair(char a, char b) {
    auto lo = text::hex_digit(b);
    if (!lo) return std::nullopt;
    // With '+', only the low digit counts, so "+f" yields 15.
    if (a == '+') return *lo;
    auto hi = text::hex_digit(a);
    if (!hi) return std::nullopt;
    return static_cast<std::uint8_t>(*hi << 4 | *lo);
}

std::optional<Key> parse_key(std::string_view fragment) {
    // 66 is "k=" followed by 32 key bytes written as 64 hex digits; any other length or a bad pair
    // gives no key.
    if (fragment.size() != 66 || fragment.substr(0, 2) != "k=") return std::nullopt;
    Key key{};
    for (std::size_t i = 0; i < 32; ++i) {
        auto v = hex_pair(fragment[2 + 2 * i], fragment[3 + 2 * i]);
        if (!v) return std::nullopt;
        key[i] = *v;
    }
    return key;
}

// The dotted address of a local network, or nothing.
std::optional<std::string> local_address(std::string_view host) {
    if (host == "localhost") return std::string("localhost");
    if (host == "127.0.0.1") return std::string("127.0.0.1");
    // The address is rebuilt from its four numbers, so connect_host always takes the plain dotted
    // form whatever the host text looked like.
    auto q = dotted_quad(host);
    if (!q || !is_private(*q)) return std::nullopt;
    return std::to_string((*q)[0]) + "." + std::to_string((*q)[1]) + "." + std::to_string((*q)[2]) + "." +
           std::to_string((*q)[3]);
}

} // namespace

Link parse_link(std::string_view text) {
    std::string_view s = text::trim(text);
    auto lower = text::lower_ascii(s);
    if (lower.size() <= 6 || lower.rfind("http://", 0) != 0)
        throw Failure("链接不对，应该长得像 http://192.168.1.5:12345/abcdef…");

    std::optional<Key> key;
    // The fragment is cut off before the host is parsed, so nothing after '#' can reach the path
    // or the port.
    if (auto hash = s.find('#'); hash != std::string_view::npos) {
        key = parse_key(s.substr(hash + 1));
        s = s.substr(0, hash);
    }

    while (s.rfind("http://", 0) == 0) s.remove_prefix(7);
    Link link;
    std::string_view host_port = s;
    if (auto slash = s.find('/'); slash != std::string_view::npos) {
        host_port = s.substr(0, slash);
        link.path = std::string(s.substr(slash + 1));
    }
    std::string_view bare = link.path;
    while (!bare.empty() && bare.front() == '/') bare.remove_prefix(1);
    // Leading slashes are skipped, so "//f3/token" is still read as Ordered.
    link.ordered = bare.substr(0, kOrderedLinkMark.size()) == kOrderedLinkMark;

    std::string_view host = host_port;
    // The last colon separates the port; without one the port stays 80.
    if (auto colon = host_port.rfind(':'); colon != std::string_view::npos) {
        auto port = text::parse_u16(host_port.substr(colon + 1));
        if (!port) throw Failure("端口不对");
        link.port = *port;
        host = host_port.substr(0, colon);
    }
    link.host = std::string(host);

    // The address is checked before the key, so a foreign link is refused for its address even
    // when the key is also missing.
    auto target = local_address(host);
    if (!target) throw Failure("只接收同一个局域网里的地址");
    link.connect_host = *target;

    if (!key) throw Failure("链接里缺密钥（# 后面那段）");
    link.key = *key;
    return link;
}

std::string make_link(const std::string& address, std::uint16_t port, const std::string& token,
                      const Key& key) {
    return "http://" + address + ":" + std::to_string(port) + "/" + std::string(kOrderedLinkMark) + token +
           "#k=" + text::to_hex(key.data(), key.size());
}

} // namespace nv::lan
