/*
 * Checks the level meter, scope, shade area and label by painting them into small pictures and
 * reading single pixels back, and by feeding them records built by hand. The painting scope tests
 * set the rectangle, add the control to a form and bind it before they paint, while the record
 * tests use bare controls. Those records begin with controlRecord, then carry the kind's own
 * version number and fields, and a version the kind does not know must make read() fail.
 */
#include "vgl/Label.h"

#include "ControlTestSupport.h"
#include "VglTestSupport.h"

#include "vgl/Form.h"
#include "vgl/ResourceCache.h"

#include <gtest/gtest.h>

#include <memory>

using vgl::LevelMonitor;
using vgl::Rect;
using vgl::Region;
using vgl::Scope;
using vgl::ShadeArea;
using vgltest::Bytes;
using vgltest::BytesReader;

namespace {

// Picture 46: a stacked meter strip of 40 frames of 4 x 1, frame f coloured
// 0xff000000 | f.
struct Meters : vgltest::StripForm {
    // With the frame number as its colour, one painted pixel tells which frame was drawn.
    Meters() : StripForm(46, 4, 1, 40, 0, {120, 40}) {}
};

// Builds the part that comes before a kind's own data. The caller appends the kind's version next,
// then the fields of that version.
Bytes controlRecord(Rect r)
{
    Bytes b;
    b.u32(6).u32(uint32_t(r.x1)).u32(uint32_t(r.y1)).u32(uint32_t(r.x2)).u32(uint32_t(r.y2)).u8(1).u32(0).u32(3);
    return b;
}

TEST(LevelMonitorTest, LevelPicksTheFrame)
{
    Meters m;
    auto* meter = new LevelMonitor;
    meter->setRect({10, 5, 50, 50});
    meter->setPicture(46);
    m.form.addControl(meter);
    // The rectangle keeps its top-left corner but shrinks from the 40 x 45 set above.
    EXPECT_EQ(meter->rect(), (Rect{10, 5, 14, 6})); // one frame's size
    EXPECT_EQ(meter->levelFrames(), 40u);
    struct Case {
        uint32_t level, frame;
    };
    // Level 128 is about half of 255 and picks frame 20 of 40. Level 1000 lies beyond the scale
    // and must stay on the last frame, 39, instead of running past the strip.
    for (const Case& k : {Case{0, 0}, Case{128, 20}, Case{255, 39}, Case{1000, 39}}) {
        meter->setLevel(k.level);
        EXPECT_EQ(meter->levelIndex(), k.frame) << k.level;
    }
    auto picture = vgltest::solidPicture(120, 40, 0);
    meter->setLevel(128);
    meter->paint(*picture, Region(meter->rect()));
    // 0x14 is 20, the frame expected for level 128; x 11 is the second column of the meter.
    EXPECT_EQ(picture->pixel(11, 5), 0xff000014u);
}

TEST(LevelMonitorTest, NoPictureDrawsNothingAndAZeroFullScaleIsSafe)
{
    Bytes b = controlRecord({0, 0, 4, 1});
    b.u32(3).u32(1).u32(0).u32(0).u32(0); // picture 0, full scale 0
    LevelMonitor meter;
    BytesReader in(b.data);
    ASSERT_TRUE(meter.read(in));
    EXPECT_TRUE(meter.isTransparent());
    // With a full scale of 0 the level cannot be turned into a fraction by division, and the paint
    // must still leave the pixel as it was.
    meter.setLevel(100);
    auto picture = vgltest::solidPicture(4, 1, 0);
    meter.paint(*picture, Region(Rect{0, 0, 4, 1}));
    EXPECT_EQ(picture->pixel(0, 0), 0u);

    Bytes bad = controlRecord({0, 0, 4, 1});
    bad.u32(4);
    LevelMonitor refused;
    BytesReader badIn(bad.data);
    EXPECT_FALSE(refused.read(badIn));
}

TEST(ScopeTest, StartsFlatAndDrawsCurvesWithGaps)
{
    vgl::Form form;
    auto* scope = new Scope;
    scope->setRect({0, 0, 100, 34});
    form.addControl(scope);
    form.bindControls();
    auto picture = vgltest::solidPicture(100, 34, 0);
    scope->paint(*picture, Region(scope->rect()));
    // Values count upwards from the bottom row, so in a height of 34 the resting value 17 is drawn
    // on row 33 - 17 = 16.
    for (int x : {0, 50, 99})
        EXPECT_EQ(picture->pixel(x, 33 - 17), 0xffffffffu) << x; // row y1 + 16 from the top is 34 - 1 - 17
    EXPECT_EQ(picture->pixel(50, 10), 0u);

    std::vector<int32_t> values(100, 5);
    // One column without a value breaks the curve at that column only. The value 5 on either side
    // is drawn on row 33 - 5 = 28.
    values[40] = Scope::kNoValue;
    scope->setValues(values.data(), values.size());
    // A new picture is needed because the scope has no background here and the earlier flat line
    // would remain.
    picture = vgltest::solidPicture(100, 34, 0);
    scope->paint(*picture, Region(scope->rect()));
    EXPECT_EQ(picture->pixel(39, 28), 0xffffffffu); // the point before the gap
    EXPECT_EQ(picture->pixel(40, 28), 0u);
    EXPECT_EQ(picture->pixel(41, 28), 0xffffffffu);
}

// A form idle with a scope paints nothing: values handed again unchanged
// (as a form that computes them at each paint does) leave it clean.
TEST(ScopeTest, OnlyChangedValuesAskForAPaint)
{
    vgl::Form form;
    auto* scope = new Scope;
    scope->setRect({10, 5, 93, 39});
    form.addControl(scope);
    form.bindControls();
    Region dirty;
    // Drops what adding and binding the control left pending, so the next take reflects setValues
    // alone.
    form.takeUpdateRegion(dirty);
    // The rectangle is 93 - 10 = 83 wide, which gives one value to each column.
    std::vector<int32_t> values(83, 12);
    scope->setValues(values.data(), values.size());
    ASSERT_TRUE(form.takeUpdateRegion(dirty));
    EXPECT_EQ(dirty.bounds(), scope->rect());
    scope->setValues(values.data(), values.size());
    EXPECT_FALSE(form.takeUpdateRegion(dirty));
    // Changing the last value alone shows that the comparison reaches the end of the array.
    values[82] = 13;
    scope->setValues(values.data(), values.size());
    EXPECT_TRUE(form.takeUpdateRegion(dirty));
}

// The curve is anti-aliased: a slope has pixels of partial cover on both
// sides, a jump between two columns leaves no hole, a flat stretch is even
// (joints are not blended twice), and a paint in pieces equals a whole one.
TEST(ScopeTest, CurvesAreSmoothWithoutHolesAndPaintTheSameInPieces)
{
    constexpr uint32_t kBack = 0xff000000;
    vgl::Form form;
    auto* scope = new Scope;
    scope->setRect({0, 0, 60, 40});
    scope->setColour(0xff00ff00);
    form.addControl(scope);
    form.bindControls();
    std::vector<int32_t> values(60);
    // Three shapes in one curve: a gentle climb from 0 to 6 over columns 0 to 19, a jump to 35 at
    // column 20, and a level stretch at 20 from column 30.
    for (int k = 0; k < 60; ++k)
        values[size_t(k)] = k < 20 ? k / 3 : k < 30 ? 35 : 20;
    scope->setValues(values.data(), values.size());
    auto whole = vgltest::solidPicture(60, 40, kBack);
    scope->paint(*whole, Region(scope->rect()));
    // A pure green line on black makes the green channel a direct measure of how much of the pixel
    // is covered.
    const auto green = [&](int x, int y) { return (whole->pixel(x, y) >> 8) & 0xff; };

    int partial = 0;
    for (int x = 1; x < 19; ++x) {
        int strongest = 0;
        for (int y = 0; y < 40; ++y) {
            strongest = std::max(strongest, int(green(x, y)));
            partial += green(x, y) > 0 && green(x, y) < 0xf0 ? 1 : 0;
        }
        EXPECT_GE(strongest, 0xb0) << x; // the line is never thin
    }
    // The loop covers 18 columns, so the slope must average more than one partly covered pixel in
    // each.
    EXPECT_GT(partial, 18);
    // Values 35 down to 6 lie on rows 4 to 33. Either column beside the jump may carry the line on
    // a given row, but one of them must.
    for (int y = 39 - 35; y <= 39 - 6; ++y) // from 6 (column 19) up to 35 (column 20)
        EXPECT_GT(std::max(green(19, y), green(20, y)), 0x40u) << y;
    // The stretch starts at column 30; beginning at 32 keeps the joint with the jump out of the
    // check. Column 32 then serves as the reference for the row just above the line.
    for (int x = 32; x < 58; ++x) {
        EXPECT_EQ(whole->pixel(x, 39 - 20), 0xff00ff00u) << x;
        EXPECT_EQ(whole->pixel(x, 39 - 21), whole->pixel(31 + 1, 39 - 21)) << x;
        EXPECT_EQ(whole->pixel(x, 39 - 23), kBack) << x;
    }

    auto pieces = vgltest::solidPicture(60, 40, kBack);
    // The pieces cover the area without overlapping, since partly covered pixels painted twice
    // would come out stronger. The cut at x 13 crosses the slope and the one at y 17 crosses the
    // jump.
    for (const vgl::Rect& r : {vgl::Rect{0, 0, 13, 40}, vgl::Rect{13, 0, 60, 17}, vgl::Rect{13, 17, 60, 40}})
        scope->paint(*pieces, Region(r));
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 60; ++x)
            ASSERT_EQ(pieces->pixel(x, y), whole->pixel(x, y)) << x << "," << y;
}

