/*
 * Splits the input into a piece size for the source (data[0] * 64 + 1, from 1 to 16321 bytes) and
 * the request bytes, then reads a request head and parses it. The head may pass the read limit by
 * one byte at most, and a complete head must parse to 200, 400 or 404, with a 200 carrying a
 * 32-character token.
 */
#include <cstdlib>

#include "lan/request_head.h"
#include "memory_source.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    MemorySource source(data + 1, size - 1, std::size_t{data[0]} * 64 + 1);
    nv::lan::BufferedReader reader(source, nv::lan::kMaxHead);
    std::string head;
    auto read = nv::lan::read_request_head(reader, head);
    if (head.size() > nv::lan::kMaxHead + 1) std::abort();
    if (read != nv::lan::HeadRead::Complete) return 0;
    auto r = nv::lan::parse_request_head(head);
    if (r.status != 200 && r.status != 400 && r.status != 404) std::abort();
    if (r.status == 200 && r.token.size() != 32) std::abort();
    return 0;
}
