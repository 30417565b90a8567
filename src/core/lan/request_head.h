#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "lan/frames.h"
#include "lan/io.h"

namespace nv::lan {

constexpr std::size_t kMaxHead = 8192;

enum class HeadRead {
    Complete,  // through the blank line
    TooLarge,  // more than kMaxHead bytes before the blank line
    Ended,     // the stream ended first
};

// Reads the request head line by line, keeping at most kMaxHead bytes. IoError passes through.
HeadRead read_request_head(BufferedReader& in, std::string& head);

struct Request {
    int status = 200;  // 400 or 404 when the request cannot be served
    std::string token;
    std::uint64_t start = 0;  // from a Range header, 0 without one
    FrameForm form = FrameForm::Plain;  // Ordered when the fetcher asked for it
};

Request parse_request_head(std::string_view head);

// The head of a served file, byte for byte; an Ordered body says so in one more line.
std::string response_head(std::uint64_t size, std::uint64_t start,
                          FrameForm form = FrameForm::Plain);
// 400, 404, 416 or 503 with an empty body.
std::string error_response(int status);

} // namespace nv::lan
