/*
 * Tests Picture at the level of pixels: fills, lines, copies, frames and nine-part drawing, the
 * origin and clip they obey, and loading from TGA data. Drawing calls take coordinates relative to
 * the origin, while pixel(), row() and pixels() address the buffer directly, so results can be
 * checked whatever the origin is. Expected values come from fixed numbers, from sources whose
 * pixels encode their position, or from a model that works out each pixel by itself. The remaining
 * tests cover refused sizes, damaged files and the attribute record, which must come back
 * unchanged after a write and a read.
 */
#include "vgl/Picture.h"

#include "VglTestSupport.h"

#include <gtest/gtest.h>

#include <random>

using vgl::Picture;
using vgl::PictureClipScope;
using vgl::Rect;
using vgltest::makeTga;
using vgltest::randomPixel;
using vgltest::ruleOne;
using vgltest::ruleTwo;
using vgltest::solidPicture;
namespace pixels = vgl::pixels;

namespace {

// Lists the pixels that are not 0, row by row and left to right. Expected lists must use that
// order too, and the direction in which a line was drawn does not show in it.
std::vector<std::pair<int, int>> plotted(const Picture& p)
{
    std::vector<std::pair<int, int>> out;
    for (int y = 0; y < p.height(); ++y)
        for (int x = 0; x < p.width(); ++x)
            if (p.pixel(x, y) != 0)
                out.push_back({x, y});
    return out;
}

} // namespace

TEST(PictureTest, BlendRulesOnKnownPixels)
{
    auto p = solidPicture(4, 1, 0xffffffff);
    // Alpha 0 leaves the pixel as it was, and alpha 255 in the next call replaces it.
    p->fillArea(0, 0, 1, 1, 0x00123456);
    p->fillArea(1, 0, 1, 1, 0xff123456);
    // Half-transparent black keeps 255 * 128 >> 8 = 127 of each white channel, so the result is
    // 0x007f7f7f with an alpha byte of 0.
    p->fillArea(2, 0, 1, 1, 0x80000000);
    EXPECT_EQ(p->pixel(0, 0), 0xffffffffu);
    EXPECT_EQ(p->pixel(1, 0), 0xff123456u);
    const uint32_t half = (255 * 128) >> 8;
    EXPECT_EQ(p->pixel(2, 0), half << 16 | half << 8 | half);

    auto src = solidPicture(1, 1, 0x80ffffff);
    auto dst = solidPicture(1, 1, 0xffffffff);
    src->setTransparent(true);
    dst->copyArea(0, 0, 1, 1, *src, 0, 0);
    // Both sides are cut down to 127 before they are added, so white on white gives 254, or 0xfe,
    // and not 255.
    EXPECT_EQ(dst->pixel(0, 0), 0x00fefefeu);
    src->setTransparent(false);
    // Without the transparent flag the source pixel is copied as it is, alpha included.
    dst->copyArea(0, 0, 1, 1, *src, 0, 0);
    EXPECT_EQ(dst->pixel(0, 0), 0x80ffffffu);
}

TEST(PictureTest, ClipFollowsTheOriginAndStaysInTheBuffer)
{
    Picture p;
    ASSERT_TRUE(p.resize(100, 50, true));
    p.setOrigin({10, 10});
    p.setClip({-20, -20, 200, 200});
    // Relative to the origin the buffer ends at 100 - 10 = 90 and 50 - 10 = 40. The near corner is
    // cut at 0, although the buffer itself begins at -10.
    EXPECT_EQ(p.clip(), (Rect{0, 0, 90, 40}));

    // Moving the origin keeps the clip on the same buffer pixels.
    p.setClip({5, 5, 15, 15});
    p.setOrigin({20, 20});
    // The clip ended at buffer column 15 + 10 = 25, which is 25 - 20 = 5 from the new origin. Its
    // near edge would now be -5 and is given as 0.
    EXPECT_EQ(p.clip(), (Rect{0, 0, 5, 5}));

    p.setClip({200, 200, 300, 300});
    // A clip that misses the buffer is empty but still on, so nothing may be drawn; this must not
    // be confused with having no clip.
    EXPECT_TRUE(p.clipActive());
    EXPECT_EQ(p.clip(), (Rect{}));

    p.resetClip();
    EXPECT_FALSE(p.clipActive());
    // With the clip off, clip() gives the full size and takes no account of the origin, which is
    // still (20, 20).
    EXPECT_EQ(p.clip(), (Rect{0, 0, 100, 50}));

    Rect r{-5, -5, 10, 10};
    // Both start at 1 to show that clipRect sets them and does not add to them. Each becomes the
    // old edge minus the new one: -5 - 0 = -5.
    int dx = 1, dy = 1;
    p.setOrigin({0, 0});
    p.setClip({0, 0, 100, 50});
    ASSERT_TRUE(p.clipRect(r, &dx, &dy));
    EXPECT_EQ(r, (Rect{0, 0, 10, 10}));
    EXPECT_EQ(dx, -5);
    EXPECT_EQ(dy, -5);
}

