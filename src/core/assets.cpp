/*
 * Serves the packed page files. content_type picks a MIME type from a path's ending, and
 * brotli_decode inflates one compressed entry into a string, returning nullopt when the data does
 * not decode.
 */
#include "assets.h"

#include <brotli/decode.h>

namespace nv::assets {

std::string content_type(std::string_view path) {
    // The suffix match is case-sensitive, so ".HTML" falls through to application/octet-stream.
    auto ends = [&](std::string_view ext) {
        return path.size() >= ext.size() && path.substr(path.size() - ext.size()) == ext;
    };
    if (ends(".html")) return "text/html; charset=utf-8";
    if (ends(".js") || ends(".mjs")) return "text/javascript; charset=utf-8";
    if (ends(".css")) return "text/css; charset=utf-8";
    if (ends(".json")) return "application/json; charset=utf-8";
    if (ends(".svg")) return "image/svg+xml; charset=utf-8";
    if (ends(".txt")) return "text/plain; charset=utf-8";
    return "application/octet-stream";
}

std::optional<std::string> brotli_decode(const unsigned char* data, std::size_t size) {
    BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!st) return std::nullopt;
    std::string out;
    const uint8_t* next_in = data;
    size_t avail_in = size;
    BrotliDecoderResult r;
    // The whole input is handed over at once. Output is drained through a 64 KiB stack buffer,
    // appending what each pass filled, for as long as the decoder asks for more room.
    do {
        uint8_t buf[65536];
        uint8_t* next_out = buf;
        size_t avail_out = sizeof buf;
        r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
        out.append(reinterpret_cast<char*>(buf), sizeof buf - avail_out);
    } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    BrotliDecoderDestroyInstance(st);
    // Truncated input (the decoder still wants more input) and corrupt input both end here as
    // nullopt.
    if (r != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
    return out;
}

} // namespace nv::assets
