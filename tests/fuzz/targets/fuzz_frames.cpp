#include <cstdlib>

#include "failure.h"
#include "lan/frames.h"
#include "memory_source.h"

namespace {

class CountingSink : public nv::lan::ByteSink {
public:
    void write_all(const std::uint8_t*, std::size_t n) override { bytes += n; }
    std::uint64_t bytes = 0;
};

} // namespace

// First byte: piece size of the stream; second: bit 0 whether a genuine frame made from the rest
// comes first, so the reader also gets past valid frames into damaged ones; bit 1 the ordered
// form (that frame sealed as frame 0 of a file of its own size, marked last by bit 2); bit 3 an
// announced total of that size, so the limit on what a sender may stream is reached too.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const auto form = (data[1] & 2) ? nv::lan::FrameForm::Ordered : nv::lan::FrameForm::Plain;
    const std::size_t n = std::min<std::size_t>(size - 2, 64) + 1;
    const std::uint64_t total = (data[1] & 8) ? n : 0;
    const auto aad = nv::lan::frame_aad(0, 0, n, (data[1] & 4) != 0);
    nv::lan::Key key{};
    std::string stream;
    if (data[1] & 1) {
        std::string plain(reinterpret_cast<const char*>(data + 2), n - 1);
        plain.push_back('x');
        std::string frame(4 + 12 + n + 16, '\0');
        auto* f = reinterpret_cast<std::uint8_t*>(frame.data());
        std::uint32_t len = static_cast<std::uint32_t>(12 + n + 16);
        f[0] = len >> 24; f[1] = len >> 16; f[2] = len >> 8; f[3] = len;
        nv::lan::Gcm gcm(key);
        const bool ordered = form == nv::lan::FrameForm::Ordered;
        gcm.seal(f + 4, reinterpret_cast<const std::uint8_t*>(plain.data()), n, f + 16, f + 16 + n,
                 ordered ? aad.data() : nullptr, ordered ? aad.size() : 0);
        stream = frame;
    }
    stream.append(reinterpret_cast<const char*>(data + 2), size - 2);
    MemorySource source(reinterpret_cast<const std::uint8_t*>(stream.data()), stream.size(),
                        std::size_t{data[0]} * 257 + 1);
    nv::lan::BufferedReader reader(source, 8192);
    nv::lan::Gcm gcm(key);
    CountingSink sink;
    std::uint64_t last = 0;
    try {
        auto got = nv::lan::receive_frames(reader, gcm, total, sink,
                                           [&](std::uint64_t g, std::uint64_t) { last = g; }, form);
        if (got != sink.bytes || last != got || (total > 0 && got > total)) std::abort();
    } catch (const nv::Failure&) {
    }
    return 0;
}