TEST(PictureTest, ClipScopeRestoresOriginAndClip)
{
    Picture p;
    p.resize(40, 40, true);
    {
        PictureClipScope scope(p, {5, 5, 10, 10});
        EXPECT_TRUE(p.clipActive());
        EXPECT_EQ(p.clip(), (Rect{5, 5, 10, 10}));
        {
            PictureClipScope inner(p, {8, 0, 20, 20});
            // A nested scope can only narrow the clip: {8, 0, 20, 20} and {5, 5, 10, 10} share {8,
            // 5, 10, 10}.
            EXPECT_EQ(p.clip(), (Rect{8, 5, 10, 10}));
            // Changed inside the scope on purpose: leaving the scope must bring back the origin as
            // well as the clip.
            p.setOrigin({3, 3});
        }
        EXPECT_EQ(p.origin(), (vgl::Point{0, 0}));
        EXPECT_EQ(p.clip(), (Rect{5, 5, 10, 10}));
    }
    EXPECT_FALSE(p.clipActive());
}

TEST(PictureTest, LinesPlotTheTruncatedSteps)
{
    struct Case {
        int x1, y1, x2, y2;
        std::vector<std::pair<int, int>> expected;
    };
    // The longer axis moves one pixel a step and the other is truncated. From (0, 0) to (3, 1) the
    // row is 0, 1/3, 2/3 and 1, so it stays 0 until the last step.
    const Case cases[] = {
        {0, 0, 3, 1, {{0, 0}, {1, 0}, {2, 0}, {3, 1}}},
        {0, 0, 1, 3, {{0, 0}, {0, 1}, {0, 2}, {1, 3}}},
        {2, 2, 2, 2, {{2, 2}}},
        {3, 0, 0, 0, {{0, 0}, {1, 0}, {2, 0}, {3, 0}}},
    };
    for (const Case& c : cases) {
        auto p = solidPicture(6, 6, 0);
        p->drawLine(c.x1, c.y1, c.x2, c.y2, 0xffffffff);
        EXPECT_EQ(plotted(*p), c.expected) << c.x1 << "," << c.y1 << " to " << c.x2 << "," << c.y2;
    }
}

TEST(PictureTest, DrawingNeverLeavesTheBuffer)
{
    // Clip off, origin moved, arguments far outside: under the address
    // sanitizer any stray write shows.
    auto p = solidPicture(20, 10, 0);
    p->setOrigin({-5, 3});
    // With the origin at (-5, 3) this covers buffer columns -105 to 894 and rows -97 to 902, so
    // after cutting it must fill the whole picture.
    p->fillArea(-100, -100, 1000, 1000, 0xff010203);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 20; ++x)
            ASSERT_EQ(p->pixel(x, y), 0xff010203u);
    // The start plus the width is about 4.29 billion and does not fit in an int32_t; a sum that
    // wrapped round would give a false right edge.
    p->fillArea(INT32_MAX - 1, 0, INT32_MAX, 5, 0xffffffff);
    // Negative sizes count as empty.
    p->fillArea(0, 0, -5, -5, 0xffffffff);
    p->drawHLine(INT32_MIN, 0, INT32_MAX, 0xffffffff);
    p->drawVLine(3, -1000, 5000, 0xff00ff00);
    p->drawLine(-1000000, -7, 1000000, 9, 0xff0000ff);
    // The two ends are 4294967295 apart on each axis, which also overflows an int32_t.
    p->drawLine(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, 0xff0000ff);

    auto source = solidPicture(4, 4, 0xff00ff00);
    p->copyArea(-3, -3, 100, 100, *source, -10, -10);
    p->copyArea(0, 0, INT32_MAX, INT32_MAX, *source, 2, 2);
    p->copyArea(0, 0, 5, 5, *source, 100, 100);
    // The frame index lies past the end as well, on top of a start outside the buffer.
    p->drawFrame(-2, -2, *source, 7);
}

