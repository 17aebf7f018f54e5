// The skin that the build draws and embeds, read back through the same
// caches the forms use.
#include "vgl/Chrome.h"
#include "vgl/LookElement.h"
#include "vgl/ResourceCache.h"

#include "VglTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <tuple>

using vgl::Font;
using vgl::Picture;
using vgl::Rect;

namespace {

constexpr uint32_t kSkinMap = 1;

struct LoadedSkin {
    vgl::ResourceContext context;
    LoadedSkin() { EXPECT_TRUE(context.open(kSkinMap, kSkinMap)); }
    ~LoadedSkin()
    {
        for (const auto& [id, cache] : held)
            cache->release(id);
    }
    Picture& picture(uint32_t id)
    {
        Picture* p = context.pictureCache()->acquire(id);
        EXPECT_NE(p, nullptr) << "picture " << id;
        held.push_back({id, context.pictureCache()});
        return *p;
    }
    const Font& font(uint32_t id)
    {
        Font* f = context.fontCache()->acquire(id);
        EXPECT_NE(f, nullptr) << "font " << id;
        heldFonts.push_back(id);
        return *f;
    }
    std::vector<std::pair<uint32_t, vgl::PictureCache*>> held;
    std::vector<uint32_t> heldFonts;
};

// Draws text aligned in r with a text element, as controls label themselves.
void drawLabel(LoadedSkin& skin, Picture& target, const Rect& r, int32_t font, int32_t hAlign, int32_t vAlign,
               const char* text)
{
    vgl::TextElement label;
    label.setFont(font, skin.context.fontCache());
    label.setAlignment(hAlign, vAlign);
    label.setText(text);
    label.draw(target, r);
    label.release(skin.context.fontCache());
}

// Draws one of every kind of element, as a form would.
void paintSampler(LoadedSkin& skin, Picture& target)
{
    target.fillArea(0, 0, target.width(), target.height(), 0xff1b1e24);
    target.drawNinePart({8, 8, 472, 252}, skin.picture(1), 0);
    skin.font(10).drawText(target, 20, 14, 0, 0, 300, 20, "Gustwhirler");
    skin.font(4).drawText(target, 180, 19, 0, 0, 200, 12, "skin sampler");

    target.drawNinePart({18, 40, 214, 242}, skin.picture(2), 0);
    skin.font(3).drawText(target, 28, 46, 0, 0, 100, 14, "Filter");
    const char* names[] = {"Cutoff", "Resonance"};
    const char* values[] = {"1.20 kHz", "35 %"};
    const double positions[] = {0.3, 0.75};
    for (int i = 0; i < 2; ++i) {
        const int x = 36 + i * 90;
        target.drawFrame(x, 66, skin.picture(7), uint32_t(positions[i] * 62));
        drawLabel(skin, target, {x - 20, 108, x + 60, 120}, 4, vgl::TextElement::kCentre, 0, names[i]);
        drawLabel(skin, target, {x - 20, 121, x + 60, 135}, 6, vgl::TextElement::kCentre, 0, values[i]);
    }
    for (int i = 0; i < 4; ++i)
        target.drawFrame(30 + i * 44, 150, skin.picture(8), i == 3 ? 63 : uint32_t(i * 25));
    skin.font(2).drawText(target, 30, 184, 0, 0, 180, 12, "Small knobs, the last disabled");
    target.drawNinePart({30, 204, 200, 224}, skin.picture(3), 0);
    skin.font(9).drawText(target, 36, 207, 0, 0, 100, 14, "120.00 BPM");
    const Font& mono = skin.font(9);
    mono.drawCaret(target, 36 + mono.textWidth("120.00"), 207);

    const char* buttons[] = {"Load", "Pressed", "Hover", "Disabled"};
    for (int i = 0; i < 4; ++i) {
        const Rect r{226, 40 + i * 28, 316, 62 + i * 28};
        target.drawNinePart(r, skin.picture(4), uint32_t(i));
        drawLabel(skin, target, r, i == 3 ? 3 : 5, vgl::TextElement::kCentre, vgl::TextElement::kCentre, buttons[i]);
    }
    for (int i = 0; i < 7; ++i)
        target.drawFrame(330 + (i % 4) * 38, 40 + (i / 4) * 24, skin.picture(5), uint32_t(i));
    for (int i = 0; i < 5; ++i)
        target.drawFrame(330 + i * 22, 92, skin.picture(6), uint32_t(i));
    skin.font(1).drawText(target, 330, 114, 0, 0, 140, 14, "Legato \xe9t\xe9 \x80 5");

    target.drawNinePart({232, 160, 242, 240}, skin.picture(9), 0);
    target.drawFrame(224, 186, skin.picture(10), 0);
    target.drawNinePart({254, 170, 384, 180}, skin.picture(11), 0);
    target.drawFrame(300, 162, skin.picture(12), 0);
    target.drawFrame(340, 162, skin.picture(12), 1);
    for (int i = 0; i < 3; ++i)
        target.drawFrame(428 + i * 14, 126, skin.picture(13), uint32_t(12 + i * 13));
    target.drawFrame(254, 192, skin.picture(14), 30);
    target.drawFrame(254, 206, skin.picture(14), 39);

    const char* tabs[] = {"Source", "Zones", "FX"};
    for (int i = 0; i < 3; ++i) {
        const Rect r{254 + i * 62, 222, 314 + i * 62, 246};
        target.drawNinePart(r, skin.picture(15), i == 0 ? 1 : i == 2 ? 2 : 0);
        drawLabel(skin, target, r, i == 0 ? 1 : 3, vgl::TextElement::kCentre, vgl::TextElement::kCentre, tabs[i]);
    }

    target.drawNinePart({486, 130, 586, 152}, skin.picture(17), 0);
    drawLabel(skin, target, {493, 130, 568, 152}, 1, 0, vgl::TextElement::kCentre, "Omni");
    target.drawFrame(592, 135, skin.picture(18), 1);
    target.drawFrame(592, 150, skin.picture(18), 0);
    target.drawNinePart({486, 164, 546, 184}, skin.picture(19), 0);
    target.drawNinePart({546, 164, 606, 184}, skin.picture(19), 0);
    drawLabel(skin, target, {492, 164, 546, 184}, 4, 0, vgl::TextElement::kCentre, "Name");
    drawLabel(skin, target, {552, 164, 606, 184}, 4, 0, vgl::TextElement::kCentre, "Size");
    target.drawNinePart({486, 184, 606, 240}, skin.picture(3), 0);
    target.drawFrame(490, 190, skin.picture(20), 1);
    skin.font(1).drawText(target, 504, 189, 0, 0, 100, 14, "Drums");
    target.drawFrame(500, 206, skin.picture(20), 0);
    skin.font(1).drawHighlighted(target, 514, 205, 2, 0, 88, 14, "Kick.wav");
    skin.font(8).drawHighlighted(target, 514, 221, 2, 0, 88, 14, "Snare.wav");
    target.drawNinePart({486, 20, 600, 104}, skin.picture(16), 0);
    const char* items[] = {"Open...", "Save", "Save as...", "Close"};
    for (int i = 0; i < 4; ++i) {
        if (i == 1)
            skin.font(1).drawHighlighted(target, 490, 26 + i * 18, 6, 2, 100, 16, items[i]);
        else
            skin.font(1).drawText(target, 490, 26 + i * 18, 6, 2, 100, 16, items[i]);
    }
}

// The main panel's pictures below the first sampler: keys in every state,
// the zone strip with its handles and root markers, the wheels, the logo's
// glow, small buttons and pane bars.
void paintPanelSampler(LoadedSkin& skin, Picture& target, int32_t top)
{
    target.drawNinePart({8, top, 608, top + 200}, skin.picture(1), 0);
    // Eighteen white keys: the six states twice each, then each played; the
    // black keys take the state of the white key to their left.
    constexpr int32_t kWhiteStates[18] = {0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 7, 8, 9, 10, 11};
    constexpr bool kBlackAfter[7] = {true, true, false, true, true, true, false};
    const int32_t keysX = 20, keysY = top + 24;
    target.fillArea(keysX - 2, keysY - 9, 18 * 18 + 4, 118, 0xff0a0b0d);
    target.drawNinePart({keysX - 2, keysY - 7, keysX + 18 * 18 + 2, keysY}, skin.picture(29), 0);
    for (int32_t k = 0; k < 18; ++k)
        target.drawNinePart({keysX + 18 * k, keysY, keysX + 18 * k + (k % 3 == 2 ? 17 : 18), keysY + 109},
                            skin.picture(21), uint32_t(kWhiteStates[k]));
    for (int32_t k = 0; k < 17; ++k)
        if (kBlackAfter[k % 7])
            target.drawFrame(keysX + 18 * k + 11, keysY, skin.picture(22), uint32_t(kWhiteStates[k]));
    // Two zones on the strip: a plain one and one of a selected group.
    for (auto [from, to, tone] : {std::tuple{2, 5, 0}, std::tuple{8, 11, 1}}) {
        const int32_t x1 = keysX + 18 * from, x2 = keysX + 18 * to + 17;
        target.drawFrame(x1, keysY - 7, skin.picture(26), uint32_t(2 * tone));
        target.drawFrame(x2 - 8, keysY - 7, skin.picture(26), uint32_t(2 * tone + 1));
        target.fillArea(x1 + 8, keysY - 4, x2 - x1 - 16, 1, tone ? 0xff3fb6c4 : 0xff8e98a5);
        target.drawFrame(x1 + 18 + 5, keysY + 102, skin.picture(27), uint32_t(tone));
    }
    target.drawFrame(keysX + 18 * 14 + 5, keysY + 102, skin.picture(27), 2);

    const uint32_t wheelFrames[] = {0, 16, 32};
    for (int i = 0; i < 3; ++i) {
        target.drawFrame(360 + i * 30, keysY, skin.picture(23), wheelFrames[i]);
        target.drawFrame(360 + i * 30, keysY + 70, skin.picture(24), wheelFrames[i] * 5 / 8);
    }
    for (int i = 0; i < 3; ++i)
        target.drawFrame(452, keysY - 10 + i * 36, skin.picture(25), uint32_t(i == 0 ? 0 : i == 1 ? 8 : 15));
    const char* labels[] = {"Off", "On", "\x8b", "\x9b", "Hov", "Hov", "Dis"};
    for (int i = 0; i < 7; ++i) {
        const Rect r{452 + (i % 4) * 38, keysY + 100 + (i / 4) * 19, 486 + (i % 4) * 38, keysY + 115 + (i / 4) * 19};
        target.drawNinePart(r, skin.picture(30), uint32_t(i));
        drawLabel(skin, target, r, i == 6 ? 4 : 2, vgl::TextElement::kCentre, vgl::TextElement::kCentre, labels[i]);
    }
    target.drawNinePart({20, keysY + 120, 420, keysY + 135}, skin.picture(28), 0);
    skin.font(4).drawText(target, 28, keysY + 122, 0, 0, 200, 12, "Modulation");
    target.drawNinePart({20, keysY + 141, 420, keysY + 148}, skin.picture(28), 0);
}

void writeTga(const Picture& p, const char* path)
{
    std::vector<uint32_t> pixels(p.pixels(), p.pixels() + size_t(p.width()) * p.height());
    for (uint32_t& px : pixels)
        px |= 0xff000000; // blended pixels carry alpha 0
    const std::vector<uint8_t> bytes = vgltest::makeTga(p.width(), p.height(), 32, pixels, true);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

} // namespace

TEST(SkinTest, EveryMappedPictureLoads)
{
    vgl::ResourceContext context;
    ASSERT_TRUE(context.open(kSkinMap, kSkinMap));
    vgl::PictureCache& pictures = *context.pictureCache();
    EXPECT_EQ(pictures.lastMapResult(), vgl::MapResult::Ok);
    EXPECT_EQ(pictures.entryCount(), 57u); // 43 skin pictures and 14 glyph strips
    ASSERT_GT(pictures.entryCount(), 0u);
    for (uint32_t id = 1; id < 1000; ++id) {
        vgl::PictureMapEntry* entry = pictures.pictureEntry(id);
        if (!entry)
            continue;
        Picture* p = pictures.acquire(id);
        ASSERT_NE(p, nullptr) << "picture " << id;
        EXPECT_GT(p->frameWidth(), 0) << id;
        EXPECT_GT(p->frameHeight(), 0) << id;
        // Frames divide the strip evenly, and nine-part pictures keep a middle.
        const uint32_t frames = std::max(p->frameCount(), 1u);
        if (p->frameLayout() == vgl::PictureAttributes::kFramesStacked)
            EXPECT_EQ(uint32_t(p->height()) % frames, 0u) << id;
        else
            EXPECT_EQ(uint32_t(p->width()) % frames, 0u) << id;
        if (p->borderFlags() & vgl::PictureAttributes::kLeftRightBorders) {
            EXPECT_GT(p->frameWidth() - p->borderLeft() - p->borderRight(), 0) << id;
        }
        if (p->borderFlags() & vgl::PictureAttributes::kTopBottomBorders) {
            EXPECT_GT(p->frameHeight() - p->borderTop() - p->borderBottom(), 0) << id;
        }
        pictures.release(id);
    }
}

// The main panel's pictures have the sizes and frames of the controls that
// show them: the keyboard form's keys (a state and its played state per
// frame), wheels whose middle frame is the pitch wheel's rest, the logo's
// glow, and borders that leave a middle in the lowest control.
TEST(SkinTest, MainPanelPicturesFitTheirControls)
{
    struct Case {
        uint32_t id;
        int32_t width, height;
        uint32_t frames;
        int32_t borders;  // PictureAttributes border flags
        int32_t shortest; // the lowest control that stretches it
        int32_t narrowest = 13; // the narrowest one
    };
    const Case cases[] = {
        {21, 19, 109, 12, vgl::PictureAttributes::kLeftRightBorders, 109}, // white keys, 19 or 20 wide
        {22, 13, 67, 12, 0, 67},                                           // black keys
        {23, 24, 63, 33, 0, 63},                                           // pitch wheel
        {24, 24, 63, 33, 0, 63},                                           // modulation wheel
        {25, 180, 31, 16, 0, 31},                                          // logo glow
        {26, 8, 7, 6, 0, 7},                                               // zone handles
        {27, 7, 7, 3, 0, 7},                                               // root-key marker
        {28, 32, 22, 0, 3, 7},                                             // pane bars
        {29, 16, 7, 0, vgl::PictureAttributes::kLeftRightBorders, 7},      // zone strip track
        {30, 16, 15, 7, 3, 13},                                            // small buttons
        {31, 32, 51, 0, vgl::PictureAttributes::kLeftRightBorders, 51},    // the source form's header
        {32, 38, 38, 64, 0, 38},                                           // tempo knob
        {33, 27, 27, 64, 0, 27},                                           // tune knob
        {34, 18, 18, 7, 0, 18},                                            // transport button
        {35, 7, 7, 1, 0, 7},                                               // voices icon
        {36, 7, 9, 1, 0, 9},                                               // memory icon
        {37, 24, 16, 4, 3, 15, 57},                                        // small menu buttons
        {38, 11, 15, 2, 0, 15},                                            // volume fader cap
        {39, 5, 132, 40, 0, 132},                                          // volume meters
        {40, 150, 51, 3, 0, 51},                                           // maker badge
    };
    vgl::ResourceContext context;
    ASSERT_TRUE(context.open(kSkinMap, kSkinMap));
    for (const Case& c : cases) {
        Picture* p = context.pictureCache()->acquire(c.id);
        ASSERT_NE(p, nullptr) << c.id;
        EXPECT_EQ(p->frameWidth(), c.width) << c.id;
        EXPECT_EQ(p->frameHeight(), c.height) << c.id;
        EXPECT_EQ(p->frameCount(), c.frames) << c.id;
        EXPECT_EQ(p->borderFlags(), c.borders) << c.id;
        if (c.borders & vgl::PictureAttributes::kTopBottomBorders) {
            EXPECT_LT(p->borderTop() + p->borderBottom(), c.shortest) << c.id;
        }
        if (c.borders & vgl::PictureAttributes::kLeftRightBorders) {
            EXPECT_LT(p->borderLeft() + p->borderRight(), c.narrowest) << c.id;
        }
        context.pictureCache()->release(c.id);
    }
}

// Every key state reads apart from the others at a glance: the faces of
// the six states differ, on white and on black keys, and a played key
// differs from its unplayed state.
TEST(SkinTest, KeyStatesAreToldApart)
{
    vgl::ResourceContext context;
    ASSERT_TRUE(context.open(kSkinMap, kSkinMap));
    for (uint32_t id : {21u, 22u}) {
        Picture* p = context.pictureCache()->acquire(id);
        ASSERT_NE(p, nullptr) << id;
        const int32_t w = p->frameWidth(), h = p->frameHeight();
        auto frame = [&](uint32_t f) {
            std::vector<uint32_t> px;
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x)
                    px.push_back(p->pixel(x, int32_t(f) * h + y));
            return px;
        };
        // The face in the key's middle, half way down.
        auto face = [&](uint32_t f) { return p->pixel(w / 2, int32_t(f) * h + h / 2) & 0xffffff; };
        for (uint32_t a = 0; a < 6; ++a)
            for (uint32_t b = a + 1; b < 6; ++b) {
                EXPECT_NE(face(a), face(b)) << id << ": states " << a << " and " << b;
            }
        for (uint32_t a = 0; a < 6; ++a)
            EXPECT_NE(frame(a), frame(a + 6)) << id << ": state " << a << " played";
        context.pictureCache()->release(id);
    }
}

