/*
 * Does set arithmetic on pixel areas held as lists of disjoint rectangles sorted into horizontal
 * bands, top to bottom and left to right within a band. A one-rectangle region lives in its bounds
 * alone with an empty list, and rects() hides that difference from readers. Union, intersection
 * and subtraction first try shortcuts on the bounds, then walk both operands band by band in
 * combine, which hands each shared strip to a per-band helper. The band writer joins matching
 * neighbours as they arrive, so results stay compact, and the bounds are recomputed last.
 */
#include "vgl/Region.h"

#include <algorithm>

namespace vgl {

namespace {

// Appends rectangles to the list under construction and merges each new
// band with the one above when they touch and have the same x-spans.
class BandWriter {
public:
    // Empties the target at once, so it must not be a list that an operand still views.
    explicit BandWriter(std::vector<Rect>& out) : mOut(out) { mOut.clear(); }

    void beginBand() { mBandStart = mOut.size(); }
    void add(int32_t x1, int32_t y1, int32_t x2, int32_t y2) { mOut.push_back({x1, y1, x2, y2}); }

    void endBand()
    {
        // A band that received no rectangles leaves the previous band as the candidate for the
        // next merge; the y test below then rejects it if a gap has opened.
        const size_t count = mOut.size() - mBandStart;
        if (count == 0)
            return;
        // Bands can join only if they hold equally many rectangles and the upper ends where the
        // lower starts. For example, 0..10 on rows 0..5 and again on rows 5..9 becomes one
        // rectangle on rows 0..9.
        if (mPreviousStart != kNone && mBandStart - mPreviousStart == count
            && mOut[mPreviousStart].y2 == mOut[mBandStart].y1) {
            bool same = true;
            for (size_t i = 0; i < count && same; ++i) {
                const Rect& up = mOut[mPreviousStart + i];
                const Rect& down = mOut[mBandStart + i];
                same = up.x1 == down.x1 && up.x2 == down.x2;
            }
            if (same) {
                const int32_t y2 = mOut[mBandStart].y2;
                for (size_t i = 0; i < count; ++i)
                    mOut[mPreviousStart + i].y2 = y2;
                // The lower band is dropped but mPreviousStart stays, so a third matching band
                // extends the same rectangles again.
                mOut.resize(mBandStart);
                return;
            }
        }
        mPreviousStart = mBandStart;
    }

