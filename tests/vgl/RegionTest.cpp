/*
 * Checks the region algebra against a model that is slow but plain: a region is spread out into
 * the set of its pixels, and ordinary set operations give the expected answer. RandomRegions
 * supplies operands from a fixed seed, and isBanded separately inspects the list of rectangles,
 * because a pixel set cannot show how an area was cut up. Tests with fixed numbers cover merging,
 * holes, translation and the ends of the int32 range, where a pixel set would be far too large to
 * build.
 */
#include "vgl/Region.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <utility>
#include <vector>

using vgl::Rect;
using vgl::Region;

namespace {

// The plain model: a region is the set of its pixels.
using PixelSet = std::set<std::pair<int, int>>;

// Rectangles are half open, so {0, 0, 2, 1} gives (0, 0) and (1, 0). The set swallows duplicates:
// overlapping rectangles go unnoticed here and are left to isBanded. Time and memory grow with the
// area, so keep the regions small.
PixelSet pixelsOf(const Region& r)
{
    PixelSet s;
    for (const Rect& piece : r.rects())
        for (int y = piece.y1; y < piece.y2; ++y)
            for (int x = piece.x1; x < piece.x2; ++x)
                s.insert({x, y});
    return s;
}

// An empty or inverted rectangle gives the empty set, which ClassifyRectMatchesPixelSets depends
// on.
PixelSet pixelsOf(const Rect& piece)
{
    return pixelsOf(Region(piece));
}

// The banded order every list must keep, checked from the outside.
::testing::AssertionResult isBanded(const Region& region)
{
    const auto rects = region.rects();
    // Leaving here for an empty region also keeps front() below from being called on an empty
    // list.
    if (region.isEmpty())
        return rects.empty() ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << "empty with rects";
    // The extent grows from the first rectangle and not from Rect{}, which would pull the origin
    // in: {5, 5, 8, 8} alone would come out as {0, 0, 8, 8}.
    Rect bounds = rects.front();
    for (size_t i = 0; i < rects.size(); ++i) {
        const Rect& r = rects[i];
        if (r.isEmpty())
            return ::testing::AssertionFailure() << "empty rect " << i;
        bounds = {std::min(bounds.x1, r.x1), std::min(bounds.y1, r.y1), std::max(bounds.x2, r.x2),
                  std::max(bounds.y2, r.y2)};
        if (i == 0)
            continue;
        const Rect& p = rects[i - 1];
        // An equal top edge means the same band. Within it a gap of at least one pixel is
        // demanded: {0, 0, 10, 5} followed by {10, 0, 20, 5} fails, because the two should be a
        // single rectangle.
        if (p.y1 == r.y1) {
            if (p.y2 != r.y2)
                return ::testing::AssertionFailure() << "band rows differ at " << i;
            if (p.x2 >= r.x1)
                return ::testing::AssertionFailure() << "rects overlap or touch at " << i;
        } else if (p.y2 > r.y1) {
            // Bands may touch but not overlap. A band listed out of order ends up here too: the
            // earlier rectangle is known not to be empty, so its bottom lies below a top that is
            // smaller than its own.
            return ::testing::AssertionFailure() << "bands overlap at " << i;
        }
    }
    // Touching bands must differ in their spans.
    size_t start = 0;
    std::vector<std::pair<size_t, size_t>> bands;
    // Runs one index past the end so that the last band is closed as well; the size test comes
    // first and keeps rects[i] from being read there. A square with a hole gives the index ranges
    // 0-1, 1-3 and 3-4.
    for (size_t i = 1; i <= rects.size(); ++i)
        if (i == rects.size() || rects[i].y1 != rects[start].y1) {
            bands.push_back({start, i});
            start = i;
        }
    for (size_t b = 1; b < bands.size(); ++b) {
        const auto [s0, e0] = bands[b - 1];
        const auto [s1, e1] = bands[b];
        // Bands with a gap between them, or with different numbers of rectangles, cannot be merged
        // and need no comparison.
        if (rects[s0].y2 != rects[s1].y1 || e0 - s0 != e1 - s1)
            continue;
        bool same = true;
        for (size_t k = 0; k < e0 - s0; ++k)
            same = same && rects[s0 + k].x1 == rects[s1 + k].x1 && rects[s0 + k].x2 == rects[s1 + k].x2;
        if (same)
            return ::testing::AssertionFailure() << "uncoalesced bands " << b;
    }
    if (!(bounds == region.bounds()))
        return ::testing::AssertionFailure() << "bounds are not the extent";
    return ::testing::AssertionSuccess();
}

// One generator feeds all draws, so the result depends on the seed and on the order of the calls.
// With the same standard library a failing round can be replayed from its number.
class RandomRegions {
public:
    explicit RandomRegions(uint32_t seed) : mRandom(seed) {}