// A radio button takes a check box's place and frames, and each of its
// states looks different from the others and from the check box's.
TEST(SkinTest, RadioButtonsHaveTheCheckBoxesFramesInTheirOwnShape)
{
    constexpr uint32_t kCheckBox = 6, kRadioButton = 41;
    vgl::ResourceContext context;
    ASSERT_TRUE(context.open(kSkinMap, kSkinMap));
    Picture* box = context.pictureCache()->acquire(kCheckBox);
    Picture* radio = context.pictureCache()->acquire(kRadioButton);
    ASSERT_NE(box, nullptr);
    ASSERT_NE(radio, nullptr);
    EXPECT_EQ(radio->frameWidth(), box->frameWidth());
    EXPECT_EQ(radio->frameHeight(), box->frameHeight());
    ASSERT_EQ(radio->frameCount(), box->frameCount());
    auto frame = [](Picture* p, uint32_t f) {
        std::vector<uint32_t> px;
        for (int32_t y = 0; y < p->frameHeight(); ++y)
            for (int32_t x = 0; x < p->frameWidth(); ++x)
                px.push_back(p->pixel(x, int32_t(f) * p->frameHeight() + y));
        return px;
    };
    for (uint32_t a = 0; a < radio->frameCount(); ++a) {
        EXPECT_NE(frame(radio, a), frame(box, a)) << "frame " << a;
        for (uint32_t b = a + 1; b < radio->frameCount(); ++b) {
            EXPECT_NE(frame(radio, a), frame(radio, b)) << "frames " << a << " and " << b;
        }
    }
    context.pictureCache()->release(kCheckBox);
    context.pictureCache()->release(kRadioButton);
}

