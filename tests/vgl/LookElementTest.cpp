/*
 * Tests LookElement and its background and text parts by drawing into a plain Picture and
 * comparing single pixels, and by feeding hand-built records to read. A Skin supplies the pictures
 * and fonts from records made in memory and opens the context whose caches the elements use. A
 * background gets its mode and picture id first, is then bound to the picture cache, drawn, and
 * released to the same cache; text gets its font and its binding in one call. The record tests
 * check which bytes read accepts, which defaults fill an older record, and that write gives back
 * the same bytes.
 */
#include "vgl/LookElement.h"

#include "VglTestSupport.h"

#include <gtest/gtest.h>

using vgl::BackgroundElement;
using vgl::LookElement;
using vgl::Rect;
using vgl::TextElement;
using vgltest::Bytes;
using vgltest::solidPicture;

namespace {

// Fonts 1 (cells of 6, 4 rows) and 2 (cells of 1); pictures 5 (a 10 x 4
// strip of two stacked 10 x 2 frames, coded by position) and 6 (20 x 8
// with left and right borders).
struct Skin {
    // Adds the records before the context is built and opened, so that nothing the context looks
    // up can be missing.
    Skin()
    {
        // A pixel holds its own position: the column from bit 8 upwards, the row in the low byte,
        // and alpha 255. Column 3 of row 1 is 0xff000301, so a drawn pixel tells where it was
        // copied from and differs from the 0 of an untouched target.
        auto coded = [](int w, int h) {
            std::vector<uint32_t> px;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    px.push_back(0xff000000u | uint32_t(x) << 8 | uint32_t(y));
            return px;
        };
        resources.add("PICTURE", 10, vgltest::makeTga(256 * 6, 4, 32, coded(256 * 6, 4)));
        resources.add("PICTURE", 11, vgltest::makeTga(256, 4, 24, std::vector<uint32_t>(256 * 4, 0xffffffff)));
        resources.add("PICTURE", 5, vgltest::makeTga(10, 4, 32, coded(10, 4)));
        resources.add("PICTURE", 6, vgltest::makeTga(20, 8, 32, coded(20, 8)));
        // The second argument is the id of the glyph picture added above: 10 has 256 cells of 6
        // pixels, 11 has 256 cells of 1 pixel.
        resources.add("FNT", 1, vgltest::fntRecord(0, 10, 0, 0));
        resources.add("FNT", 2, vgltest::fntRecord(0, 11, 0, 0));
        Bytes pm;
        pm.u32(3).u32(2);
        // After the picture id come a 4-byte 1, the transparent byte, the frame layout, the frame
        // count, the border flags and four border widths. Picture 5 has 2 frames and no borders.
        pm.u32(5).u32(1).u8(0).u32(1).u32(2).u32(0).u32(0).u32(0).u32(0).u32(0);
        // A frame count of 0 makes the whole 20 x 8 picture one frame. Border flag 2 turns on the
        // left and right borders, each 3 wide, which leaves 20 - 6 = 14 middle columns.
        pm.u32(6).u32(1).u8(0).u32(1).u32(0).u32(2).u32(0).u32(0).u32(3).u32(3);
        resources.add("PM", 1, pm.data);
        Bytes fm;
        fm.u32(3).u32(0);
        resources.add("FM", 1, fm.data);
        context = std::make_unique<vgl::ResourceContext>(resources);
        context->open(1, 1);
    }
    // Declared before the context that is built on it, so it is destroyed after the context.
    vgltest::FakeResources resources;
    std::unique_ptr<vgl::ResourceContext> context;
};

// Reads back the column coded by Skin. The mask keeps 8 bits, so this works for pictures up to 256
// wide; column 300 would come out as 44.
int sourceColumn(uint32_t p) { return int((p >> 8) & 0xff); }

} // namespace

