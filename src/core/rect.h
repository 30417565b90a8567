/*
 * Value types for device-pixel rectangles and points, compared field by field.
 */
#pragma once
#include <cstdint>

namespace nv {

// Device pixels of the virtual screen.
struct Rect {
    std::int32_t x = 0, y = 0, w = 0, h = 0;
    bool operator==(const Rect&) const = default;
    bool contains(std::int32_t px, std::int32_t py) const {
        // Half-open: x counts but x + w does not; the sums are 64-bit, so a large x + w cannot
        // overflow.
        return px >= x && py >= y && std::int64_t(px) < std::int64_t(x) + w &&
               std::int64_t(py) < std::int64_t(y) + h;
    }
};

struct Point {
    std::int32_t x = 0, y = 0;
    bool operator==(const Point&) const = default;
};

} // namespace nv
