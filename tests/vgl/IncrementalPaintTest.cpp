// Forms repaint only their dirty regions, one rectangle at a time with the
// clip set to it. That must give exactly the pixels of a whole repaint
// inside the region and leave everything outside alone.
#include "vgl/Font.h"
#include "vgl/Picture.h"
#include "vgl/Region.h"

#include "VglTestSupport.h"

#include <gtest/gtest.h>

#include <random>

using vgl::Picture;
using vgl::PictureClipScope;
using vgl::Rect;
using vgl::Region;

namespace {

constexpr int kPaintWidth = 64;
constexpr int kPaintHeight = 48;

// Holds the fixed inputs of the painting. The seeds are constant and paint() is const, so each
// call issues the same drawing. The font is given a plain pointer to the glyph picture, which the
// scene must keep alive beside it.
struct Scene {
    Scene()
    {
        std::mt19937 random(5);
        tile.resize(20, 16, true);
        for (int i = 0; i < 20 * 16; ++i) {
            // Alpha cycles through clear, opaque and random, so neighbouring pixels take different
            // blending paths.
            const uint32_t alpha = i % 3 == 0 ? 0 : i % 3 == 1 ? 255 : random() & 255;
            tile.pixels()[i] = alpha << 24 | (random() & 0xffffff);
        }
        tile.setTransparent(true);
        tile.setTopBottomBorders(true);
        tile.setLeftRightBorders(true);
        // The four borders differ so that swapped sides show; they leave 11 of 20 columns and 7 of
        // 16 rows for the middle.
        tile.setBorderTop(5);
        tile.setBorderBottom(4);
        tile.setBorderLeft(3);
        tile.setBorderRight(6);

        glyphs = vgltest::codedStrip(256 * 5, 7);
        for (int i = 0; i < 256 * 5 * 7; i += 4)
            glyphs->pixels()[i] &= 0x7fffffff; // some see-through glyph pixels
        glyphs->setTransparent(true);
        font.setPicture(glyphs.get());
    }

    // Everything a form draws: background, frames, nine-part pictures,
    // text, lines, translucent fills.
    void paint(Picture& p) const
    {
        // The opaque fill comes first, so the result inside a clip does not depend on what the
        // picture held before. Several later calls start or end outside the picture, which tests
        // its edges together with the clip.
        p.fillArea(0, 0, kPaintWidth, kPaintHeight, 0xff202428);
        p.drawNinePart({3, 2, 60, 40}, tile, 0);
        p.drawFrame(-5, 30, tile, 0);
        p.fillArea(10, 5, 30, 20, 0x80ff8040);
        p.drawLine(-100, 47, 200, -20, 0xc0ffffff);
        p.drawLine(5, 0, 9, 47, 0xff00ff00);
        p.drawHLine(0, 12, 64, 0x40000000);
        font.drawText(p, -3, 20, -2, 1, 70, 9, "Cutoff 1.2k", false);
        p.copyArea(40, 30, 30, 30, tile, -4, 2);
    }

    Picture tile;
    std::unique_ptr<Picture> glyphs;
    vgl::BitmapFontRenderer font;
};

std::unique_ptr<Picture> before()
{
    auto p = std::make_unique<Picture>();
    p->resize(kPaintWidth, kPaintHeight, true);
    // The product wraps at 32 bits and its upper 24 become the colour: pixel 1 is 0xff9e3779.
    // Varied pixels make a stray write outside the region visible.
    for (int i = 0; i < kPaintWidth * kPaintHeight; ++i)
        p->pixels()[i] = 0xff000000u | uint32_t(i * 2654435761u) >> 8;
    return p;
}

} // namespace

TEST(IncrementalPaintTest, RegionByRegionEqualsWhole)
{
    const Scene scene;
    auto whole = before();
    scene.paint(*whole);

    std::mt19937 random(17);
    auto coord = [&](int hi) { return std::uniform_int_distribution<int>(-8, hi + 8)(random); };
    for (int round = 0; round < 200; ++round) {
        Region dirty;
        for (int i = 0; i < 6; ++i) {
            // Corners may lie outside the picture or come in reverse order, so empty and inverted
            // rectangles are tried too.
            const Rect r{coord(kPaintWidth), coord(kPaintHeight), coord(kPaintWidth), coord(kPaintHeight)};
            // Rectangles 2 and 5 are cut out of what was united before them, leaving holes and
            // notches.
            if (i % 3 == 2)
                dirty.subtract(r);
            else
                dirty.unite(r);
        }
        auto pieces = before();
        const std::unique_ptr<Picture> untouched = before();
        // An empty region paints nothing, and the picture must then equal the untouched one.
        for (const Rect& r : dirty.rects()) {
            PictureClipScope scope(*pieces, r);
            scene.paint(*pieces);
        }
        EXPECT_FALSE(pieces->clipActive());
        for (int y = 0; y < kPaintHeight; ++y)
            for (int x = 0; x < kPaintWidth; ++x) {
                const uint32_t expected = dirty.contains(x, y) ? whole->pixel(x, y) : untouched->pixel(x, y);
                ASSERT_EQ(pieces->pixel(x, y), expected) << "round " << round << " at " << x << "," << y;
            }
    }
}
