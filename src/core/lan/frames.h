#pragma once
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lan/gcm.h"
#include "lan/io.h"
#include "lan/progress.h"

namespace nv::lan {

// A frame: 4-byte big-endian length, then nonce, ciphertext and tag.
constexpr std::size_t kMaxPlain = 1048576;
constexpr std::uint32_t kMinFrame = 28;
constexpr std::uint32_t kMaxFrame = 1048640;
constexpr std::uint64_t kProgressStep = 524288;

// Plain: each frame sealed alone, as every peer speaks it. Ordered: every frame is sealed with
// its index, the byte of the file it starts at, the file's size and whether it is the last, so
// frames cannot be swapped, dropped, repeated, cut off or start anywhere but at byte 0 unnoticed.
// A fetcher asks for Ordered with the request header below; a server that knows it answers with
// the same line in its head, one that does not answers Plain. (Form 2, which sealed only the index
// and the last flag, is no longer spoken: a fetcher that asks only for it gets Plain.)
enum class FrameForm { Plain, Ordered };
constexpr std::string_view kOrderedHeaderName = "nookvale-frames";  // lower case, for matching
constexpr std::string_view kOrderedHeaderValue = "3";
constexpr std::string_view kOrderedHeaderLine = "Nookvale-Frames: 3\r\n";

// The additional data of an Ordered frame: index, offset of its first byte and the file's size
// (8 bytes each, big-endian), then 1 on the last frame, else 0.
using FrameAad = std::array<std::uint8_t, 25>;
// v as 8 bytes, big-endian, at `at`.
void put_be64(std::uint8_t* at, std::uint64_t v);
FrameAad frame_aad(std::uint64_t index, std::uint64_t offset, std::uint64_t size, bool last);

// Encrypts what the source yields into frames of at most kMaxPlain plaintext bytes, each with a
// fresh nonce. Ordered sends at most size bytes (the size announced to the fetcher and sealed
// into every frame); Plain sends to the end of the source. IoError from either side ends it.
void send_frames(ByteSource& plain, Gcm& gcm, ByteSink& out, FrameForm form = FrameForm::Plain,
                 std::uint64_t size = 0);

// Reads frames until the stream ends cleanly between two of them (Plain) or after the last
// frame (Ordered), writing the plaintext to out and reporting progress every kProgressStep
// bytes and once at the end. A frame that would carry the plaintext past a total the peer
// announced (total > 0) ends it before it is read. When stall is not zero, frames that carry no
// plaintext for longer than that end it with Stalled (socket.h). Returns the plaintext byte
// count. Failures are thrown as nv::Failure with the user's texts.
std::uint64_t receive_frames(BufferedReader& in, Gcm& gcm, std::uint64_t total, ByteSink& out,
                             const Progress& progress, FrameForm form = FrameForm::Plain,
                             std::chrono::milliseconds stall = {});

} // namespace nv::lan