TEST(LookElementTest, SolidBackgroundsFillOnlyTheRepaintedPart)
{
    BackgroundElement opaque;
    opaque.setMode(BackgroundElement::kSolid);
    opaque.setColour(0xffff0000);
    EXPECT_FALSE(opaque.isTransparent());
    auto t = solidPicture(20, 20, 0xff0000ff);
    // The last rectangle is the part to repaint, and its right and bottom edges are exclusive:
    // columns 5 to 9 turn red, while column 10 stays blue.
    opaque.draw(*t, {0, 0, 20, 20}, 0, {5, 5, 10, 10});
    EXPECT_EQ(t->pixel(5, 5), 0xffff0000u);
    EXPECT_EQ(t->pixel(4, 5), 0xff0000ffu);
    EXPECT_EQ(t->pixel(10, 9), 0xff0000ffu);

    BackgroundElement translucent;
    translucent.setMode(BackgroundElement::kSolid);
    // The setters return whether the value changed, so the same mode a second time gives false.
    EXPECT_FALSE(translucent.setMode(BackgroundElement::kSolid));
    EXPECT_TRUE(translucent.setColour(0x80ff0000));
    EXPECT_TRUE(translucent.isTransparent());
    // Pixel (0, 0) still has the blue of the target. Alpha 128 keeps 255 * 128 >> 8 = 127 of that
    // blue and adds 127 of red, giving 0x007f007f; the alpha byte ends as 0.
    translucent.draw(*t, {0, 0, 20, 20}, 0, {0, 0, 1, 1});
    EXPECT_EQ(t->pixel(0, 0), uint32_t((255 * 128) >> 8) << 16 | uint32_t((255 * 128) >> 8));

    EXPECT_TRUE(BackgroundElement().isTransparent());
}

TEST(LookElementTest, FrameBackgroundCopiesTheMatchingPart)
{
    Skin skin;
    BackgroundElement frame;
    frame.setMode(BackgroundElement::kFrame);
    frame.setPictureId(5);
    EXPECT_TRUE(frame.isTransparent()); // nothing bound yet
    ASSERT_TRUE(frame.bind(skin.context->pictureCache()));
    EXPECT_FALSE(frame.isTransparent());

    Rect rect{100, 100, 0, 0};
    // The corner stays and the size becomes that of one frame, 10 x 2, not of the whole 10 x 4
    // strip.
    frame.fitToPicture(rect);
    EXPECT_EQ(rect, (Rect{100, 100, 110, 102}));

    // Repainting a clip in the middle copies only that part of frame 1.
    auto t = solidPicture(40, 10, 0);
    frame.draw(*t, {10, 3, 20, 5}, 1, {13, 4, 15, 5});
    EXPECT_EQ(t->pixel(12, 4), 0u);
    EXPECT_EQ(t->pixel(13, 4), 0xff000000u | 3u << 8 | 3u); // column 3, row 2 + 1 of frame 1
    EXPECT_EQ(t->pixel(14, 4), 0xff000000u | 4u << 8 | 3u);
    EXPECT_EQ(t->pixel(15, 4), 0u);
    EXPECT_EQ(t->pixel(13, 3), 0u);
    frame.release(skin.context->pictureCache());
}

TEST(LookElementTest, NinePartBackgroundKeepsTheStretchableSize)
{
    Skin skin;
    BackgroundElement nine;
    nine.setMode(BackgroundElement::kNinePart);
    nine.setPictureId(6);
    nine.bind(skin.context->pictureCache());
    Rect rect{0, 0, 50, 50};
    // Without top and bottom borders the height cannot stretch and becomes the picture's 8; the
    // width keeps its 50.
    nine.fitToPicture(rect);
    EXPECT_EQ(rect, (Rect{0, 0, 50, 8})); // left and right borders only

    auto t = solidPicture(60, 10, 0);
    nine.draw(*t, rect, 0, rect);
    EXPECT_EQ(sourceColumn(t->pixel(0, 0)), 0);
    EXPECT_EQ(sourceColumn(t->pixel(3, 0)), 3);
    EXPECT_EQ(sourceColumn(t->pixel(17, 0)), 3);  // the middle (14 wide) starts again
    EXPECT_EQ(sourceColumn(t->pixel(49, 0)), 19); // the right border ends the rectangle
    EXPECT_EQ(t->pixel(50, 0), 0u);
    nine.release(skin.context->pictureCache());
}