// A disabled check box or radio button reads as one at a glance: its frame
// is the "off" face at the disabled opacity, so it shows the panel below.
TEST(SkinTest, DisabledCheckBoxesAndRadioButtonsAreFaint)
{
    vgl::ResourceContext context;
    ASSERT_TRUE(context.open(kSkinMap, kSkinMap));
    for (uint32_t id : {6u, 41u}) {
        Picture* p = context.pictureCache()->acquire(id);
        ASSERT_NE(p, nullptr) << id;
        const int32_t w = p->frameWidth(), h = p->frameHeight();
        const int32_t disabled = int32_t(p->frameCount()) - 1;
        uint32_t offAlpha = 0, disabledAlpha = 0;
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                offAlpha += p->pixel(x, y) >> 24;
                disabledAlpha += p->pixel(x, disabled * h + y) >> 24;
            }
        ASSERT_GT(offAlpha, 0u);
        EXPECT_NEAR(double(disabledAlpha) / offAlpha, vgl::Chrome::kDisabledOpacity, 0.05) << id;
        context.pictureCache()->release(id);
    }
}

TEST(SkinTest, FontsHaveMarkerRowsAndReadableSizes)
{
    vgl::ResourceContext context;
    ASSERT_TRUE(context.open(kSkinMap, kSkinMap));
    for (uint32_t id = 1; id <= 12; ++id) {
        Font* font = context.fontCache()->acquire(id);
        ASSERT_NE(font, nullptr) << "font " << id;
        ASSERT_NE(font->renderer(), nullptr) << "font " << id;
        EXPECT_FALSE(font->renderer()->fixedCells()) << id;
        EXPECT_GE(font->height(), 9) << id;
        EXPECT_LE(font->height(), 20) << id;
        // Proportional but for the numeric fonts; digits share one width.
        if (id == 9 || id == 11 || id == 12) {
            EXPECT_EQ(font->textWidth("m"), font->textWidth("i")) << id;
        } else {
            EXPECT_GT(font->textWidth("m"), font->textWidth("i")) << id;
        }
        EXPECT_EQ(font->textWidth("0"), font->textWidth("8")) << id;
        EXPECT_EQ(font->hitTest("Gain", font->textWidth("Ga")), 2) << id;
        context.fontCache()->release(id);
    }
}

