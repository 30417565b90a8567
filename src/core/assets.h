#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace nv::assets {

// One page file, Brotli-compressed at build time.
struct Entry {
    const char* path;  // "/index.html"
    const unsigned char* data;
    std::size_t size;
};

// Content type by extension; text kinds carry charset=utf-8.
std::string content_type(std::string_view path);
std::optional<std::string> brotli_decode(const unsigned char* data, std::size_t size);

} // namespace nv::assets
