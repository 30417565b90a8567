/*
 * Fills the buffer from getrandom, looping over short reads and retrying calls interrupted by a
 * signal until all n bytes arrive.
 */
#include "os/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>

namespace nv::os {

bool random_bytes(void* buf, std::size_t n) {
    auto* p = static_cast<std::uint8_t*>(buf);
    while (n > 0) {
        ssize_t got = ::getrandom(p, n, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += got;
        n -= static_cast<std::size_t>(got);
    }
    return true;
}

} // namespace nv::os