TEST(PictureTest, CopyAreaCutsToTheSourceAndTheClip)
{
    auto source = solidPicture(4, 4, 0xff00ff00);
    auto p = solidPicture(10, 10, 0);
    // Source pixel (0, 0) lies 2 to the right of and below the requested start, so it lands at 1 +
    // 2 = 3, and the 4 available pixels end before 7.
    p->copyArea(1, 1, 8, 8, *source, -2, -2);
    // Only the 4 x 4 the source has lands, shifted by where it starts.
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x)
            EXPECT_EQ(p->pixel(x, y), (x >= 3 && x < 7 && y >= 3 && y < 7) ? 0xff00ff00u : 0u) << x << "," << y;

    auto q = solidPicture(10, 10, 0);
    q->setClip({4, 0, 10, 10});
    // The copy covers columns 2 to 5 and the clip begins at 4, which leaves columns 4 and 5.
    q->copyArea(2, 2, 4, 4, *source, 0, 0);
    EXPECT_EQ(q->pixel(3, 3), 0u);
    EXPECT_EQ(q->pixel(4, 3), 0xff00ff00u);
    EXPECT_EQ(q->pixel(6, 3), 0u);
}

TEST(PictureTest, ClippedOperationsMatchAPerPixelModel)
{
    // Random fills and copies under random clips and origins against a
    // model that tests every pixel on its own.
    std::mt19937 random(11);
    auto rnd = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    auto source = std::make_unique<Picture>();
    source->resize(7, 5, true);
    for (int i = 0; i < 35; ++i)
        source->pixels()[i] = randomPixel(random);
    for (int round = 0; round < 400; ++round) {
        auto p = solidPicture(16, 12, 0xff808080);
        std::vector<uint32_t> model(p->pixels(), p->pixels() + 16 * 12);
        const vgl::Point origin{rnd(-4, 4), rnd(-4, 4)};
        p->setOrigin(origin);
        // The whole buffer as seen from the origin. It is worked out here because clip() ignores
        // the origin while no clip is set.
        Rect allowed{-origin.x, -origin.y, 16 - origin.x, 12 - origin.y};
        if (rnd(0, 1)) {
            // The far edge may fall before the near one, so empty clips turn up among the rounds
            // too.
            const Rect clip{rnd(-5, 15), rnd(-5, 12), rnd(-5, 20), rnd(-5, 15)};
            p->setClip(clip);
            // The model takes the clip from the picture, so this test checks that drawing obeys
            // clip(), not that clip() itself is right; the origin and clip test covers that.
            allowed = p->clip();
        }
        source->setTransparent(rnd(0, 1));
        source->setOrigin({rnd(-2, 2), rnd(-2, 2)});
        const int x = rnd(-6, 18), y = rnd(-6, 14), w = rnd(0, 12), h = rnd(0, 12);
        const int sx = rnd(-4, 8), sy = rnd(-4, 6);
        const uint32_t colour = randomPixel(random);
        const bool fill = rnd(0, 1);
        if (fill)
            p->fillArea(x, y, w, h, colour);
        else
            p->copyArea(x, y, w, h, *source, sx, sy);
        for (int dy = 0; dy < h; ++dy)
            for (int dx = 0; dx < w; ++dx) {
                const int tx = x + dx, ty = y + dy;
                if (!allowed.containsPoint(tx, ty))
                    continue;
                // The origin is added to get from drawing coordinates to the buffer, whose rows
                // are 16 pixels long.
                uint32_t& d = model[size_t(ty + origin.y) * 16 + tx + origin.x];
                if (fill) {
                    d = ruleOne(d, colour);
                    continue;
                }
                // The source's own origin shifts the place read from, just as the target's shifts
                // the place written to. Points outside the 7 x 5 source leave the target alone.
                const int bx = sx + dx + source->origin().x, by = sy + dy + source->origin().y;
                if (bx < 0 || by < 0 || bx >= 7 || by >= 5)
                    continue;
                const uint32_t s = source->pixel(bx, by);
                d = source->transparent() ? ruleTwo(d, s) : s;
            }
        ASSERT_EQ(std::vector<uint32_t>(p->pixels(), p->pixels() + 16 * 12), model) << "round " << round;
    }
}

