/*
 * Seals a file name into hex of nonce, ciphertext and tag, using a fresh random nonce and
 * additional data that binds it to the file size. open_name gives the name back only when it
 * authenticates for the same size.
 */
#include "lan/sealed_name.h"

#include <array>
#include <vector>

#include "lan/frames.h"
#include "text/ascii.h"

namespace nv::lan {

namespace {

// "name" and the size: twelve bytes, so a sealed name can never pass for a frame (25 bytes).
std::array<std::uint8_t, 12> name_aad(std::uint64_t size) {
    std::array<std::uint8_t, 12> a{'n', 'a', 'm', 'e'};
    put_be64(a.data() + 4, size);
    return a;
}

} // namespace

std::string seal_name(Gcm& gcm, std::string_view name, std::uint64_t size) {
    // The cut keeps every sealed result within open_name's upper length bound.
    name = name.substr(0, kMaxSealedName);
    std::vector<std::uint8_t> out(kNonceSize + name.size() + kTagSize);
    random_bytes(out.data(), kNonceSize);
    auto aad = name_aad(size);
    gcm.seal(out.data(), reinterpret_cast<const std::uint8_t*>(name.data()), name.size(),
             out.data() + kNonceSize, out.data() + kNonceSize + name.size(), aad.data(), aad.size());
    return text::to_hex(out.data(), out.size());
}

std::optional<std::string> open_name(Gcm& gcm, std::string_view hex, std::uint64_t size) {
    // Counted in hex digits: at least an empty name and at most kMaxSealedName bytes, so n below
    // can never underflow.
    if (hex.size() < 2 * (kNonceSize + kTagSize) || hex.size() > 2 * (kNonceSize + kMaxSealedName + kTagSize))
        return std::nullopt;
    auto decoded = text::from_hex(hex);
    if (!decoded) return std::nullopt;
    std::vector<std::uint8_t>& bytes = *decoded;
    std::size_t n = bytes.size() - kNonceSize - kTagSize;
    std::string name(n, '\0');
    auto aad = name_aad(size);
    if (!gcm.open(bytes.data(), bytes.data() + kNonceSize, n, bytes.data() + kNonceSize + n,
                  reinterpret_cast<std::uint8_t*>(name.data()), aad.data(), aad.size()))
        return std::nullopt;
    return name;
}

} // namespace nv::lan
