// The keyboard and zone-map form as the program loads it: every control the
// keyboard form binds, where it expects it, with the skin's pictures in the
// frames it sets.
#include "support/KeyboardFormScene.h"

#include "vgl/Font.h"
#include "vgl/Picture.h"
#include "vgl/Region.h"

#include <gtest/gtest.h>

#include <set>
#include <typeinfo>

using vgl::Rect;

namespace {

using namespace keyboardform;

struct Loaded {
    Loaded()
    {
        EXPECT_TRUE(context.open(1, 1));
        loaded = load(form, context);
        form.bindControls();
    }
    template <typename T> T* find(int32_t id) { return dynamic_cast<T*>(form.controlById(id)); }

    vgl::ResourceContext context;
    vgl::Form form;
    bool loaded = false;
};

TEST(KeyboardForm, HoldsEveryControlWhereTheKeyboardExpectsIt)
{
    Loaded k;
    ASSERT_TRUE(k.loaded) << vgl::formResultText(k.form.lastReadResult());
    EXPECT_EQ(k.form.getSize(), (vgl::Point{kWidth, kHeight}));
    EXPECT_EQ(k.form.controls().size(), 75u);

    struct Expected {
        int32_t id;
        const std::type_info& kind;
        Rect rect;
        uint32_t layer;
        const char* subKind;
    };
    const Expected others[] = {
        {kTopFrame, typeid(vgl::Label), {0, 0, 796, 7}, 0, ""},
        {kLeftPanel, typeid(vgl::Label), {0, 7, 98, 115}, 0, ""},
        {kHide, typeid(vgl::Switch), {14, 7, 30, 22}, 1, ""},
        {kOptions, typeid(vgl::Switch), {33, 13, 89, 28}, 1, ""},
        {kPitchWheel, typeid(vgl::Selector), {34, 32, 58, 95}, 1, ""},
        {kModulationWheel, typeid(vgl::Selector), {67, 32, 91, 95}, 1, ""},
        {kOctaveDown, typeid(vgl::Switch), {16, 99, 28, 112}, 3, ""},
        {kOctaveFrame, typeid(vgl::Label), {29, 100, 43, 112}, 3, ""},
        {kOctaveGround, typeid(vgl::Label), {30, 101, 42, 111}, 4, ""},
        {kOctaveNumber, typeid(vgl::Label), {30, 101, 42, 111}, 6, ""},
        {kOctaveUp, typeid(vgl::Switch), {43, 99, 55, 112}, 3, ""},
        {kLatch, typeid(vgl::Switch), {57, 98, 95, 113}, 1, ""},
        {kRootKeyStrip, typeid(vgl::Control), {99, 109, 796, 116}, 6, "RootKeyEditor"},
        {kZoneStrip, typeid(vgl::Control), {96, 0, 796, 7}, 6, "ZoneEditor"},
    };
    for (const Expected& e : others) {
        const vgl::Control* c = k.form.controlById(e.id);
        ASSERT_NE(c, nullptr) << e.id;
        EXPECT_EQ(typeid(*c), e.kind) << e.id;
        EXPECT_EQ(c->rect(), e.rect) << e.id;
        EXPECT_EQ(c->layer(), e.layer) << e.id;
        EXPECT_EQ(c->subKind(), e.subKind) << e.id;
    }
    // Every octave number the keyboard shows fits its label whole.
    const auto* octave = k.find<vgl::Label>(kOctaveNumber);
    EXPECT_EQ(octave->look().text(), "+0");
    const vgl::Font* font = octave->look().font().font();
    ASSERT_NE(font, nullptr);
    for (const char* text : {"-3", "-2", "-1", "+0", "+1", "+2"})
        EXPECT_LE(font->textWidth(text), int32_t(octave->rect().width())) << text;

    // The keys: black ones are the switches under 75 pixels high, and they
    // lie over the white ones.
    std::set<int32_t> ids;
    for (int32_t i = 0; i < kKeyCount; ++i) {
        const Key& key = kKeys[i];
        ids.insert(key.id);
        const auto* s = k.find<vgl::Switch>(key.id);
        ASSERT_NE(s, nullptr) << "key " << i;
        EXPECT_EQ(s->rect(), (Rect{key.x1, 7, key.x2, key.black ? 74 : 116})) << "key " << i;
        EXPECT_EQ(s->rect().height() < 75, key.black) << "key " << i;
        EXPECT_EQ(s->layer(), key.black ? 4u : 3u) << "key " << i;
        EXPECT_EQ(s->mode(), uint32_t(vgl::Switch::kModeEveryButtonEvent)) << "key " << i;
        EXPECT_FALSE(s->toggles()) << "key " << i;
    }
    EXPECT_EQ(ids.size(), size_t(kKeyCount));
    // The white keys fill the pane from the left panel to its right edge,
    // side by side, none much wider than another.
    int32_t edge = k.form.controlById(kLeftPanel)->rect().x2;
    for (const Key& key : kKeys) {
        if (key.black)
            continue;
        EXPECT_EQ(key.x1, edge) << key.id;
        EXPECT_GE(key.x2 - key.x1, 19) << key.id;
        EXPECT_LE(key.x2 - key.x1, 20) << key.id;
        edge = key.x2;
    }
    EXPECT_EQ(edge, kWidth);
    for (const Expected& e : others)
        EXPECT_EQ(ids.count(e.id), 0u) << e.id;
}

// A key's state is its frame, all twelve of them, with no pressed or hover
// frames in between; the wheels rest where the keyboard form expects them.
TEST(KeyboardForm, KeyStatesAreFramesAndTheWheelsRestInTheirFrames)
{
    Loaded k;
    ASSERT_TRUE(k.loaded);
    for (const Key& key : kKeys) {
        auto* s = k.find<vgl::Switch>(key.id);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->stateCount(), kKeyStates) << key.id;
        for (uint32_t state = 0; state < kKeyStates; ++state) {
            s->setState(state);
            EXPECT_EQ(s->currentFrame(), state) << key.id;
        }
        s->setState(0);
    }
    struct Wheel {
        int32_t id;
        float value;
        uint32_t frame;
    };
    for (const Wheel& w : {Wheel{kPitchWheel, -1.0f, 0}, Wheel{kPitchWheel, 0.0f, 16}, Wheel{kPitchWheel, 1.0f, 32},
                           Wheel{kModulationWheel, 0.0f, 0}, Wheel{kModulationWheel, 1.0f, 32}}) {
        auto* s = k.find<vgl::Selector>(w.id);
        ASSERT_NE(s, nullptr);
        s->setValue(w.value);
        EXPECT_EQ(s->currentFrame(), w.frame) << w.id << " at " << w.value;
    }
}