    // A copy of one band of an operand, cut to the rows y1 .. y2.
    void copyBand(std::span<const Rect> band, int32_t y1, int32_t y2)
    {
        beginBand();
        for (const Rect& r : band)
            add(r.x1, y1, r.x2, y2);
        endBand();
    }

private:
    static constexpr size_t kNone = SIZE_MAX;
    std::vector<Rect>& mOut;
    size_t mBandStart = 0;
    size_t mPreviousStart = kNone;
};

// The run of rectangles from index i that share its y1.
size_t bandEnd(std::span<const Rect> rects, size_t i)
{
    // Needs i to be a valid index; the result is one past the band's last rectangle.
    size_t j = i + 1;
    while (j < rects.size() && rects[j].y1 == rects[i].y1)
        ++j;
    return j;
}

// Merges two x-sorted bands by taking the leftmost remaining span and growing an open span until a
// gap appears. Touching spans join too: 0..4 and 8..10 with 4..6 gives 0..6 and 8..10.
void uniteBands(BandWriter& out, std::span<const Rect> a, std::span<const Rect> b, int32_t y1, int32_t y2)
{
    size_t i = 0;
    size_t j = 0;
    bool open = false;
    int32_t x1 = 0;
    int32_t x2 = 0;
    while (i < a.size() || j < b.size()) {
        const Rect& next = (j >= b.size() || (i < a.size() && a[i].x1 <= b[j].x1)) ? a[i++] : b[j++];
        if (open && next.x1 <= x2) {
            x2 = std::max(x2, next.x2);
            continue;
        }
        if (open)
            out.add(x1, y1, x2, y2);
        open = true;
        x1 = next.x1;
        x2 = next.x2;
    }
    if (open)
        out.add(x1, y1, x2, y2);
}

// Emits the overlap of the current pair, then advances whichever span ends first, or both when
// they end together. The longer span stays because it may also meet the other side's next span.
void intersectBands(BandWriter& out, std::span<const Rect> a, std::span<const Rect> b, int32_t y1, int32_t y2)
{
    size_t i = 0;
    size_t j = 0;
    while (i < a.size() && j < b.size()) {
        const int32_t left = std::max(a[i].x1, b[j].x1);
        const int32_t right = std::min(a[i].x2, b[j].x2);
        if (left < right)
            out.add(left, y1, right, y2);
        const bool passA = a[i].x2 == right || a[i].x2 < b[j].x2;
        const bool passB = b[j].x2 == right || b[j].x2 < a[i].x2;
        i += passA;
        j += passB;
    }
}

// Cuts the spans of b out of each span of a, with x marking the left edge of what is still uncut.
// Taking 2..4 and 6..12 from 0..10 emits 0..2 and 4..6, then stops as x reaches 12.
void subtractBands(BandWriter& out, std::span<const Rect> a, std::span<const Rect> b, int32_t y1, int32_t y2)
{
    size_t j = 0;
    for (const Rect& piece : a) {
        int32_t x = piece.x1;
        while (j < b.size() && b[j].x2 <= x)
            ++j;
        // The scan uses its own index because a span of b that runs past this piece may also cut
        // the next one.
        size_t k = j;
        while (k < b.size() && b[k].x1 < piece.x2) {
            if (b[k].x1 > x)
                out.add(x, y1, b[k].x1, y2);
            x = std::max(x, b[k].x2);
            if (x >= piece.x2)
                break;
            ++k;
        }
        if (x < piece.x2)
            out.add(x, y1, piece.x2, y2);
    }
}

} // namespace

Region::Region(const Rect& r)
{
    setRect(r);
}

// The span points into this region, at its list or its bounds, so changing the region can
// invalidate it.
std::span<const Rect> Region::rects() const
{
    if (!mRects.empty())
        return mRects;
    if (isEmpty())
        return {};
    return {&mBounds, 1};
}

void Region::clear()
{
    mRects.clear();
    mBounds = {};
}

void Region::setRect(const Rect& r)
{
    mRects.clear();
    mBounds = r.isEmpty() ? Rect{} : r;
}

void Region::updateBounds()
{
    // With no list, the bounds are the region itself and must be kept unless empty.
    if (mRects.empty()) {
        if (mBounds.isEmpty())
            mBounds = {};
        return;
    }
    Rect b = mRects.front();
    for (const Rect& r : mRects) {
        b.x1 = std::min(b.x1, r.x1);
        b.x2 = std::max(b.x2, r.x2);
    }
    // Band order gives the vertical extent from the first and last rectangles; the x extent needs
    // the full scan above.
    b.y1 = mRects.front().y1;
    b.y2 = mRects.back().y2;
    mBounds = b;
    // Restores the rule that a single rectangle is held in the bounds only.
    if (mRects.size() == 1)
        mRects.clear();
}

void Region::assign(Region& destination, const Region& source)
{
    if (&destination == &source)
        return;
    destination.mRects.assign(source.mRects.begin(), source.mRects.end());
    destination.mBounds = source.mBounds;
}

void Region::moveFrom(Region& destination, Region& source)
{
    if (&destination == &source)
        return;
    // Swapping hands the destination's old storage to the source, which then empties it.
    destination.mRects.swap(source.mRects);
    destination.mBounds = source.mBounds;
    source.clear();
}

// Both operands must be non-empty, since their first rectangles are read straight away; the
// callers handle empty ones beforehand.
void Region::combine(Region& result, std::span<const Rect> a, std::span<const Rect> b, Op op)
{
    const bool keepA = op != Op::Intersection;
    const bool keepB = op == Op::Union;
    // Building in place is safe only when the result is neither operand;
    // otherwise the list is built aside and swapped in, and the result's old
    // storage is kept for the next such operation.
    thread_local std::vector<Rect> built;
    // An operand's span may view the result's list or, for a single rectangle, its bounds, so both
    // are checked.
    const bool aliased = (a.data() >= result.mRects.data() && a.data() < result.mRects.data() + result.mRects.size())
                         || (b.data() >= result.mRects.data() && b.data() < result.mRects.data() + result.mRects.size())
                         || a.data() == &result.mBounds || b.data() == &result.mBounds;
    std::vector<Rect>& target = aliased ? built : result.mRects;
    BandWriter out(target);

    size_t ia = 0;
    size_t ib = 0;
    // ybot is the bottom of the rows already handled. With a on rows 0..10 and b on 4..6, a union
    // copies a for 0..4, unites 4..6, and the tail step copies a for 6..10.
    int32_t ybot = std::min(a.front().y1, b.front().y1);
    while (ia < a.size() && ib < b.size()) {
        const size_t aEnd = bandEnd(a, ia);
        const size_t bEnd = bandEnd(b, ib);
        const std::span<const Rect> bandA = a.subspan(ia, aEnd - ia);
        const std::span<const Rect> bandB = b.subspan(ib, bEnd - ib);
        const int32_t ay1 = a[ia].y1, ay2 = a[ia].y2;
        const int32_t by1 = b[ib].y1, by2 = b[ib].y2;
        int32_t ytop;
        if (ay1 < by1) {
            const int32_t top = std::max(ay1, ybot);
            const int32_t bottom = std::min(ay2, by1);
            if (keepA && top < bottom)
                out.copyBand(bandA, top, bottom);
            ytop = by1;
        } else if (by1 < ay1) {
            const int32_t top = std::max(by1, ybot);
            const int32_t bottom = std::min(by2, ay1);
            if (keepB && top < bottom)
                out.copyBand(bandB, top, bottom);
            ytop = ay1;
        } else {
            ytop = ay1;
        }
        ybot = std::min(ay2, by2);
        // Bands without common rows give ytop at or below ybot, and no shared strip is written.
        if (ytop < ybot) {
            out.beginBand();
            switch (op) {
            case Op::Union: uniteBands(out, bandA, bandB, ytop, ybot); break;
            case Op::Intersection: intersectBands(out, bandA, bandB, ytop, ybot); break;
            case Op::Subtraction: subtractBands(out, bandA, bandB, ytop, ybot); break;
            }
            out.endBand();
        }
        // Only a band that ends at ybot is used up; a taller one stays for the next round, where
        // the ybot clamp skips its finished rows.
        if (ay2 == ybot)
            ia = aEnd;
        if (by2 == ybot)
            ib = bEnd;
    }
    // At most one operand has bands left here, and they count only if the operation keeps that
    // side's uncovered area.
    auto rest = [&](std::span<const Rect> rects, size_t i, bool keep) {
        if (!keep)
            return;
        while (i < rects.size()) {
            const size_t end = bandEnd(rects, i);
            const int32_t top = std::max(rects[i].y1, ybot);
            if (top < rects[i].y2)
                out.copyBand(rects.subspan(i, end - i), top, rects[i].y2);
            i = end;
        }
    };
    rest(a, ia, keepA);
    rest(b, ib, keepB);

    if (aliased)
        result.mRects.swap(built);
    // Cleared first because updateBounds keeps existing bounds when the list is empty, which would
    // turn an empty result into a stale rectangle.
    result.mBounds = {};
    result.updateBounds();
}

void Region::unite(Region& result, const Region& a, const Region& b)
{
    if (a.isEmpty()) {
        assign(result, b);
    } else if (b.isEmpty()) {
        assign(result, a);
    } else if (a.isSingleRect() && a.mBounds.contains(b.mBounds)) {
        assign(result, a);
    } else if (b.isSingleRect() && b.mBounds.contains(a.mBounds)) {
        assign(result, b);
    } else {
        combine(result, a.rects(), b.rects(), Op::Union);
    }
}

// Bounds that do not overlap settle the result without a band walk, and a single rectangle
// enclosing the other operand leaves that operand unchanged.
void Region::intersect(Region& result, const Region& a, const Region& b)
{
    if (a.isEmpty() || b.isEmpty() || !a.mBounds.overlaps(b.mBounds)) {
        result.clear();
    } else if (&a == &b) {
        assign(result, a);
    } else if (a.isSingleRect() && b.isSingleRect()) {
        result.setRect(a.mBounds.intersected(b.mBounds));
    } else if (a.isSingleRect() && a.mBounds.contains(b.mBounds)) {
        assign(result, b);
    } else if (b.isSingleRect() && b.mBounds.contains(a.mBounds)) {
        assign(result, a);
    } else {
        combine(result, a.rects(), b.rects(), Op::Intersection);
    }
}

// Subtracting something that misses a's bounds leaves a as it is, and subtracting a region from
// itself leaves nothing.
void Region::subtract(Region& result, const Region& a, const Region& b)
{
    if (a.isEmpty() || b.isEmpty() || !a.mBounds.overlaps(b.mBounds)) {
        assign(result, a);
    } else if (&a == &b) {
        result.clear();
    } else {
        combine(result, a.rects(), b.rects(), Op::Subtraction);
    }
}

void Region::translate(int32_t dx, int32_t dy)
{
    if (isEmpty())
        return;
    if (mRects.empty()) {
        setRect(mBounds.translated(dx, dy));
        return;
    }
    std::erase_if(mRects, [&](Rect& r) {
        r = r.translated(dx, dy);
        return r.isEmpty();
    });
    // If no rectangle survives the move, these empty bounds are what marks the region as empty.
    mBounds = {};
    updateBounds();
}

Region::Classification Region::classifyRect(const Rect& r) const
{
    if (isEmpty() || r.isEmpty() || !mBounds.overlaps(r))
        return Classification::Outside;
    // The rectangles do not overlap, so the covered area adds up exactly.
    __int128 covered = 0;
    // Sums the overlap areas and compares them with the whole: for a 10 by 10 rectangle, 100 means
    // Inside, 60 means Partly and 0 Outside. The 128-bit total keeps products of large sides from
    // overflowing.
    for (const Rect& piece : rects()) {
        const Rect cut = piece.intersected(r);
        if (!cut.isEmpty())
            covered += __int128(cut.width()) * cut.height();
    }
    if (covered == 0)
        return Classification::Outside;
    return covered == __int128(r.width()) * r.height() ? Classification::Inside : Classification::Partly;
}

bool Region::contains(int32_t x, int32_t y) const
{
    if (!mBounds.containsPoint(x, y))
        return false;
    for (const Rect& r : rects()) {
        // Bands are sorted by top edge, so once one starts below the point no later one can hold
        // it.
        if (r.y1 > y)
            break;
        if (r.containsPoint(x, y))
            return true;
    }
    return false;
}

// Compares the rectangle lists piece by piece, which relies on both regions having been reduced to
// the same band form.
bool operator==(const Region& a, const Region& b)
{
    const auto ra = a.rects();
    const auto rb = b.rects();
    return std::equal(ra.begin(), ra.end(), rb.begin(), rb.end());
}

} // namespace vgl
