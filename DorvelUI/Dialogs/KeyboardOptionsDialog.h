#pragma once

// Form source: resources/forms/5.form
#include "vgl/Control.h"
#include "vgl/Dialog.h"
#include "vgl/Form.h"
#include "vgl/FormWindow.h"

#include "Engine/Model/NoteValue.h"

#include <cstdint>

class EngineEditor;

namespace vgl {
class ButtonMenu;
class ResourceContext;
class Selector;
class Switch;
class ValueEdit;
} // namespace vgl

namespace dorvel {

// The form of the keyboard options: the pitch-bend range, the modulation
// wheel's amount and destination (the first routes of the group's external
// modulators 0 and 9), key follow, and the instrument's input quantisation.
// Every change is applied at once.
class KeyboardOptionsForm : public vgl::Form, public vgl::ControlListener {
public:
    enum ControlId : int32_t {
        kWheelDestination = 4,
        kBendKnob = 5,
        kWheelKnob = 6,
        kBendField = 15,
        kWheelField = 16,
        kCloseButton = 17,
        kQuantizeLength = 19,
        kQuantizeMode = 22,
        kKeyFollowSwitch = 67,
    };
    static constexpr int32_t kBendModulator = 0;
    static constexpr int32_t kWheelModulator = 9;

    KeyboardOptionsForm(EngineEditor* engine, int32_t slot, int32_t group) : mEngine(engine), mSlot(slot), mGroup(group) {}

    void bindControls() override;
    void unbindControls() override;
    bool onControlEvent(int32_t controlId, uint32_t code, void* data) override;
    // Every control but the excluded one from the model.
    void refresh(const vgl::Control* excluded);

    // The wheel menu's position of a route target, and back (-1 for none).
    static int32_t wheelPosition(int32_t target);
    static int32_t wheelTarget(int32_t position);
    // The length menu's position of a quantise length in quarter notes; -1
    // for an unsynced length.
    static int32_t lengthPosition(const NoteValue& value);

private:
    bool editable() const;

    EngineEditor* mEngine;
    int32_t mSlot;
    int32_t mGroup;
    // The note length of the menu's choice; unsynced until one is chosen,
    // so that the menu shows the instrument's length only once picked.
    NoteValue mNoteValue;
    vgl::Selector* mBendKnob = nullptr;
    vgl::Selector* mWheelKnob = nullptr;
    vgl::ValueEdit* mBendField = nullptr;
    vgl::ValueEdit* mWheelField = nullptr;
    vgl::ButtonMenu* mWheelMenu = nullptr;
    vgl::ButtonMenu* mModeMenu = nullptr;
    vgl::ButtonMenu* mLengthMenu = nullptr;
    vgl::Switch* mKeyFollow = nullptr;
};

// The "KEYBOARD OPTIONS" window around the form; its close button ends it.
class KeyboardOptionsDialog : public vgl::ModalDialog, public vgl::ControlListener {
public:
    KeyboardOptionsDialog(vgl::ResourceContext& context, EngineEditor* engine, int32_t slot, int32_t group);
    ~KeyboardOptionsDialog() override;
    bool onControlEvent(int32_t controlId, uint32_t code, void* data) override;
    // Shows the model and runs the dialog until it is closed.
    void run(vgl::WindowHandle* parent);
    KeyboardOptionsForm& form() { return mForm; }

private:
    vgl::FormWindow mWindow;
    KeyboardOptionsForm mForm;
};

} // namespace dorvel
