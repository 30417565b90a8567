#pragma once
#include <algorithm>
#include <cstring>

#include "lan/io.h"

// Hands out the input in pieces of a chosen size, as a socket might.
class MemorySource : public nv::lan::ByteSource {
public:
    MemorySource(const std::uint8_t* data, std::size_t size, std::size_t piece)
        : m_data(data), m_size(size), m_piece(piece == 0 ? 1 : piece) {}
    std::size_t read_some(std::uint8_t* buf, std::size_t n) override {
        std::size_t take = std::min({n, m_size - m_pos, m_piece});
        std::memcpy(buf, m_data + m_pos, take);
        m_pos += take;
        return take;
    }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_piece;
    std::size_t m_pos = 0;
};