TEST(SkinTest, EveryWindowsMapsOpen)
{
    const struct {
        uint32_t map;
        std::vector<uint32_t> fonts;
    } windows[] = {{1, {1, 5, 10}}, {1000, {1001, 1002}}, {10000, {10002}}};
    for (const auto& w : windows) {
        vgl::ResourceContext context;
        ASSERT_TRUE(context.open(w.map, w.map)) << w.map;
        EXPECT_EQ(context.fontCache()->lastMapResult(), vgl::MapResult::Ok);
        EXPECT_NE(context.pictureCache()->entry(7), nullptr) << w.map;
        for (uint32_t id : w.fonts) {
            EXPECT_NE(context.fontCache()->entry(id), nullptr) << w.map << " lists font " << id;
            const Font* font = context.fontCache()->acquire(id);
            ASSERT_NE(font, nullptr) << id;
            EXPECT_GT(font->height(), 0) << id;
            context.fontCache()->release(id);
        }
    }
}

TEST(SkinTest, SamplerDrawsEveryElement)
{
    LoadedSkin skin;
    Picture target;
    ASSERT_TRUE(target.resize(616, 470, true));
    paintSampler(skin, target);
    paintPanelSampler(skin, target, 262);
    // The accent shows where the knob's arc and the value text are, and the
    // panel's own colour where nothing else was drawn.
    auto hasAccent = [&](const Rect& r) {
        for (int y = r.y1; y < r.y2; ++y)
            for (int x = r.x1; x < r.x2; ++x) {
                const uint32_t p = target.pixel(x, y);
                if (((p >> 8) & 0xff) > 0x90 && ((p >> 16) & 0xff) < 0x70)
                    return true;
            }
        return false;
    };
    EXPECT_TRUE(hasAccent({36, 66, 76, 106}));    // the first knob
    EXPECT_TRUE(hasAccent({16, 121, 96, 135}));   // its value
    EXPECT_FALSE(hasAccent({226, 40, 316, 62}));  // the first button
    EXPECT_EQ(target.pixel(440, 30) & 0xffffff, 0x232730u);
    if (const char* path = std::getenv("GW_SKIN_PREVIEW"))
        writeTga(target, path);
}
