#pragma once
#include <cstddef>
#include <string_view>

namespace nv::office {

// Unsigned integers as image and PDF files store them; the caller has checked the bytes exist.
inline unsigned be16(std::string_view d, std::size_t at)
{
    return (static_cast<unsigned>(static_cast<unsigned char>(d[at])) << 8) | static_cast<unsigned char>(d[at + 1]);
}

inline unsigned long be32(std::string_view d, std::size_t at)
{
    return (static_cast<unsigned long>(be16(d, at)) << 16) | be16(d, at + 2);
}

inline unsigned le16(std::string_view d, std::size_t at)
{
    return static_cast<unsigned char>(d[at]) | (static_cast<unsigned>(static_cast<unsigned char>(d[at + 1])) << 8);
}

inline unsigned long le32(std::string_view d, std::size_t at)
{
    return le16(d, at) | (static_cast<unsigned long>(le16(d, at + 2)) << 16);
}

} // namespace nv::office