TEST(PictureTest, FramesOfAStrip)
{
    // Four stacked 3 x 2 frames, frame i filled with colour i + 1.
    Picture strip;
    strip.resize(3, 8, true);
    // A frame has 3 * 2 = 6 pixels, so pixel 9, in row 3, gets 9 / 6 + 1 = 2, the colour of frame
    // 1.
    for (int i = 0; i < 24; ++i)
        strip.pixels()[i] = 0xff000000u | uint32_t(i / 6 + 1);
    strip.setFrameCount(4);
    EXPECT_EQ(strip.frameHeight(), 2);
    EXPECT_EQ(strip.frameWidth(), 3);

    auto p = solidPicture(5, 5, 0);
    p->drawFrame(1, 1, strip, 9); // clamped to the last frame
    EXPECT_EQ(p->pixel(1, 1), 0xff000004u);
    EXPECT_EQ(p->pixel(3, 2), 0xff000004u);
    EXPECT_EQ(p->pixel(1, 3), 0u);

    // The part is measured inside the frame. Its row 1 in frame 1 is strip row 2 + 1 = 3, with
    // colour 2; counted from the top of the strip, row 1 would give colour 1.
    const Rect part{1, 1, 2, 2};
    p->drawFrame(0, 0, strip, 1, &part);
    EXPECT_EQ(p->pixel(0, 0), 0xff000002u);

    // A count of 0 makes the whole strip one frame, so row 7 of the copy shows the last colour.
    strip.setFrameCount(0);
    auto whole = solidPicture(3, 8, 0);
    whole->drawFrame(0, 0, strip, 0);
    EXPECT_EQ(whole->pixel(0, 7), 0xff000004u);

    strip.setFramesSideBySide(true);
    // Side by side, the count divides the width instead: 3 / 3 = 1, with the full height of 8.
    strip.setFrameCount(3);
    EXPECT_EQ(strip.frameWidth(), 1);
    EXPECT_EQ(strip.frameHeight(), 8);
}

