#include "vgl/Font.h"

#include "VglTestSupport.h"

#include <gtest/gtest.h>

using vgl::BitmapFontRenderer;
using vgl::Font;
using vgl::Picture;
using vgltest::codedStrip;
using vgltest::solidPicture;

namespace {

// Fixed cells of 6 columns: 256 * 6 wide, no marker row.
std::unique_ptr<Picture> sixWideStrip(int height = 8)
{
    return codedStrip(256 * 6, height);
}

// A marker strip where glyph c is 1 + c % 5 columns wide.
std::unique_ptr<Picture> markerStrip(int glyphHeight)
{
    int width = 0;
    for (int c = 0; c < 256; ++c)
        width += 1 + c % 5;
    auto p = codedStrip(width, glyphHeight + 1);
    std::fill(p->row(0), p->row(0) + width, 0u);
    int x = 0;
    for (int c = 0; c < 256; ++c) {
        p->row(0)[x] = 0x01000000; // any non-zero value marks
        x += 1 + c % 5;
    }
    return p;
}

} // namespace

TEST(FontTest, StripLayouts)
{
    BitmapFontRenderer r;
    auto markers = codedStrip(1407, 10);
    std::fill(markers->row(0), markers->row(0) + 1407, 0u);
    for (int c = 0; c < 256; ++c)
        markers->row(0)[c * 5] = 0xffffffff;
    r.setPicture(markers.get());
    EXPECT_FALSE(r.fixedCells());
    EXPECT_EQ(r.height(), 9);
    EXPECT_EQ(r.glyphOffset(1), 5);
    EXPECT_EQ(r.glyphWidth(0), 5);
    EXPECT_EQ(r.glyphWidth(255), 1407 - 255 * 5);

    auto cells = codedStrip(1024, 10);
    r.setPicture(cells.get());
    EXPECT_TRUE(r.fixedCells());
    EXPECT_EQ(r.height(), 10);
    EXPECT_EQ(r.glyphWidth('A'), 4);
    EXPECT_EQ(r.glyphOffset('A'), 4 * 'A');

    // 255 markers are not a marker row.
    auto almost = markerStrip(5);
    almost->row(0)[0] = 0;
    r.setPicture(almost.get());
    EXPECT_TRUE(r.fixedCells());

    r.setPicture(nullptr);
    EXPECT_EQ(r.height(), 0);
    EXPECT_EQ(r.textWidth("abc"), 0);
}

TEST(FontTest, WidthsAndHitTest)
{
    auto strip = markerStrip(7);
    BitmapFontRenderer r;
    r.setPicture(strip.get());
    const int wA = 1 + 'A' % 5, wB = 1 + 'B' % 5;
    EXPECT_EQ(r.textWidth("AB"), wA + wB);
    EXPECT_EQ(r.textWidth("AB", 1), wA);
    EXPECT_EQ(r.textWidth("AB", 0), 0);
    EXPECT_EQ(r.textWidth(std::string_view("A\0B", 3)), wA);

    auto six = sixWideStrip();
    r.setPicture(six.get());
    const struct {
        int x;
        int expected;
    } cases[] = {{-5, 0}, {0, 0}, {2, 0}, {3, 0}, {4, 1}, {6, 1}, {9, 1}, {10, 2}, {17, 3}, {40, 3}};
    for (const auto& c : cases)
        EXPECT_EQ(r.hitTest("abc", c.x), c.expected) << "x = " << c.x;
    EXPECT_EQ(r.hitTest("", 10), 0);
}

TEST(FontTest, DrawTextCutsGlyphsAtTheBox)
{
    auto six = sixWideStrip(4);
    BitmapFontRenderer r;
    r.setPicture(six.get());
    auto sourceColumn = [](uint32_t p) { return int((p >> 8) & 0xff); };

    // dx = -3: the first glyph starts 3 columns into itself at the box edge.
    auto t = solidPicture(40, 10, 0);
    r.drawText(*t, 10, 2, -3, 0, 20, 4, "\x01\x02", false);
    EXPECT_EQ(t->pixel(9, 2), 0u);
    EXPECT_EQ(sourceColumn(t->pixel(10, 2)), 6 + 3);
    EXPECT_EQ(sourceColumn(t->pixel(13, 2)), 12);
    EXPECT_EQ(t->pixel(19, 2), 0u);

    // A narrow box cuts the last visible glyph and drops the rest.
    t = solidPicture(40, 10, 0);
    r.drawText(*t, 0, 0, 0, 0, 8, 4, "\x01\x02\x03", false);
    EXPECT_EQ(sourceColumn(t->pixel(7, 0)), 12 + 1);
    EXPECT_EQ(t->pixel(8, 0), 0u);

    // dy shifts the rows; the box height limits them.
    t = solidPicture(40, 10, 0);
    r.drawText(*t, 0, 0, 0, 2, 6, 10, "\x01", false);
    EXPECT_EQ(t->pixel(0, 1), 0u);
    EXPECT_EQ(t->pixel(0, 2) & 0xff, 0u);
    EXPECT_EQ(t->pixel(0, 3) & 0xff, 1u);
    EXPECT_EQ(t->pixel(0, 4), 0u); // a font of 4 rows shifted by 2 shows 2
    t = solidPicture(40, 10, 0);
    r.drawText(*t, 0, 0, 0, -1, 6, 2, "\x01", false);
    EXPECT_EQ(t->pixel(0, 0) & 0xff, 1u);
    EXPECT_EQ(t->pixel(0, 1) & 0xff, 2u);
    EXPECT_EQ(t->pixel(0, 2), 0u);

    // With repeat one character fills the box.
    t = solidPicture(40, 10, 0);
    r.drawText(*t, 1, 0, 0, 0, 37, 4, "\x01", true);
    for (int x = 1; x < 38; ++x)
        EXPECT_EQ(sourceColumn(t->pixel(x, 0)), 6 + (x - 1) % 6) << x;
    EXPECT_EQ(t->pixel(38, 0), 0u);
    // Repeat over a far-scrolled box and over a text of no width ends.
    r.drawText(*t, 0, 0, -1000000000, 0, 40, 4, "\x01\x02", true);
    EXPECT_EQ(sourceColumn(t->pixel(0, 0)), 6 + 1000000000 % 12 % 6);
    r.drawText(*t, 0, 0, 0, 0, 40, 4, "", true);
}

