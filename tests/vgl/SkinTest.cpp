// The skin that the build draws and embeds, read back through the same
// caches the forms use.
#include "vgl/LookElement.h"
#include "vgl/ResourceCache.h"

#include "VglTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

using vgl::Font;
using vgl::Picture;
using vgl::Rect;

namespace {

constexpr uint32_t kSkinMap = 1;

struct Skin {
    vgl::ResourceContext context;
    Skin() { EXPECT_TRUE(context.open(kSkinMap, kSkinMap)); }
    ~Skin()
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
void drawLabel(Skin& skin, Picture& target, const Rect& r, int32_t font, int32_t hAlign, int32_t vAlign,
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
void paintSampler(Skin& skin, Picture& target)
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
    EXPECT_EQ(pictures.entryCount(), 30u); // 20 skin pictures and 10 glyph strips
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

TEST(SkinTest, FontsHaveMarkerRowsAndReadableSizes)
{
    vgl::ResourceContext context;
    ASSERT_TRUE(context.open(kSkinMap, kSkinMap));
    for (uint32_t id = 1; id <= 10; ++id) {
        Font* font = context.fontCache()->acquire(id);
        ASSERT_NE(font, nullptr) << "font " << id;
        ASSERT_NE(font->renderer(), nullptr) << "font " << id;
        EXPECT_FALSE(font->renderer()->fixedCells()) << id;
        EXPECT_GE(font->height(), 9) << id;
        EXPECT_LE(font->height(), 20) << id;
        // Proportional but for the numeric font; digits share one width.
        constexpr uint32_t kMonospaced = 9;
        if (id == kMonospaced) {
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
    Skin skin;
    Picture target;
    ASSERT_TRUE(target.resize(616, 262, true));
    paintSampler(skin, target);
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