TEST(PictureTest, NinePartTilesEdgesAndMiddle)
{
    // A 20 x 20 frame with borders of 4: every source pixel encodes its own
    // position, so each destination pixel tells where it was copied from.
    Picture frame;
    frame.resize(20, 20, true);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x)
            frame.row(y)[x] = 0xff000000u | uint32_t(x) << 8 | uint32_t(y);
    frame.setTopBottomBorders(true);
    frame.setLeftRightBorders(true);
    // The four setters have the same signature, so one list of member pointers can hold them all.
    for (auto set : {&Picture::setBorderTop, &Picture::setBorderBottom, &Picture::setBorderLeft,
                     &Picture::setBorderRight})
        (frame.*set)(4);

    // Gives the source column or row for place d in a target of the given extent. For 50, place 16
    // is 4 + 12 % 12 = 4, where the second tile begins, and place 49 is 16 + 49 - 46 = 19, the
    // last source column.
    auto sourceOf = [](int d, int extent) {
        // 4 border, then middle tiles of 12, then 4 border from source 16.
        if (d < 4)
            return d;
        if (d >= extent - 4)
            return 16 + d - (extent - 4);
        return 4 + (d - 4) % 12;
    };
    auto p = solidPicture(60, 40, 0);
    // The target is 50 x 30. Its middle is 42 wide, three tiles of 12 and one cut to 6, so a
    // partial last tile is tested too.
    p->drawNinePart({5, 5, 55, 35}, frame, 0);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 60; ++x) {
            const bool inside = x >= 5 && x < 55 && y >= 5 && y < 35;
            const uint32_t expected =
                inside ? 0xff000000u | uint32_t(sourceOf(x - 5, 50)) << 8 | uint32_t(sourceOf(y - 5, 30)) : 0u;
            ASSERT_EQ(p->pixel(x, y), expected) << x << "," << y;
        }

    // Only the clip's part is drawn, and a huge destination costs only it.
    auto q = solidPicture(30, 30, 0);
    const Rect clip{10, 10, 12, 12};
    q->drawNinePart({-1000000000, -1000000000, 1000000000, 1000000000}, frame, 0, &clip);
    EXPECT_EQ(q->pixel(9, 10), 0u);
    EXPECT_NE(q->pixel(10, 10), 0u);
    EXPECT_EQ(q->pixel(12, 11), 0u);
    // The clip passed to the call applies to that call alone and leaves none set on the picture.
    EXPECT_FALSE(q->clipActive());
}

TEST(PictureTest, TgaDepthsAndRowOrder)
{
    const std::vector<uint32_t> argb = {0xff102030, 0x80405060, 0x00000000, 0xffa0b0c0};
    struct Case {
        int depth;
        bool topDown;
        std::vector<uint32_t> expected;
        bool transparent;
    };
    // Both row orders must load as the same picture. At 24 bits there is no alpha to read, so it
    // becomes 255 and the picture counts as opaque.
    const Case cases[] = {
        {32, false, argb, true},
        {32, true, argb, true},
        {24, false, {0xff102030, 0xff405060, 0xff000000, 0xffa0b0c0}, false},
    };
    for (const Case& c : cases) {
        vgltest::BytesReader in(makeTga(2, 2, c.depth, argb, c.topDown));
        Picture p;
        ASSERT_EQ(p.readTga(in, true), vgl::TgaResult::Ok);
        ASSERT_EQ(p.width(), 2);
        EXPECT_EQ(std::vector<uint32_t>(p.pixels(), p.pixels() + 4), c.expected) << c.depth;
        EXPECT_EQ(p.transparent(), c.transparent);
    }

    vgltest::BytesReader in16(makeTga(2, 1, 16, {0x7fff, 0x0000}, true));
    Picture p;
    ASSERT_TRUE(p.loadTga(in16, true));
    // Five bits a channel are shifted up by 3 without filling the low bits: 31 << 3 = 248, or
    // 0xf8. Alpha is 255 although the top bit of 0x7fff is clear, while the value 0 becomes fully
    // transparent.
    EXPECT_EQ(p.pixel(0, 0), 0xfff8f8f8u);
    EXPECT_EQ(p.pixel(1, 0), 0u);
    EXPECT_TRUE(p.transparent());

    // An image ID field is skipped rather than read as pixels.
    vgltest::BytesReader withId(makeTga(1, 1, 24, {0xff112233}, false, 5));
    ASSERT_TRUE(p.loadTga(withId, false));
    EXPECT_EQ(p.pixel(0, 0), 0xff112233u);
}

