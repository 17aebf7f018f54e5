#pragma once

// The keyboard and zone-map form (FRM 4, compiled from
// resources/forms/4.form) loaded in the embedded skin, as the program's
// keyboard form loads it, for the tests that check and show it. The
// program's two strip kinds stand in as plain controls. Header only: a
// program that includes it links vgl and gwFormResources.
#include "vgl/ControlKinds.h"
#include "vgl/Form.h"
#include "vgl/Label.h"
#include "vgl/ResourceCache.h"
#include "vgl/Selector.h"
#include "vgl/Switch.h"

#include <cstdint>
#include <memory>

namespace keyboardform {

constexpr int32_t kForm = 4;
constexpr int32_t kWidth = 796;
constexpr int32_t kHeight = 116;
constexpr int32_t kKeyCount = 61;
constexpr uint32_t kKeyStates = 12; // six looks, then the same played

enum ControlId : int32_t {
    kLeftPanel = 1,
    kRightFrame = 2,
    kPitchWheel = 3,
    kModulationWheel = 4,
    kHide = 66,
    kTopFrame = 67,
    kZoneStrip = 68,
    kOctaveDown = 69,
    kLatch = 70,
    kOctaveUp = 71,
    kOctaveFrame = 72,
    kOctaveGround = 73,
    kOctaveNumber = 74,
    kOptions = 75,
    kRootKeyStrip = 76,
};

// The keys by key index: control id, left and right edges, black or white.
// White keys span y 7 to 116, black keys 7 to 74.
struct Key {
    int32_t id;
    int32_t x1, x2;
    bool black;
};
constexpr Key kKeys[kKeyCount] = {
    {5, 98, 116, false}, {6, 108, 121, true}, {7, 117, 135, false}, {8, 131, 144, true}, {9, 136, 154, false},
    {11, 154, 172, false}, {10, 164, 177, true}, {12, 173, 191, false}, {13, 185, 198, true},
    {14, 192, 209, false}, {15, 205, 218, true}, {16, 210, 228, false}, {17, 228, 246, false},
    {18, 238, 251, true}, {19, 247, 265, false}, {22, 261, 274, true}, {20, 266, 284, false},
    {21, 284, 302, false}, {23, 294, 307, true}, {24, 303, 321, false}, {25, 315, 328, true},
    {26, 322, 339, false}, {27, 335, 348, true}, {28, 340, 358, false}, {29, 358, 376, false},
    {30, 368, 381, true}, {31, 377, 395, false}, {52, 391, 404, true}, {32, 396, 414, false},
    {33, 414, 432, false}, {53, 424, 437, true}, {34, 433, 451, false}, {54, 445, 458, true},
    {35, 452, 469, false}, {55, 465, 478, true}, {36, 470, 488, false}, {37, 488, 506, false},
    {56, 498, 511, true}, {38, 507, 525, false}, {57, 521, 534, true}, {39, 526, 544, false},
    {40, 544, 562, false}, {58, 554, 567, true}, {41, 563, 581, false}, {59, 575, 588, true},
    {42, 582, 599, false}, {60, 595, 608, true}, {43, 600, 618, false}, {44, 618, 636, false},
    {61, 628, 641, true}, {45, 637, 655, false}, {62, 651, 664, true}, {46, 656, 674, false},
    {47, 674, 692, false}, {63, 684, 697, true}, {48, 693, 711, false}, {64, 705, 718, true},
    {49, 712, 729, false}, {65, 725, 738, true}, {50, 730, 748, false}, {51, 748, 766, false},
};

// Loads the form into form, bound to context (opened on the skin's maps).
inline bool load(vgl::Form& form, vgl::ResourceContext& context)
{
    if (!std::unique_ptr<vgl::Control>(vgl::createControlByKind("Switch")))
        vgl::registerLibraryControlKinds();
    for (const char* strip : {"RootKeyEditor", "ZoneEditor"})
        if (!std::unique_ptr<vgl::Control>(vgl::createControlByKind(strip)))
            vgl::registerControlKind(strip, [] { return new vgl::Control; });
    form.setResourceContext(&context);
    return form.loadFromResource(kForm);
}

// The keys in every state, as a keyboard with zones shows them: a sampler
// zone, a drag's selection, a tone machine zone, a slice machine zone and
// zones made from slices, some keys played; the wheels turned and latch on.
inline void showStates(vgl::Form& form)
{
    struct Range {
        int32_t from, to;
        uint32_t state;
    };
    const Range ranges[] = {{5, 16, 1}, {17, 21, 2}, {24, 35, 3}, {36, 47, 4}, {48, 55, 5}};
    for (int32_t i = 0; i < kKeyCount; ++i) {
        uint32_t state = 0;
        for (const Range& r : ranges)
            if (i >= r.from && i <= r.to)
                state = r.state;
        if (i == 9 || i == 10 || i == 28 || i == 40 || i == 50 || i == 51 || i == 58)
            state += kKeyStates / 2;
        if (auto* key = dynamic_cast<vgl::Switch*>(form.controlById(kKeys[i].id)))
            key->setState(state);
    }
    if (auto* pitch = dynamic_cast<vgl::Selector*>(form.controlById(kPitchWheel)))
        pitch->setValue(0.4f);
    if (auto* modulation = dynamic_cast<vgl::Selector*>(form.controlById(kModulationWheel)))
        modulation->setValue(0.65f);
    if (auto* latch = dynamic_cast<vgl::Switch*>(form.controlById(kLatch)))
        latch->setState(1);
}

} // namespace keyboardform