    Rect rect()
    {
        // Non-empty rectangles stay within -4 to 40 on both axes, at most 44 x 44 pixels. On so
        // small a grid, edges meet and overlap often.
        std::uniform_int_distribution<int> pos(-4, 28);
        // Three of the 15 sizes leave nothing, so about 36 in 100 rectangles are empty: 1 - 0.8 *
        // 0.8.
        std::uniform_int_distribution<int> size(-2, 12); // some empty and inverted rectangles
        const int x = pos(mRandom), y = pos(mRandom);
        // Braced initialisers are evaluated from left to right, so the width is drawn before the
        // height with any compiler. As function arguments the order would be open.
        return {x, y, x + size(mRandom), y + size(mRandom)};
    }

    // Built from unions and subtractions, so that lists of many shapes occur.
    Region region()
    {
        Region r;
        // Zero steps are possible, which puts empty regions among the operands.
        const int steps = std::uniform_int_distribution<int>(0, 6)(mRandom);
        for (int i = 0; i < steps; ++i) {
            if (std::uniform_int_distribution<int>(0, 3)(mRandom) == 0)
                r.subtract(rect());
            else
                r.unite(rect());
        }
        return r;
    }

private:
    std::mt19937 mRandom;
};

} // namespace

TEST(RegionTest, AlgebraMatchesPixelSetsOnRandomRegions)
{
    RandomRegions random(1234);
    for (int round = 0; round < 3000; ++round) {
        const Region a = random.region();
        const Region b = random.region();
        const PixelSet pa = pixelsOf(a), pb = pixelsOf(b);
        // The operands are checked first, so that a fault in the in-place unite and subtract that
        // built them is not blamed on the three-operand forms below.
        ASSERT_TRUE(isBanded(a));
        PixelSet expected;

        Region u;
        Region::unite(u, a, b);
        // The assignment replaces the former contents; the two filters further down insert one by
        // one and therefore clear the set first.
        expected = pa;
        expected.insert(pb.begin(), pb.end());
        ASSERT_EQ(pixelsOf(u), expected) << "union, round " << round;
        ASSERT_TRUE(isBanded(u)) << "union, round " << round;

        Region in;
        Region::intersect(in, a, b);
        expected.clear();
        for (const auto& p : pa)
            if (pb.count(p))
                expected.insert(p);
        ASSERT_EQ(pixelsOf(in), expected) << "intersection, round " << round;
        ASSERT_TRUE(isBanded(in)) << "intersection, round " << round;

        Region d;
        Region::subtract(d, a, b);
        expected.clear();
        for (const auto& p : pa)
            if (!pb.count(p))
                expected.insert(p);
        ASSERT_EQ(pixelsOf(d), expected) << "subtraction, round " << round;
        ASSERT_TRUE(isBanded(d)) << "subtraction, round " << round;
    }
}