TEST(ScopeTest, BarsSkipZeroAndClampToTheHeight)
{
    vgl::Form form;
    auto* scope = new Scope;
    scope->setRect({0, 0, 3, 10});
    scope->setDrawMode(Scope::kBars);
    form.addControl(scope);
    form.bindControls();
    // In a height of 10, value 3 fills rows 6 to 9, value 0 draws not even its base pixel, and 50
    // stops at the top row.
    const int32_t values[] = {0, 3, 50};
    scope->setValues(values, 3);
    auto picture = vgltest::solidPicture(3, 10, 0);
    scope->paint(*picture, Region(scope->rect()));
    EXPECT_EQ(picture->pixel(0, 9), 0u);
    EXPECT_EQ(picture->pixel(1, 9), 0xffffffffu);
    EXPECT_EQ(picture->pixel(1, 6), 0xffffffffu);
    EXPECT_EQ(picture->pixel(1, 5), 0u);
    EXPECT_EQ(picture->pixel(2, 0), 0xffffffffu);
}

TEST(ScopeTest, AHugeRectangleKeepsABoundedNumberOfColumns)
{
    vgl::Form form;
    auto* scope = new Scope;
    // The width of 4000000000 does not fit a signed 32-bit integer, so the column count has to be
    // worked out and limited without relying on one.
    scope->setRect({-2000000000, 0, 2000000000, 10});
    form.addControl(scope);
    form.bindControls(); // must not try to hold four billion values
    const int32_t values[] = {1, 2, 3};
    scope->setValues(values, 3);
    auto picture = vgltest::solidPicture(8, 8, 0);
    EXPECT_TRUE(scope->paint(*picture, Region(Rect{0, 0, 8, 8})));
}

