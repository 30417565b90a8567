#include "lan/frames.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "failure.h"
#include "lan/socket.h"

namespace nv::lan {

namespace {

const std::string kCut = "收了一半断了：";
const std::string kBadTag = "解密失败，可能链接不完整";
const std::string kTooMuch = "对面发来的比说好的多，已经停掉";

} // namespace

void put_be64(std::uint8_t* at, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) at[i] = static_cast<std::uint8_t>(v >> (56 - 8 * i));
}

FrameAad frame_aad(std::uint64_t index, std::uint64_t offset, std::uint64_t size, bool last) {
    FrameAad a{};
    put_be64(a.data(), index);
    put_be64(a.data() + 8, offset);
    put_be64(a.data() + 16, size);
    a[24] = last ? 1 : 0;
    return a;
}

void send_frames(ByteSource& plain, Gcm& gcm, ByteSink& out, FrameForm form, std::uint64_t size) {
    const bool ordered = form == FrameForm::Ordered;
    // The file is read straight into the frame and encrypted in place.
    std::vector<std::uint8_t> frame(4 + kNonceSize + kMaxPlain + kTagSize);
    std::uint8_t* nonce = frame.data() + 4;
    std::uint8_t* text = nonce + kNonceSize;
    std::uint64_t offset = 0;
    std::size_t carried = 0;  // a byte read ahead to learn whether a full chunk was the last
    for (std::uint64_t index = 0;; ++index) {
        // A file that grew after sharing is sent only up to the size its fetcher was told.
        std::size_t want = ordered ? static_cast<std::size_t>(std::min<std::uint64_t>(kMaxPlain, size - offset))
                                   : kMaxPlain;
        std::size_t n = carried;
        while (n < want) {
            std::size_t r = plain.read_some(text + n, want - n);
            if (r == 0) break;
            n += r;
        }
        if (n == 0) return;
        bool last = n < want || (ordered && offset + n == size);
        std::uint8_t next = 0;
        carried = 0;
        if (ordered && !last) {
            carried = plain.read_some(&next, 1);
            last = carried == 0;
        }
        auto len = static_cast<std::uint32_t>(kNonceSize + n + kTagSize);
        frame[0] = static_cast<std::uint8_t>(len >> 24);
        frame[1] = static_cast<std::uint8_t>(len >> 16);
        frame[2] = static_cast<std::uint8_t>(len >> 8);
        frame[3] = static_cast<std::uint8_t>(len);
        random_bytes(nonce, kNonceSize);
        if (ordered) {
            FrameAad aad = frame_aad(index, offset, size, last);
            gcm.seal(nonce, text, n, text, text + n, aad.data(), aad.size());
        } else {
            gcm.seal(nonce, text, n, text, text + n);
        }
        out.write_all(frame.data(), 4 + len);
        offset += n;
        if (last) return;
        if (carried) text[0] = next;
    }
}

std::uint64_t receive_frames(BufferedReader& in, Gcm& gcm, std::uint64_t total, ByteSink& out,
                             const Progress& progress, FrameForm form, std::chrono::milliseconds stall) {
    const bool ordered = form == FrameForm::Ordered;
    // Grown to the largest frame seen, never past kMaxFrame; decrypted in place.
    std::vector<std::uint8_t> frame;
    std::uint64_t got = 0;
    std::uint64_t reported = 0;
    auto report = [&] {
        if (progress) progress(got, total);
    };
    auto last_payload = std::chrono::steady_clock::now();
    std::uint8_t head[4];
    auto read_head = [&] {
        try {
            return in.read_full(head, 4);
        } catch (const IoError& e) {
            throw Failure(kCut + e.what());
        }
    };
    std::size_t have = read_head();
    for (std::uint64_t index = 0; have == 4; ++index) {
        std::uint32_t len = (std::uint32_t{head[0]} << 24) | (std::uint32_t{head[1]} << 16) |
                            (std::uint32_t{head[2]} << 8) | std::uint32_t{head[3]};
        if (len < kMinFrame || len > kMaxFrame) throw Failure("数据包不对，可能链接不完整");
        std::size_t n = len - kNonceSize - kTagSize;
        // Known from the length alone: nothing past the announced size is read or kept.
        if (total > 0 && n > total - got) throw Failure(kTooMuch);
        if (frame.size() < len) frame.resize(len);
        try {
            if (in.read_full(frame.data(), len) < len) throw Failure(kCut + "对面提前断开了");
        } catch (const IoError& e) {
            throw Failure(kCut + e.what());
        }
        std::uint8_t* nonce = frame.data();
        std::uint8_t* text = nonce + kNonceSize;
        bool opened;
        if (ordered) {
            // Whether this frame is the last is what follows it: the end of the stream. The
            // sender sealed its own view of that, so a cut or an addition fails the tag.
            have = read_head();
            FrameAad aad = frame_aad(index, got, total, have == 0);
            opened = gcm.open(nonce, text, n, text + n, text, aad.data(), aad.size());
        } else {
            opened = gcm.open(nonce, text, n, text + n, text);
        }
        if (!opened) throw Failure(kBadTag);
        auto now = std::chrono::steady_clock::now();
        if (n > 0) {
            last_payload = now;
        } else if (stall.count() > 0 && now - last_payload > stall) {
            throw Stalled();
        }
        out.write_all(text, n);
        got += n;
        if (got - reported > kProgressStep) {
            report();
            reported = got;
        }
        if (!ordered) have = read_head();
    }
    // A few bytes after a frame that was not the last: the stream broke inside a length.
    if (ordered && have > 0) throw Failure(kCut + "对面提前断开了");
    report();
    return got;
}

} // namespace nv::lan