// Writing the result while an operand is still being read would spoil it. The separate result is
// the yardstick for the result standing on the left, on the right and in all three places.
TEST(RegionTest, ResultMayBeAnOperand)
{
    RandomRegions random(99);
    for (int round = 0; round < 500; ++round) {
        const Region a = random.region();
        const Region b = random.region();
        using Op = void (*)(Region&, const Region&, const Region&);
        // The casts choose the three-operand functions, since unite and subtract also take a
        // single rectangle, and give the list one element type.
        for (Op op : {Op(&Region::unite), Op(&Region::intersect), Op(&Region::subtract)}) {
            Region separate;
            op(separate, a, b);
            Region left = a;
            op(left, left, b);
            Region right = b;
            op(right, a, right);
            EXPECT_EQ(left, separate);
            EXPECT_EQ(right, separate);
            Region self = a;
            Region expectSelf;
            // The copy makes the second operand a distinct object of equal content, so the
            // expected value comes from a call without aliasing.
            op(expectSelf, a, Region(a));
            op(self, self, self);
            EXPECT_EQ(self, expectSelf);
        }
    }
}

TEST(RegionTest, EqualAreasGiveEqualLists)
{
    // The banded, coalesced list is canonical: the order of building does
    // not show.
    RandomRegions random(7);
    for (int round = 0; round < 500; ++round) {
        std::vector<Rect> pieces;
        for (int i = 0; i < 5; ++i)
            pieces.push_back(random.rect());
        // Just unions are used, because their order does not change the area; with subtractions
        // mixed in, the two directions could rightly differ.
        Region forwards, backwards;
        for (const Rect& r : pieces)
            forwards.unite(r);
        for (auto it = pieces.rbegin(); it != pieces.rend(); ++it)
            backwards.unite(*it);
        EXPECT_EQ(forwards, backwards);
    }
}

TEST(RegionTest, ClassifyRectMatchesPixelSets)
{
    RandomRegions random(55);
    for (int round = 0; round < 3000; ++round) {
        const Region region = random.region();
        const Rect r = random.rect();
        const PixelSet inside = pixelsOf(region);
        const PixelSet cells = pixelsOf(r);
        // An empty rectangle has no cells, so covered and cells.size() are both 0. Testing for 0
        // first makes that case Outside; in the other order it would count as Inside.
        size_t covered = 0;
        for (const auto& p : cells)
            covered += inside.count(p);
        const auto expected = covered == 0              ? Region::Classification::Outside
                              : covered == cells.size() ? Region::Classification::Inside
                                                        : Region::Classification::Partly;
        ASSERT_EQ(region.classifyRect(r), expected) << "round " << round;
    }
}

TEST(RegionTest, KnownShapes)
{
    Region r;
    // The two squares share the edge x = 10 but no pixel, and still have to come out as one
    // rectangle.
    Region::unite(r, Region({0, 0, 10, 10}), Region({10, 0, 20, 10}));
    EXPECT_TRUE(r.isSingleRect());
    EXPECT_EQ(r.bounds(), (Rect{0, 0, 20, 10}));

    // r still holds the former result, which has to be replaced: left in, it would make the bounds
    // 20 wide. This time the merge is between bands, not within one.
    Region::unite(r, Region({0, 0, 10, 10}), Region({0, 10, 10, 20}));
    EXPECT_TRUE(r.isSingleRect());
    EXPECT_EQ(r.bounds(), (Rect{0, 0, 10, 20}));

    Region hole;
    Region::subtract(hole, Region({0, 0, 10, 10}), Region({2, 2, 8, 8}));
    // Bands run from top to bottom and spans from left to right, so the middle band, rows 2 to 8,
    // contributes two rectangles.
    const std::vector<Rect> expected = {{0, 0, 10, 2}, {0, 2, 2, 8}, {8, 2, 10, 8}, {0, 8, 10, 10}};
    EXPECT_EQ(std::vector<Rect>(hole.rects().begin(), hole.rects().end()), expected);
    // Inside the bounds but wholly within the hole, so an answer taken from the bounds alone would
    // be wrong.
    EXPECT_EQ(hole.classifyRect({2, 2, 4, 4}), Region::Classification::Outside);
    EXPECT_EQ(hole.classifyRect({0, 0, 10, 10}), Region::Classification::Partly);
    EXPECT_EQ(hole.classifyRect({0, 0, 10, 2}), Region::Classification::Inside);

    Region touching;
    Region::intersect(touching, Region({0, 0, 10, 10}), Region({10, 0, 20, 10}));
    EXPECT_TRUE(touching.isEmpty());
    EXPECT_EQ(touching.bounds(), (Rect{}));
}