TEST(ScopeTest, RecordVersions)
{
    Bytes v1 = controlRecord({0, 0, 10, 10});
    // Nothing follows the version number, so the second colour and the background must come from
    // defaults.
    v1.u32(1);
    Scope a;
    BytesReader in1(v1.data);
    ASSERT_TRUE(a.read(in1));
    EXPECT_EQ(a.colour(), a.secondColour());
    EXPECT_EQ(a.background().mode(), vgl::BackgroundElement::kNone);

    Bytes v3 = controlRecord({0, 0, 10, 10});
    v3.u32(3).u32(0xff00ff00).u8(1).u32(1).u32(1).u32(0xff112233).u32(1).u32(0);
    Scope b;
    BytesReader in3(v3.data);
    ASSERT_TRUE(b.read(in3));
    EXPECT_EQ(b.drawMode(), uint32_t(Scope::kBars));
    EXPECT_EQ(b.background().colour(), 0xff112233u);

    // Reading back what write() produced ties the two together, whichever version write() chooses
    // to store.
    MemoryBinaryStream out;
    ASSERT_TRUE(out.open(1, 128, 128));
    ASSERT_TRUE(b.write(out));
    std::vector<uint8_t> written(out.memory().data(), out.memory().data() + out.memory().tell());
    Scope c;
    BytesReader again(written);
    ASSERT_TRUE(c.read(again));
    EXPECT_EQ(c.drawMode(), b.drawMode());
    EXPECT_EQ(c.colour(), 0xff00ff00u);

    Bytes v5 = controlRecord({0, 0, 10, 10});
    // An unknown version is refused, as its fields could not be interpreted.
    v5.u32(5);
    Scope d;
    BytesReader in5(v5.data);
    EXPECT_FALSE(d.read(in5));
}

