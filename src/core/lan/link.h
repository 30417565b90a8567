#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "lan/gcm.h"

namespace nv::lan {

// The path piece before the token in a link whose share speaks the Ordered frame form. Plain
// fetchers still take such a link (they name the file after the last piece, the token) and our
// server finds the share behind it; servers that know only Plain never make one.
constexpr std::string_view kOrderedLinkMark = "f3/";

struct Link {
    std::string host;  // as written
    std::uint16_t port = 80;
    std::string path;  // after the first '/', as written, may be empty
    Key key{};
    // Where to connect: "localhost", or the dotted address the four numbers name.
    std::string connect_host;
    // The share speaks the Ordered form: an answer in any other is refused.
    bool ordered = false;
};

// Checks a pasted link in the order the user's messages are meant to come; throws
// nv::Failure with the text of the first check that fails.
Link parse_link(std::string_view text);

// "http://address:port/f3/token#k=key"
std::string make_link(const std::string& address, std::uint16_t port, const std::string& token,
                      const Key& key);

} // namespace nv::lan
