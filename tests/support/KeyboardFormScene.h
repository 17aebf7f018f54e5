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
    {5, 98, 117, false}, {6, 108, 121, true}, {7, 117, 137, false}, {8, 132, 145, true}, {9, 137, 156, false},
    {11, 156, 176, false}, {10, 167, 180, true}, {12, 176, 195, false}, {13, 188, 201, true}, {14, 195, 214, false},
    {15, 209, 222, true}, {16, 214, 234, false}, {17, 234, 253, false}, {18, 244, 257, true}, {19, 253, 272, false},
    {22, 267, 280, true}, {20, 272, 292, false}, {21, 292, 311, false}, {23, 302, 315, true}, {24, 311, 331, false},
    {25, 324, 337, true}, {26, 331, 350, false}, {27, 345, 358, true}, {28, 350, 369, false}, {29, 369, 389, false},
    {30, 380, 393, true}, {31, 389, 408, false}, {52, 403, 416, true}, {32, 408, 428, false}, {33, 428, 447, false},
    {53, 438, 451, true}, {34, 447, 466, false}, {54, 459, 472, true}, {35, 466, 486, false}, {55, 481, 494, true},
    {36, 486, 505, false}, {37, 505, 525, false}, {56, 516, 529, true}, {38, 525, 544, false}, {57, 539, 552, true},
    {39, 544, 563, false}, {40, 563, 583, false}, {58, 574, 587, true}, {41, 583, 602, false}, {59, 595, 608, true},
    {42, 602, 622, false}, {60, 617, 630, true}, {43, 622, 641, false}, {44, 641, 660, false}, {61, 651, 664, true},
    {45, 660, 680, false}, {62, 675, 688, true}, {46, 680, 699, false}, {47, 699, 718, false}, {63, 709, 722, true},
    {48, 718, 738, false}, {64, 731, 744, true}, {49, 738, 757, false}, {65, 752, 765, true}, {50, 757, 777, false},
    {51, 777, 796, false},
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