TEST(ShadeAreaTest, BlendsByAlphaAndKnowsItsTransparency)
{
    ShadeArea shade;
    shade.setRect({0, 0, 2, 2});
    shade.setEnabled(true); // as a form's controls are (a disabled one is drawn faded)
    shade.setColour(0x80000000);
    EXPECT_TRUE(shade.isTransparent());
    auto picture = vgltest::solidPicture(2, 2, 0xffffffff);
    shade.paint(*picture, Region(Rect{0, 0, 2, 2}));
    const uint32_t blended = picture->pixel(1, 1) & 0xff;
    // Black at alpha 128 over white leaves 255 - 128 = 127, or 0x7f. The bounds leave room for
    // different rounding.
    EXPECT_GT(blended, 0x70u);
    EXPECT_LT(blended, 0x90u);
    shade.setColour(0xff000000);
    // Transparency follows the alpha of the current colour, so it changes with setColour and needs
    // no separate setting.
    EXPECT_FALSE(shade.isTransparent());

    Bytes bad = controlRecord({0, 0, 2, 2});
    bad.u32(2).u32(0);
    ShadeArea refused;
    BytesReader in(bad.data);
    EXPECT_FALSE(refused.read(in));
}

TEST(LabelTest, RecordRoundTripsAndDrawsItsBackground)
{
    vgl::Label label;
    label.setRect({0, 0, 6, 3});
    label.setBackgroundColour(0xff123456);
    label.setText("Cutoff");
    MemoryBinaryStream out;
    ASSERT_TRUE(out.open(1, 128, 128));
    ASSERT_TRUE(label.write(out));
    // Only the bytes up to tell() belong to the record; the stream's buffer may be larger.
    std::vector<uint8_t> written(out.memory().data(), out.memory().data() + out.memory().tell());
    vgl::Label copy;
    BytesReader in(written);
    ASSERT_TRUE(copy.read(in));
    EXPECT_EQ(copy.look().text(), "Cutoff");
    EXPECT_EQ(copy.look().colour(), 0xff123456u);
    EXPECT_EQ(copy.layer(), 0u);
    EXPECT_EQ(vgl::Label().layer(), 0u);
    auto picture = vgltest::solidPicture(6, 3, 0);
    copy.setEnabled(true); // as a form's controls are (a disabled one is drawn faded)
    copy.paint(*picture, Region(Rect{0, 0, 6, 3}));
    EXPECT_EQ(picture->pixel(0, 0), 0xff123456u);
}

TEST(PassiveKinds, AllNamesRegister)
{
    vgltest::ProbeKinds clean;
    vgl::Label::registerKind();
    ShadeArea::registerKind();
    LevelMonitor::registerKind();
    Scope::registerKind();
    // Stored forms name kinds by text, and one class answers to several spellings, so each of them
    // must create a control.
    for (const char* name : {"Label", "ShadeArea", "Shade Area", "LevelMonitor", "levelMonitor.dll", "Scope",
                             "scope.dll"}) {
        // No form takes these controls over, so the test deletes them itself.
        std::unique_ptr<vgl::Control> c(vgl::createControlByKind(name));
        EXPECT_TRUE(c) << name;
    }
}

} // namespace
