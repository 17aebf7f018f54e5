#pragma once

#include "vgl/Geometry.h"

#include <span>
#include <vector>

namespace vgl {

// An area made of rectangles: what a form must redraw, what a control
// covers. Three forms share the record: empty; one rectangle, held in the
// bounds alone with no list; and a banded list of rectangles.
//
// The list is in y-x banded order: bands run top to bottom without
// overlapping; every rectangle of a band has the band's y1 and y2; inside a
// band rectangles run left to right, neither overlapping nor touching; and
// two bands that touch vertically never have the same x-spans (they are
// merged). So an area has exactly one list, and regions compare by it.
//
// The rectangles live in one array per region rather than a linked list of
// pooled nodes: regions are used on the user-interface thread only, and a
// contiguous array needs no lock and no pointer chasing.
class Region {
public:
    enum class Classification : int { Inside = 0, Outside = 1, Partly = 2 };

    Region() = default;
    // An empty rectangle gives the empty region.
    explicit Region(const Rect& r);

    bool isEmpty() const { return mBounds.isEmpty(); }
    // One rectangle: the bounds are the region.
    bool isSingleRect() const { return mRects.size() <= 1 && !isEmpty(); }
    const Rect& bounds() const { return mBounds; }
    // The rectangles in banded order; the bounds alone for one rectangle.
    std::span<const Rect> rects() const;
    size_t rectCount() const { return rects().size(); }

    void clear();
    void setRect(const Rect& r);

    // result = a united with b, a intersected with b, a less b. The result
    // may be a or b.
    static void unite(Region& result, const Region& a, const Region& b);
    static void intersect(Region& result, const Region& a, const Region& b);
    static void subtract(Region& result, const Region& a, const Region& b);
    // Reuses the destination's storage.
    static void assign(Region& destination, const Region& source);
    // Hands the source's rectangles over; the source is left empty.
    static void moveFrom(Region& destination, Region& source);

    void unite(const Rect& r) { unite(*this, *this, Region(r)); }
    void subtract(const Rect& r) { subtract(*this, *this, Region(r)); }
    void intersect(const Rect& r) { intersect(*this, *this, Region(r)); }

    // Moves every rectangle; coordinates saturate at the int32 range and what
    // collapses there is dropped.
    void translate(int32_t dx, int32_t dy);
    Classification classifyRect(const Rect& r) const;
    bool contains(int32_t x, int32_t y) const;

    friend bool operator==(const Region& a, const Region& b);

private:
    enum class Op { Union, Intersection, Subtraction };

    static void combine(Region& result, std::span<const Rect> a, std::span<const Rect> b, Op op);
    // Recomputes the bounds from the list, and folds a list of one rectangle
    // into the bounds.
    void updateBounds();

    std::vector<Rect> mRects;
    Rect mBounds;
};

} // namespace vgl