TEST(LookElementTest, TextAlignment)
{
    Skin skin;
    vgl::FontCache* fonts = skin.context->fontCache();
    TextElement text;
    EXPECT_TRUE(text.setFont(1, fonts));
    EXPECT_FALSE(text.setFont(1, fonts)); // already bound
    EXPECT_TRUE(text.setText("abcde"));
    EXPECT_FALSE(text.setText("abcde"));

    struct Case {
        int hAlign, vAlign;
        int firstColumn, firstRow;
    };
    // Text 30 wide and 4 high in a 100 x 10 box at (0, 0).
    const Case cases[] = {{0, 0, 0, 0}, {1, 0, 35, 0}, {2, 0, 70, 0}, {1, 1, 35, 3}, {0, 2, 0, 6}, {7, 9, 0, 0}};
    for (const Case& c : cases) {
        text.setAlignment(c.hAlign, c.vAlign);
        auto t = solidPicture(110, 12, 0);
        text.draw(*t, {0, 0, 100, 10});
        int first = -1, top = -1;
        // Finds the leftmost painted pixel of the topmost painted row: the break leaves the inner
        // loop and the test on first ends the outer one.
        for (int y = 0; y < 12 && first < 0; ++y)
            for (int x = 0; x < 110; ++x)
                if (t->pixel(x, y) != 0) {
                    first = x;
                    top = y;
                    break;
                }
        EXPECT_EQ(first, c.firstColumn) << c.hAlign << "/" << c.vAlign;
        EXPECT_EQ(top, c.firstRow) << c.hAlign << "/" << c.vAlign;
    }

    // Text 101 wide centred in 100: (-1) / 2 truncates to 0.
    TextElement wide;
    wide.setFont(2, fonts);
    wide.setAlignment(TextElement::kCentre, 0);
    wide.setText(std::string(101, 'x'));
    auto t = solidPicture(110, 5, 0);
    wide.draw(*t, {0, 0, 100, 4});
    EXPECT_NE(t->pixel(0, 0), 0u);
    // The 101st character would land on column 100, just outside the box, and is cut off.
    EXPECT_EQ(t->pixel(100, 0), 0u);

    // Other text in place of the element's own; nothing without any text.
    TextElement empty;
    empty.setFont(1, fonts);
    t = solidPicture(20, 5, 0);
    empty.draw(*t, {0, 0, 20, 5});
    EXPECT_EQ(t->pixel(0, 0), 0u);
    empty.draw(*t, {0, 0, 20, 5}, std::string_view("a"));
    EXPECT_NE(t->pixel(0, 0), 0u);

    text.release(fonts);
    wide.release(fonts);
    empty.release(fonts);
}

TEST(LookElementTest, MarginsAndPreferredHeight)
{
    Skin skin;
    LookElement look;
    // Without a font the text counts as 8 pixels high, between default margins of 1 above and
    // below.
    EXPECT_EQ(look.preferredHeight(), 1 + 1 + 8);
    Bytes record;
    // The leading 2 is the record version. The background follows, then the text with its length 3
    // before the letters, then the margins in the order left, right, top, bottom.
    record.u32(2);
    record.u32(1).u32(1).u32(0xffb0b0b0).u32(1).u32(0);
    record.u32(1).u32(1).u32(1).u32(0).u32(0).u32(3).u8('a').u8('b').u8('c');
    record.u32(50).u32(60).u32(2).u32(3);
    vgltest::BytesReader in(record.data);
    ASSERT_TRUE(look.read(in));
    EXPECT_EQ(look.text(), "abc");
    EXPECT_EQ(look.marginRight(), 60);
    ASSERT_TRUE(look.bind(skin.context->pictureCache(), skin.context->fontCache()));
    EXPECT_EQ(look.preferredHeight(), 2 + 3 + 4);

    // 50 + 60 margins on 100 pixels leave no room: the background alone.
    auto t = solidPicture(100, 20, 0);
    look.draw(*t, {0, 0, 100, 20}, 0, {0, 0, 100, 20});
    for (int x = 0; x < 100; ++x)
        ASSERT_EQ(t->pixel(x, 5), 0xffb0b0b0u) << x;

    MemoryBinaryStream out;
    ASSERT_TRUE(out.open(1, 128, 128));
    ASSERT_TRUE(look.write(out));
    // Only the first tell() bytes were written, so the comparison stops there and not at the end
    // of the buffer.
    EXPECT_EQ(std::vector<uint8_t>(out.memory().data(), out.memory().data() + out.memory().tell()), record.data);
    look.release(skin.context->pictureCache(), skin.context->fontCache());
}

