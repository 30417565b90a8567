#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "lan/frames.h"
#include "lan/io.h"
#include "lan/link.h"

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
    FrameForm form = FrameForm::Plain;  // Ordered when the fetcher asked for it
};

// A Range header is ignored: every answer is the whole file from byte 0, so nobody between the
// two sides can make the fetcher save a tail as the file.
Request parse_request_head(std::string_view head);

// The head of a served file, byte for byte; an Ordered body says so in one more line and
// carries the sealed name in another.
std::string response_head(std::uint64_t size, FrameForm form = FrameForm::Plain,
                          std::string_view sealed_name = {});
// 400, 404 or 503 with an empty body.
std::string error_response(int status);

} // namespace nv::lan
