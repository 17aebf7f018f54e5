#pragma once

// Forms of the embedded skin: one of every control kind of the GUI library
// in a fixed scene, loaded from its compiled form source (the window tests
// and the screenshots), and a grid of many controls built in code (the
// redraw benchmark). Header only: a program that includes it links vgl, and
// gwFormResources for the scene.
#include "vgl/ButtonMenu.h"
#include "vgl/Chrome.h"
#include "vgl/ControlKinds.h"
#include "vgl/Form.h"
#include "vgl/Label.h"
#include "vgl/List.h"
#include "vgl/ResourceCache.h"
#include "vgl/Selector.h"
#include "vgl/SubForm.h"
#include "vgl/Switch.h"
#include "vgl/TextEdit.h"
#include "vgl/TreeView.h"
#include "vgl/ValueEdit.h"

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace gallery {

// Skin ids (resources/README.md).
enum SkinPicture : int32_t {
    kPanel = 1,
    kInset = 3,
    kPushButton = 4,
    kToggle = 5,
    kCheckBox = 6,
    kKnob = 7,
    kSmallKnob = 8,
    kVTrack = 9,
    kVHandle = 10,
    kHTrack = 11,
    kHHandle = 12,
    kVMeter = 13,
    kHMeter = 14,
    kMenuButton = 17,
    kHeader = 19,
    kExpander = 20,
};
enum SkinFont : int32_t { kText = 1, kSmall = 2, kCaption = 3, kBold = 5, kValue = 6, kMono = 9, kTitle = 10 };
constexpr uint32_t kInsetColour = 0xff121418;
constexpr uint32_t kEdgeColour = 0xff333945;

// Controls made in code carry the kind name a form resource would give them,
// so that the form can be written and read back.
template <typename T> T* add(vgl::Form& form, T* control, int32_t id, vgl::Rect r)
{
    control->setKind(T::kindName());
    control->setId(id);
    control->setRect(r);
    form.addControl(control);
    return control;
}

inline vgl::Label* label(vgl::Form& form, int32_t id, vgl::Rect r, const std::string& text, int32_t font)
{
    auto* l = new vgl::Label;
    l->setBackgroundMode(vgl::BackgroundElement::kNone);
    l->look().setFont(font, nullptr);
    l->setText(text);
    return add(form, l, id, r);
}

inline vgl::Switch* toggle(vgl::Form& form, int32_t id, int32_t x, int32_t y)
{
    auto* s = new vgl::Switch;
    s->setBackgroundMode(vgl::BackgroundElement::kFrame);
    s->setPicture(kToggle);
    s->setFlags(true, true, false, false);
    s->setPressedFrames(true);
    return add(form, s, id, {x, y, x + 36, y + 18});
}

inline vgl::Switch* pushButton(vgl::Form& form, int32_t id, vgl::Rect r, const std::string& text)
{
    auto* s = new vgl::Switch;
    s->setBackgroundMode(vgl::BackgroundElement::kNinePart);
    s->setPicture(kPushButton);
    s->setFlags(true, true, false, false);
    s->setPressedFrames(true);
    s->setToggles(false);
    s->setMode(vgl::Switch::kModeOnRelease);
    s->look().setFont(kBold, nullptr);
    s->look().setAlignment(vgl::TextElement::kCentre, vgl::TextElement::kCentre);
    s->setText(text);
    return add(form, s, id, r);
}

inline vgl::Switch* checkBox(vgl::Form& form, int32_t id, int32_t x, int32_t y)
{
    auto* s = new vgl::Switch;
    s->setBackgroundMode(vgl::BackgroundElement::kFrame);
    s->setPicture(kCheckBox);
    s->setFlags(true, true, false, false);
    return add(form, s, id, {x, y, x + 16, y + 16});
}

inline vgl::Selector* knob(vgl::Form& form, int32_t id, int32_t x, int32_t y, bool small, float position)
{
    auto* s = new vgl::Selector;
    s->setFrameMode(true);
    s->setDisabledFrame(true);
    s->setSteps(128);
    s->setSensitivity(1.0f);
    s->background().setMode(vgl::BackgroundElement::kNone);
    s->setHandlePicture(small ? kSmallKnob : kKnob);
    s->setPosition(position);
    const int32_t side = small ? 28 : 40;
    return add(form, s, id, {x, y, x + side, y + side});
}

// A slider over its track: the track is a label of its own, centred under
// the handle's path, so that it keeps its thickness.
inline vgl::Selector* slider(vgl::Form& form, int32_t id, vgl::Rect r, bool vertical, float position)
{
    auto* track = new vgl::Label;
    track->setBackgroundMode(vgl::BackgroundElement::kNinePart);
    track->look().setPictureId(vertical ? kVTrack : kHTrack);
    const int32_t cx = (r.x1 + r.x2) / 2, cy = (r.y1 + r.y2) / 2;
    const vgl::Rect along = vertical ? vgl::Rect{cx - 5, r.y1, cx + 5, r.y2} : vgl::Rect{r.x1, cy - 5, r.x2, cy + 5};
    add(form, track, id + 1000, along);
    auto* s = new vgl::Selector;
    s->setVertical(vertical);
    s->setDisabledFrame(true);
    s->setSteps(100);
    s->setHandlePicture(vertical ? kVHandle : kHHandle);
    s->setPosition(position);
    return add(form, s, id, r);
}

inline vgl::ValueEdit* valueField(vgl::Form& form, int32_t id, vgl::Rect r, float value)
{
    auto* v = new vgl::ValueEdit;
    v->look().setMode(vgl::BackgroundElement::kNinePart);
    v->look().setPictureId(kInset);
    v->look().setFont(kMono, nullptr);
    v->look().setAlignment(vgl::TextElement::kCentre, vgl::TextElement::kCentre);
    v->setMaximum(20000.0f);
    v->setMinimum(20.0f);
    v->setFormat("%.0f Hz");
    v->setDragSensitivity(1.0f);
    v->setValue(value);
    return add(form, v, id, r);
}

inline vgl::TextEdit* textField(vgl::Form& form, int32_t id, vgl::Rect r, const std::string& text)
{
    auto* t = new vgl::TextEdit;
    t->look().setMode(vgl::BackgroundElement::kNinePart);
    t->look().setPictureId(kInset);
    t->look().setFont(kText, nullptr);
    t->look().setMarginLeft(5);
    t->look().setMarginTop(4);
    t->setText(text);
    return add(form, t, id, r);
}

inline vgl::LevelMonitor* meter(vgl::Form& form, int32_t id, int32_t x, int32_t y, bool vertical, uint32_t level)
{
    auto* m = new vgl::LevelMonitor;
    m->setPicture(vertical ? kVMeter : kHMeter);
    m->setLevel(level);
    return add(form, m, id, vertical ? vgl::Rect{x, y, x + 10, y + 120} : vgl::Rect{x, y, x + 120, y + 10});
}

// The scene of the window tests: a 640 x 400 panel with one of every kind.
struct Scene {
    static constexpr int32_t kWidth = 640;
    static constexpr int32_t kHeight = 400;

    vgl::Switch* toggle = nullptr;
    vgl::Switch* play = nullptr;
    vgl::Switch* check = nullptr;
    vgl::ButtonMenu* menu = nullptr;
    vgl::Selector* knob = nullptr;
    vgl::Selector* smallKnob = nullptr;
    vgl::Selector* hSlider = nullptr;
    vgl::Selector* vSlider = nullptr;
    vgl::ValueEdit* value = nullptr;
    vgl::TextEdit* text = nullptr;
    vgl::List* list = nullptr;
    vgl::TreeView* tree = nullptr;
    vgl::LevelMonitor* vMeter = nullptr;
    vgl::LevelMonitor* hMeter = nullptr;
    vgl::Scope* scope = nullptr;
    vgl::ShadeArea* shade = nullptr;
    vgl::SubForm* sub = nullptr;
};

// The scene's forms, compiled from resources/forms/ (a program that shows
// them links gwFormResources).
constexpr int32_t kSceneForm = 9000;
constexpr int32_t kSceneSubForm = 9001;

template <typename T> T* find(vgl::Form& form, int32_t id)
{
    return dynamic_cast<T*>(form.controlById(id));
}

// Loads the scene's panel into form (with context, opened on the skin's
// maps) and fills in what a form resource does not hold: positions and
// values, list rows, tree nodes and the scope's curve. A pointer stays null
// when its control is missing.
inline Scene buildScene(vgl::Form& form, vgl::ResourceContext& context)
{
    // The control kinds the form resource names, once.
    if (!std::unique_ptr<vgl::Control>(vgl::createControlByKind(vgl::Scope::kindName()))) {
        vgl::registerLibraryControlKinds();
        vgl::Scope::registerKind();
    }
    // Popup lists in the skin's colours (they take the style when made), as
    // the program's start-up sets them.
    vgl::setPopupListStyle(vgl::Chrome::popupListStyle());

    form.setResourceContext(&context);
    form.loadFromResource(kSceneForm);

    Scene s;
    s.toggle = find<vgl::Switch>(form, 2);
    s.play = find<vgl::Switch>(form, 3);
    s.check = find<vgl::Switch>(form, 4);
    s.menu = find<vgl::ButtonMenu>(form, 5);
    s.knob = find<vgl::Selector>(form, 6);
    s.smallKnob = find<vgl::Selector>(form, 7);
    s.hSlider = find<vgl::Selector>(form, 8);
    s.value = find<vgl::ValueEdit>(form, 9);
    s.text = find<vgl::TextEdit>(form, 10);
    s.vSlider = find<vgl::Selector>(form, 11);
    s.vMeter = find<vgl::LevelMonitor>(form, 12);
    s.scope = find<vgl::Scope>(form, 13);
    s.sub = find<vgl::SubForm>(form, 14);
    s.shade = find<vgl::ShadeArea>(form, 15);
    s.hMeter = find<vgl::LevelMonitor>(form, 16);
    s.list = find<vgl::List>(form, 18);
    s.tree = find<vgl::TreeView>(form, 19);

    if (s.menu)
        s.menu->setValue(0);
    for (auto [selector, position] : {std::pair{s.knob, 0.3f}, std::pair{s.smallKnob, 0.75f},
                                      std::pair{s.hSlider, 0.4f}, std::pair{s.vSlider, 0.6f}})
        if (selector)
            selector->setPosition(position);
    if (s.value)
        s.value->setValue(440.0f);
    if (s.vMeter)
        s.vMeter->setLevel(170);
    if (s.hMeter)
        s.hMeter->setLevel(120);
    if (s.scope) {
        // A swelling wave, as an envelope or a sample overview shows.
        int32_t wave[232];
        for (int i = 0; i < 232; ++i) {
            const double t = 2 * 3.141592653589793 * i;
            wave[i] = int32_t(std::lround(31.5 + 26 * std::sin(t / 58) * (0.55 + 0.45 * std::cos(t / 232))));
        }
        s.scope->setValues(wave, 232);
    }
    if (s.list) {
        s.list->column(0).width = 150;
        s.list->column(0).title = "Port";
        s.list->column(1).width = 100;
        s.list->column(1).title = "Channel";
        s.list->column(1).editable = 1;
        const char* ports[] = {"system:playback_1", "system:playback_2", "Bus A left", "Bus A right",
                               "Headphones with a very long name", "Monitor"};
        for (int i = 0; i < 6; ++i) {
            const int32_t r = s.list->addRow();
            s.list->setCellText(r, 0, ports[i], nullptr);
            s.list->setCellText(r, 1, std::to_string(i + 1).c_str(), nullptr);
        }
    }
    if (s.tree) {
        vgl::TreeNode& root = s.tree->root();
        root.name = "Library";
        for (const char* group : {"Drums", "Keys", "Strings"}) {
            vgl::TreeNode* g = root.add(group);
            g->iconFrame = 0;
            g->openIconFrame = 1;
            for (int i = 1; i <= 3; ++i)
                g->add(std::string(group) + " " + std::to_string(i))->iconFrame = -1;
        }
        root.children[0]->expanded = true;
    }
    return s;
}

// A grid of cells of eleven controls each (caption, toggle, push button,
// check box, two knobs, value and text fields, a slider over its track and a
// meter), filled until the form holds `controls` controls.
inline size_t buildGrid(vgl::Form& form, vgl::ResourceContext& context, int32_t width, int32_t height,
                        size_t controls)
{
    form.setResourceContext(&context);
    form.setSize({width, height});
    form.background().setMode(vgl::BackgroundElement::kNinePart);
    form.setBackgroundPicture(kPanel);
    form.bindControls();
    constexpr int32_t kCellW = 200, kCellH = 150;
    int32_t id = 1;
    const auto full = [&] { return form.controls().size() >= controls; };
    for (int32_t cell = 0; !full(); ++cell) {
        const int32_t x = 8 + (cell % (width / kCellW)) * kCellW;
        const int32_t y = 8 + (cell / (width / kCellW)) * kCellH;
        const std::function<void()> parts[] = {
            [&] { label(form, id++, {x, y, x + 190, y + 14}, "Cell " + std::to_string(cell + 1), kCaption); },
            [&] { toggle(form, id++, x, y + 20); },
            [&] { pushButton(form, id++, {x + 44, y + 18, x + 104, y + 40}, "Go"); },
            [&] { checkBox(form, id++, x + 112, y + 21); },
            [&] { knob(form, id++, x, y + 48, true, 0.25f); },
            [&] { knob(form, id++, x + 36, y + 44, false, 0.6f); },
            [&] { valueField(form, id++, {x + 84, y + 50, x + 190, y + 70}, 1000.0f); },
            [&] { textField(form, id++, {x + 84, y + 76, x + 190, y + 96}, "Text"); },
            [&] { slider(form, id++, {x, y + 100, x + 190, y + 126}, false, 0.5f); },
            [&] { meter(form, id++, x, y + 132, false, 128); },
        };
        for (const auto& part : parts)
            if (!full())
                part();
    }
    return form.controls().size();
}

} // namespace gallery