// Painted, the keys in different states show different faces, a played key
// differs from its state unplayed, and the frames around the keys are the
// skin's, not the form's own background.
TEST(KeyboardForm, PaintsEveryStateApart)
{
    Loaded k;
    ASSERT_TRUE(k.loaded);
    showStates(k.form);
    vgl::Picture p;
    ASSERT_TRUE(p.resize(kWidth, kHeight, true));
    vgl::Region all(Rect{0, 0, kWidth, kHeight});
    k.form.draw(p, all);
    const auto column = [&](int32_t x, int32_t from, int32_t to) {
        std::vector<uint32_t> px;
        for (int32_t y = from; y < to; ++y)
            px.push_back(p.pixel(x, y));
        return px;
    };
    const auto middle = [](int32_t i) { return (kKeys[i].x1 + kKeys[i].x2) / 2; };
    // White keys 0 (no zone), 5 (zone), 17 (selection), 24 (tone machine),
    // 36 (slice machine) and 48 (made from a slice), below the black keys.
    std::set<std::vector<uint32_t>> faces;
    for (int32_t i : {0, 5, 17, 24, 36, 48})
        faces.insert(column(middle(i), 78, 100));
    EXPECT_EQ(faces.size(), 6u);
    // Key 9 is played inside the zone, key 7 not.
    EXPECT_NE(column(middle(9), 7, 116), column(middle(7), 7, 116));
    EXPECT_NE(p.pixel(40, 60) & 0xffffff, 0x0a0b0du); // the left panel
    EXPECT_NE(p.pixel(300, 3) & 0xffffff, 0x0a0b0du); // the zone strip's track
}

} // namespace