TEST(FontTest, BoxesLeftOfOrAboveTheTargetStayInside)
{
    auto six = sixWideStrip(4);
    BitmapFontRenderer r;
    r.setPicture(six.get());
    // The clip is off and the box starts outside the target: the text is
    // cut as if drawn unclipped, nothing is written outside.
    auto t = solidPicture(10, 3, 0);
    r.drawText(*t, -4, -2, 0, 0, 100, 100, "\x01\x02\x03", false);
    EXPECT_EQ((t->pixel(0, 0) >> 8) & 0xff, 6u + 4);
    EXPECT_EQ(t->pixel(0, 0) & 0xff, 2u);
    EXPECT_EQ(t->pixel(0, 2), 0u); // glyph rows end at the font's height
    EXPECT_FALSE(t->clipActive());
}

TEST(FontTest, FontReadsItsRecordAndDrawsThroughItsPictures)
{
    vgltest::FakeResources resources;
    auto strip = sixWideStrip(5);
    std::vector<uint32_t> top(strip->pixels(), strip->pixels() + size_t(strip->width()) * 5);
    resources.add("PICTURE", 20, vgltest::makeTga(strip->width(), 5, 32, top, true));
    resources.add("PICTURE", 21, vgltest::makeTga(2, 3, 32, std::vector<uint32_t>(6, 0xff00ff00), true));

    vgl::PictureCache pictures(resources);
    Font font;
    vgltest::BytesReader in(vgltest::fntRecord(0, 20, 0, 0, 0xff0000ff, 0xffff0000));
    ASSERT_TRUE(font.read(in));
    EXPECT_EQ(font.highlightColour(), 0xff0000ffu);
    EXPECT_TRUE(font.realize(&pictures));
    ASSERT_NE(font.renderer(), nullptr);
    EXPECT_EQ(font.height(), 5);
    EXPECT_EQ(font.textWidth("ab"), 12);
    EXPECT_EQ(pictures.entry(20)->refCount, 1);

    // Highlighted without a second strip: the colour behind the glyphs.
    auto t = solidPicture(20, 8, 0);
    font.drawHighlighted(*t, 0, 0, 0, 0, 20, 8, "\x01", false);
    EXPECT_EQ(t->pixel(3, 0), 0xff000000u | 9u << 8);
    EXPECT_EQ(t->pixel(10, 0), 0xff0000ffu);

    // Scrolled highlighted text keeps its colour inside the box as well.
    auto u = solidPicture(30, 12, 0);
    font.drawHighlighted(*u, 2, 2, 5, 1, 10, 6, "");
    EXPECT_EQ(u->pixel(6, 3), 0u);
    EXPECT_EQ(u->pixel(7, 3), 0xff0000ffu);
    EXPECT_EQ(u->pixel(11, 7), 0xff0000ffu);
    EXPECT_EQ(u->pixel(12, 3), 0u);
    EXPECT_EQ(u->pixel(7, 8), 0u);

    // The caret without a picture is a line of the font's height.
    font.drawCaret(*t, 15, 1);
    EXPECT_EQ(t->pixel(15, 1), 0xffff0000u);
    EXPECT_EQ(t->pixel(15, 5), 0xffff0000u);
    EXPECT_EQ(t->pixel(15, 6), 0xff0000ffu);

    font.setCaretPicture(21);
    EXPECT_EQ(pictures.entry(21)->refCount, 1);
    font.drawCaret(*t, 0, 0);
    EXPECT_EQ(t->pixel(1, 2), 0xff00ff00u);

    font.unrealize();
    EXPECT_EQ(pictures.entry(20)->refCount, 0);
    EXPECT_EQ(pictures.entry(20)->object(), nullptr);
    EXPECT_EQ(font.textWidth("ab"), 0);

    // A named caret without a cache cannot be realised.
    EXPECT_FALSE(font.realize(nullptr));
    // A font of another kind binds nothing and measures nothing.
    font.setKind(3);
    EXPECT_TRUE(font.realize(&pictures));
    EXPECT_EQ(font.height(), 0);
}

TEST(FontTest, DamagedRecordsAreRefused)
{
    const std::vector<uint8_t> good = vgltest::fntRecord(0, 1, 0, 0);
    for (size_t length = 0; length < good.size(); ++length) {
        vgltest::BytesReader in(std::vector<uint8_t>(good.begin(), good.begin() + length));
        Font font;
        EXPECT_FALSE(font.read(in)) << length << " bytes";
        EXPECT_EQ(font.lastResult(), vgl::FontResult::Truncated) << length << " bytes";
    }
    vgltest::BytesReader in(good);
    Font font;
    EXPECT_TRUE(font.read(in));
    EXPECT_EQ(font.lastResult(), vgl::FontResult::Ok);
}
