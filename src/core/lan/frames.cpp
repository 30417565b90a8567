#include "lan/frames.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "failure.h"

namespace nv::lan {

namespace {

const std::string kCut = "收了一半断了：";

} // namespace

void send_frames(ByteSource& plain, Gcm& gcm, ByteSink& out) {
    // The file is read straight into the frame and encrypted in place.
    std::vector<std::uint8_t> frame(4 + kNonceSize + kMaxPlain + kTagSize);
    std::uint8_t* nonce = frame.data() + 4;
    std::uint8_t* text = nonce + kNonceSize;
    for (;;) {
        std::size_t n = 0;
        while (n < kMaxPlain) {
            std::size_t r = plain.read_some(text + n, kMaxPlain - n);
            if (r == 0) break;
            n += r;
        }
        if (n == 0) return;
        auto len = static_cast<std::uint32_t>(kNonceSize + n + kTagSize);
        frame[0] = static_cast<std::uint8_t>(len >> 24);
        frame[1] = static_cast<std::uint8_t>(len >> 16);
        frame[2] = static_cast<std::uint8_t>(len >> 8);
        frame[3] = static_cast<std::uint8_t>(len);
        random_bytes(nonce, kNonceSize);
        gcm.seal(nonce, text, n, text, text + n);
        out.write_all(frame.data(), 4 + len);
        if (n < kMaxPlain) return;  // the source ended inside this chunk
    }
}

std::uint64_t receive_frames(BufferedReader& in, Gcm& gcm, std::uint64_t total, ByteSink& out,
                             const Progress& progress) {
    // Grown to the largest frame seen, never past kMaxFrame; decrypted in place.
    std::vector<std::uint8_t> frame;
    std::uint64_t got = 0;
    std::uint64_t reported = 0;
    // A file that grew after sharing sends more than announced; the bar still ends at full.
    auto report = [&] {
        if (progress) progress(total > 0 ? std::min(got, total) : got, total);
    };
    for (;;) {
        std::uint8_t head[4];
        try {
            if (in.read_full(head, 4) < 4) break;  // a clean end of the stream
        } catch (const IoError& e) {
            throw Failure(kCut + e.what());
        }
        std::uint32_t len = (std::uint32_t{head[0]} << 24) | (std::uint32_t{head[1]} << 16) |
                            (std::uint32_t{head[2]} << 8) | std::uint32_t{head[3]};
        if (len < kMinFrame || len > kMaxFrame) throw Failure("数据包不对，可能链接不完整");
        if (frame.size() < len) frame.resize(len);
        try {
            if (in.read_full(frame.data(), len) < len) throw Failure(kCut + "对面提前断开了");
        } catch (const IoError& e) {
            throw Failure(kCut + e.what());
        }
        std::size_t n = len - kNonceSize - kTagSize;
        std::uint8_t* nonce = frame.data();
        std::uint8_t* text = nonce + kNonceSize;
        if (!gcm.open(nonce, text, n, text + n, text)) throw Failure("解密失败，可能链接不完整");
        out.write_all(text, n);
        got += n;
        if (got - reported > kProgressStep) {
            report();
            reported = got;
        }
    }
    report();
    return got;
}

} // namespace nv::lan