TEST(LookElementTest, RecordVersionsAndDamage)
{
    Bytes v1;
    // Version 1 ends after the text and has no margins, so they keep their default of 1. The
    // record is 4 + 20 + 24 = 48 bytes long, with the text length in bytes 44 to 47.
    v1.u32(1);
    v1.u32(1).u32(3).u32(0xffb0b0b0).u32(1).u32(6);
    v1.u32(1).u32(1).u32(0).u32(0).u32(0).u32(0);
    LookElement look;
    vgltest::BytesReader in(v1.data);
    ASSERT_TRUE(look.read(in));
    EXPECT_EQ(look.mode(), BackgroundElement::kNinePart);
    EXPECT_EQ(look.picture().id(), 6);
    EXPECT_EQ(look.marginLeft(), 1);
    EXPECT_EQ(look.marginBottom(), 1);

    Bytes v3 = v1;
    v3.data[0] = 3;
    vgltest::BytesReader in3(v3.data);
    EXPECT_FALSE(LookElement().read(in3));

    // Cuts the record at all lengths from 0 to 47; since the full 48 bytes were accepted above,
    // the missing end alone is the cause of the refusal.
    for (size_t cut = 0; cut < v1.data.size(); ++cut) {
        vgltest::BytesReader part(std::vector<uint8_t>(v1.data.begin(), v1.data.begin() + cut));
        EXPECT_FALSE(LookElement().read(part)) << cut;
    }
    // A text length beyond the data is refused without taking that memory.
    Bytes huge = v1;
    // Numbers are stored low byte first, so these two bytes make the length 0x7f0000ff, over two
    // billion.
    huge.data[v1.data.size() - 4] = 0xff;
    huge.data[v1.data.size() - 1] = 0x7f;
    vgltest::BytesReader hugeIn(huge.data);
    EXPECT_FALSE(LookElement().read(hugeIn));
    // The one length no text has is refused, not thrown at the caller.
    Bytes errorLength = v1;
    for (size_t i = v1.data.size() - 4; i < v1.data.size(); ++i)
        errorLength.data[i] = 0xff;
    errorLength.u8('a');
    vgltest::BytesReader errorIn(errorLength.data);
    EXPECT_FALSE(LookElement().read(errorIn));
}

TEST(LookElementTest, MarginsWiderThanAnyPictureAreRefused)
{
    // These are the largest int32_t, the value that turns negative as an int32_t, and the first
    // one past the limit. The other margins are 1, so the right margin alone causes the refusal.
    for (uint32_t margin : {0x7fffffffu, 0x80000000u, uint32_t(vgl::Picture::kMaxSide + 1)}) {
        Bytes record;
        record.u32(2);
        record.u32(1).u32(1).u32(0xffb0b0b0).u32(1).u32(0);
        record.u32(1).u32(1).u32(1).u32(0).u32(0).u32(0);
        record.u32(1).u32(margin).u32(1).u32(1);
        LookElement look;
        vgltest::BytesReader in(record.data);
        EXPECT_FALSE(look.read(in)) << margin;
    }
}
