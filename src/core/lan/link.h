#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "lan/gcm.h"

namespace nv::lan {

struct Link {
    std::string host;  // as written
    std::uint16_t port = 80;
    std::string path;  // after the first '/', as written, may be empty
    Key key{};
    // Where to connect: "localhost", or the dotted address the four numbers name.
    std::string connect_host;
};

// Checks a pasted link in the order the user's messages are meant to come; throws
// nv::Failure with the text of the first check that fails.
Link parse_link(std::string_view text);

// "http://address:port/token#k=key"
std::string make_link(const std::string& address, std::uint16_t port, const std::string& token,
                      const Key& key);

} // namespace nv::lan
