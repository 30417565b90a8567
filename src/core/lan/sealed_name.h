#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lan/gcm.h"

namespace nv::lan {

// The shared file's name travels in an Ordered answer's head as hex(nonce, ciphertext, tag),
// sealed with the share's key and bound to the file's size, so a peer on the network learns
// nothing the link did not already tell it and cannot swap the name.
constexpr std::string_view kNameHeaderName = "nookvale-name";  // lower case, for matching
constexpr std::size_t kMaxSealedName = 1024;  // plaintext bytes; longer names are cut

std::string seal_name(Gcm& gcm, std::string_view name, std::uint64_t size);
// The name, or nothing when the text is not a name sealed with this key for this size.
std::optional<std::string> open_name(Gcm& gcm, std::string_view hex, std::uint64_t size);

} // namespace nv::lan
