#pragma once

#include <algorithm>
#include <cstdint>

namespace vgl {

struct Point {
    int32_t x = 0;
    int32_t y = 0;

    friend bool operator==(const Point&, const Point&) = default;
};

// Half-open: columns x1 .. x2 - 1 and rows y1 .. y2 - 1. Empty when
// x1 >= x2 or y1 >= y2. Sizes are answered in 64 bits so that rectangles
// spanning the whole int32 range do not overflow.
struct Rect {
    int32_t x1 = 0;
    int32_t y1 = 0;
    int32_t x2 = 0;
    int32_t y2 = 0;

    static Rect fromSize(int32_t x, int32_t y, int64_t w, int64_t h)
    {
        return {x, y, saturate(int64_t{x} + w), saturate(int64_t{y} + h)};
    }

    bool isEmpty() const { return x1 >= x2 || y1 >= y2; }
    int64_t width() const { return int64_t{x2} - x1; }
    int64_t height() const { return int64_t{y2} - y1; }

    Rect intersected(const Rect& o) const
    {
        return {std::max(x1, o.x1), std::max(y1, o.y1), std::min(x2, o.x2), std::min(y2, o.y2)};
    }
    bool overlaps(const Rect& o) const { return !intersected(o).isEmpty(); }
    // An empty rectangle lies inside anything non-empty.
    bool contains(const Rect& o) const
    {
        return o.x1 >= x1 && o.y1 >= y1 && o.x2 <= x2 && o.y2 <= y2;
    }
    bool containsPoint(int32_t x, int32_t y) const { return x >= x1 && x < x2 && y >= y1 && y < y2; }
    Rect translated(int32_t dx, int32_t dy) const
    {
        return {saturate(int64_t{x1} + dx), saturate(int64_t{y1} + dy), saturate(int64_t{x2} + dx),
                saturate(int64_t{y2} + dy)};
    }

    static int32_t saturate(int64_t v)
    {
        return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
    }

    friend bool operator==(const Rect&, const Rect&) = default;
};

// A rectangle's size where it is known to fit drawing coordinates.
inline int32_t widthOf(const Rect& r) { return static_cast<int32_t>(r.width()); }
inline int32_t heightOf(const Rect& r) { return static_cast<int32_t>(r.height()); }

} // namespace vgl
