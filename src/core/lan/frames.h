#pragma once
#include <array>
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

// Plain: each frame sealed alone, as every peer speaks it. Ordered: frame i is sealed with
// (i, last) as additional data, so frames cannot be swapped, dropped, repeated or cut off
// unnoticed. A fetcher asks for Ordered with the request header below; a server that knows it
// answers with the same line in its head, one that does not answers Plain.
enum class FrameForm { Plain, Ordered };
constexpr std::string_view kOrderedHeaderName = "nookvale-frames";  // lower case, for matching
constexpr std::string_view kOrderedHeaderValue = "2";
constexpr std::string_view kOrderedHeaderLine = "Nookvale-Frames: 2\r\n";

// The additional data of an Ordered frame: its index (8 bytes, big-endian) and 1 on the last.
using FrameAad = std::array<std::uint8_t, 9>;
FrameAad frame_aad(std::uint64_t index, bool last);

// Encrypts everything the source yields into frames of at most kMaxPlain plaintext bytes,
// each with a fresh nonce. IoError from either side ends it.
void send_frames(ByteSource& plain, Gcm& gcm, ByteSink& out, FrameForm form = FrameForm::Plain);

// Reads frames until the stream ends cleanly between two of them (Plain) or after the last
// frame (Ordered), writing the plaintext to out and reporting progress every kProgressStep
// bytes and once at the end. Returns the plaintext byte count. Failures are thrown as
// nv::Failure with the user's texts.
std::uint64_t receive_frames(BufferedReader& in, Gcm& gcm, std::uint64_t total, ByteSink& out,
                             const Progress& progress, FrameForm form = FrameForm::Plain);

} // namespace nv::lan