TEST(PictureTest, DamagedTgaIsRefused)
{
    const std::vector<uint8_t> good = makeTga(3, 2, 32, std::vector<uint32_t>(6, 0xffffffff));
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        vgl::TgaResult expected;
    };
    // Changes one byte in a copy of the good file, so a case has no other fault that could explain
    // its result.
    auto patched = [&](size_t at, uint8_t value) {
        auto b = good;
        b[at] = value;
        return b;
    };
    const Case cases[] = {
        {"empty", {}, vgl::TgaResult::Truncated},
        {"short header", std::vector<uint8_t>(good.begin(), good.begin() + 10), vgl::TgaResult::Truncated},
        {"short pixels", std::vector<uint8_t>(good.begin(), good.end() - 1), vgl::TgaResult::Truncated},
        {"run-length type", patched(2, 10), vgl::TgaResult::UnsupportedType},
        {"colour-mapped type", patched(2, 1), vgl::TgaResult::UnsupportedType},
        {"8-bit depth", patched(16, 8), vgl::TgaResult::UnsupportedDepth},
        {"huge width", patched(13, 0xff), vgl::TgaResult::BadSize},
        {"ID field past the end", patched(0, 200), vgl::TgaResult::Truncated},
        {"colour map past the end", [&] { auto b = patched(1, 1); b[5] = 0xff; b[6] = 0xff; b[7] = 32; return b; }(),
         vgl::TgaResult::Truncated},
    };
    for (const Case& c : cases) {
        vgltest::BytesReader in(c.bytes);
        Picture p;
        EXPECT_EQ(p.readTga(in, true), c.expected) << c.what;
        EXPECT_STRNE(vgl::tgaResultText(c.expected), "");
    }
}

TEST(PictureTest, ResizeRefusesNegativeAndHugeSizesAndKeepsThePicture)
{
    Picture p;
    ASSERT_TRUE(p.resize(8, 4, true));
    // A marker that shows below whether a refused resize touched the pixels.
    p.pixels()[0] = 0x12345678;
    EXPECT_FALSE(p.resize(-1, 4, true));
    EXPECT_FALSE(p.resize(4, Picture::kMaxSide + 1, true));
    EXPECT_FALSE(p.resize(INT32_MAX, INT32_MAX, false));
    EXPECT_EQ(p.width(), 8);
    EXPECT_EQ(p.pixels()[0], 0x12345678u);

    // A smaller size keeps the block unless forced.
    const uint32_t* block = p.pixels();
    ASSERT_TRUE(p.resize(2, 2, false));
    // The address may be compared because nothing was reallocated; pointers taken from pixels()
    // cannot be relied on after a forced resize.
    EXPECT_EQ(p.pixels(), block);
    EXPECT_TRUE(p.resize(0, 0, true));
    EXPECT_EQ(p.width(), 0);
}

TEST(PictureTest, AttributeRecordRoundTrips)
{
    vgl::PictureAttributes a;
    a.setTransparent(true);
    a.setFramesSideBySide(true);
    a.setFrameCount(64);
    a.setLeftRightBorders(true);
    a.setBorderLeft(3);
    a.setBorderRight(5);
    a.setBorderTop(7);

    MemoryBinaryStream out;
    ASSERT_TRUE(out.open(1, 64, 64));
    a.write(out);
    ASSERT_EQ(out.memory().tell(), vgl::PictureAttributes::kRecordBytes);
    const uint8_t* d = out.memory().data();
    // The record has no padding: a 4-byte 1, one byte for transparency, then 4-byte fields from
    // offset 5. The layout is at 5, the frame count at 9 and the border flags at 13, low byte
    // first.
    EXPECT_EQ(d[0], 1);
    EXPECT_EQ(d[4], 1);
    EXPECT_EQ(d[5], 2);
    EXPECT_EQ(d[13], 2);

    vgltest::BytesReader in(std::vector<uint8_t>(d, d + vgl::PictureAttributes::kRecordBytes));
    vgl::PictureAttributes b;
    b.read(in);
    EXPECT_TRUE(b.transparent());
    EXPECT_EQ(b.frameLayout(), 2);
    EXPECT_EQ(b.frameCount(), 64u);
    EXPECT_EQ(b.borderFlags(), 2);
    EXPECT_EQ(b.borderLeft(), 3);
    EXPECT_EQ(b.borderRight(), 5);
    EXPECT_EQ(b.borderTop(), 7);

    b.setTopBottomBorders(true);
    b.setLeftRightBorders(false);
    // Flag 1 stands for top and bottom, 2 for left and right. Setting the first gives 3, and
    // clearing the second must leave 1 and not 0.
    EXPECT_EQ(b.borderFlags(), 1);
}
