#include "lan/sealed_name.h"

#include <array>
#include <vector>

#include "text/ascii.h"

namespace nv::lan {

namespace {

// "name" and the size: twelve bytes, so a sealed name can never pass for a frame (25 bytes).
std::array<std::uint8_t, 12> name_aad(std::uint64_t size) {
    std::array<std::uint8_t, 12> a{'n', 'a', 'm', 'e'};
    for (int i = 0; i < 8; ++i) a[4 + i] = static_cast<std::uint8_t>(size >> (56 - 8 * i));
    return a;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

std::string seal_name(Gcm& gcm, std::string_view name, std::uint64_t size) {
    name = name.substr(0, kMaxSealedName);
    std::vector<std::uint8_t> out(kNonceSize + name.size() + kTagSize);
    random_bytes(out.data(), kNonceSize);
    auto aad = name_aad(size);
    gcm.seal(out.data(), reinterpret_cast<const std::uint8_t*>(name.data()), name.size(),
             out.data() + kNonceSize, out.data() + kNonceSize + name.size(), aad.data(), aad.size());
    return text::to_hex(out.data(), out.size());
}

std::optional<std::string> open_name(Gcm& gcm, std::string_view hex, std::uint64_t size) {
    if (hex.size() % 2 != 0 || hex.size() < 2 * (kNonceSize + kTagSize) ||
        hex.size() > 2 * (kNonceSize + kMaxSealedName + kTagSize))
        return std::nullopt;
    std::vector<std::uint8_t> bytes(hex.size() / 2);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        int hi = hex_value(hex[2 * i]), lo = hex_value(hex[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        bytes[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    std::size_t n = bytes.size() - kNonceSize - kTagSize;
    std::string name(n, '\0');
    auto aad = name_aad(size);
    if (!gcm.open(bytes.data(), bytes.data() + kNonceSize, n, bytes.data() + kNonceSize + n,
                  reinterpret_cast<std::uint8_t*>(name.data()), aad.data(), aad.size()))
        return std::nullopt;
    return name;
}

} // namespace nv::lan
