/*
 * Gives arbitrary text to parse_link; anything it accepts must name this machine or a private IPv4
 * host and must come back unchanged in host, port and key after make_link and a second parse.
 * Texts refused with nv::Failure end the run quietly, and any other outcome aborts so the fuzzer
 * records it.
 */
#include <cstdlib>
#include <string_view>

#include "failure.h"
#include "lan/link.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    nv::lan::Link link;
    try {
        link = nv::lan::parse_link(text);
    } catch (const nv::Failure&) {
        return 0;
    }
    // Whatever passed must point at this machine or a private IPv4 network.
    const auto& h = link.connect_host;
    bool ok = h == "localhost" || h == "127.0.0.1" || h.rfind("10.", 0) == 0 ||
              h.rfind("192.168.", 0) == 0;
    // 172.16. up to 172.31., the private 172 block.
    for (int b = 16; b <= 31 && !ok; ++b) ok = h.rfind("172." + std::to_string(b) + ".", 0) == 0;
    if (!ok) std::abort();
    // The token given to make_link is not compared afterwards.
    auto again = nv::lan::parse_link(nv::lan::make_link(h, link.port, "t", link.key));
    if (again.key != link.key || again.port != link.port || again.connect_host != h) std::abort();
    return 0;
}
