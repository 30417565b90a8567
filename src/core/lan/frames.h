#pragma once
#include <cstddef>
#include <cstdint>

#include "lan/gcm.h"
#include "lan/io.h"
#include "lan/progress.h"

namespace nv::lan {

// A frame: 4-byte big-endian length, then nonce, ciphertext and tag.
constexpr std::size_t kMaxPlain = 1048576;
constexpr std::uint32_t kMinFrame = 28;
constexpr std::uint32_t kMaxFrame = 1048640;
constexpr std::uint64_t kProgressStep = 524288;

// Encrypts everything the source yields into frames of at most kMaxPlain plaintext bytes,
// each with a fresh nonce. IoError from either side ends it.
void send_frames(ByteSource& plain, Gcm& gcm, ByteSink& out);

// Reads frames until the stream ends cleanly between two of them, writing the plaintext to
// out and reporting progress every kProgressStep bytes and once at the end. Returns the
// plaintext byte count. Failures are thrown as nv::Failure with the user's texts.
std::uint64_t receive_frames(BufferedReader& in, Gcm& gcm, std::uint64_t total, ByteSink& out,
                             const Progress& progress);

} // namespace nv::lan