TEST(RegionTest, TranslateMovesEveryRectangleAndSaturates)
{
    Region empty;
    empty.translate(5, 5);
    EXPECT_TRUE(empty.isEmpty());

    Region hole;
    Region::subtract(hole, Region({0, 0, 10, 10}), Region({2, 2, 8, 8}));
    const PixelSet before = pixelsOf(hole);
    hole.translate(-3, 4);
    PixelSet expected;
    for (auto [x, y] : before)
        expected.insert({x - 3, y + 4});
    EXPECT_EQ(pixelsOf(hole), expected);
    EXPECT_EQ(hole.bounds(), (Rect{-3, 4, 7, 14}));

    // Pushed against the end of the coordinate range, what collapses goes.
    Region far({0, 0, 10, 10});
    // Both x edges saturate at INT32_MAX, the width becomes 0 and the rectangle has to be dropped.
    far.translate(INT32_MAX, 0);
    EXPECT_TRUE(far.isEmpty());
    Region::subtract(hole, Region({0, 0, 10, 10}), Region({2, 2, 8, 8}));
    // The row edges 0, 2, 8 and 10 become INT32_MAX - 5, INT32_MAX - 3, INT32_MAX and INT32_MAX.
    // The last band has no height left; isBanded would report it if it stayed in the list.
    hole.translate(0, INT32_MAX - 5);
    EXPECT_TRUE(isBanded(hole));
    EXPECT_EQ(hole.bounds(), (Rect{0, INT32_MAX - 5, 10, INT32_MAX}));
}

TEST(RegionTest, HugeAndInvertedRectangles)
{
    EXPECT_TRUE(Region({10, 10, 0, 20}).isEmpty());
    EXPECT_TRUE(Region({10, 10, 20, -20}).isEmpty());

    // Its width, 2^32 - 1, does not fit in an int32, so code that subtracts the edges would
    // overflow here.
    const Rect everything{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX};
    Region all(everything);
    // Leaves one rectangle above the pixel, one on either side of it and one below.
    all.subtract({0, 0, 1, 1});
    EXPECT_EQ(all.rectCount(), 4u);
    EXPECT_EQ(all.classifyRect(everything), Region::Classification::Partly);
    EXPECT_EQ(all.classifyRect({1, 1, 1000000, 1000000}), Region::Classification::Inside);
    EXPECT_FALSE(all.contains(0, 0));
    EXPECT_TRUE(all.contains(-1, 0));
    // Filling the hole makes the three bands equal in their spans, and they must merge back into
    // one.
    all.unite({0, 0, 1, 1});
    EXPECT_TRUE(all.isSingleRect());
    EXPECT_EQ(all.classifyRect(everything), Region::Classification::Inside);
}

TEST(RegionTest, AssignAndMoveFrom)
{
    Region hole;
    Region::subtract(hole, Region({0, 0, 10, 10}), Region({2, 2, 8, 8}));
    // Starts as a single rectangle, takes a list of four and then a single rectangle again, so
    // assign is tried in both directions with old contents to discard.
    Region copy({50, 50, 60, 60});
    Region::assign(copy, hole);
    EXPECT_EQ(copy, hole);

    Region single({1, 2, 3, 4});
    Region::assign(copy, single);
    EXPECT_TRUE(copy.isSingleRect());
    EXPECT_EQ(copy.bounds(), (Rect{1, 2, 3, 4}));

    Region target;
    Region::moveFrom(target, hole);
    // moveFrom promises an empty source, which is more than an ordinary move in C++ has to leave
    // behind.
    EXPECT_TRUE(hole.isEmpty());
    EXPECT_EQ(target.rectCount(), 4u);
}
