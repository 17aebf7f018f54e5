#pragma once

// Form source: resources/forms/25.form
#include "vgl/Control.h"
#include "vgl/Dialog.h"
#include "vgl/Form.h"
#include "vgl/FormWindow.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>

class AutomationEntry;
class EngineEditor;

namespace vgl {
class Label;
class List;
class ResourceContext;
class Switch;
class ValueEdit;
} // namespace vgl

namespace dorvel {

// The form of the MIDI automation dialog: the controller rows (or the host
// automation ids) with what each drives in the multi, the connection's
// smoothing and soft takeover, and the user's choice, which the opener reads
// after the dialog closed. While open it learns the first controller moved
// far enough.
class AutDialogForm : public vgl::Form, public vgl::ControlListener {
public:
    enum ControlId : int32_t {
        kSmoothingField = 3,
        kSmoothingCaption = 6,
        kSetButton = 5,
        kCloseButton = 8,
        kRemoveButton = 10,
        kSoftTakeOverCaption = 14,
        kList = 17,
        kSoftTakeOverSwitch = 18,
        kTitle = 21,
        kSmoothingFrame = 28,
    };
    enum Result : int32_t { kNothing = 0, kAssign = 1, kRemove = 2, kClose = 3 };

    static constexpr int32_t kControllers = 128;
    // Controllers from here on (the channel mode messages) are never learned.
    static constexpr int32_t kFirstUnlearned = 123;
    // How far a controller must move before it is learned.
    static constexpr int32_t kLearnSpan = 30;
    static constexpr int32_t kHostAutomationIds = 15;
    static constexpr float kDefaultSmoothing = 75.0f;

    AutDialogForm();

    void bindControls() override;
    void unbindControls() override;
    bool handleEvent(uint32_t code, void* data) override;
    bool onControlEvent(int32_t controlId, uint32_t code, void* data) override;

    // Takes the parameter: its current connection, the list, and an empty
    // pending-controller record to learn from.
    void openFor(EngineEditor* engine, int32_t slot, int32_t group, int32_t index, int32_t parameterId);
    void fillList();
    // One step of MIDI learn; true when a controller was learned.
    bool learnStep();
    // Parameters that take no smoothing.
    static bool takesNoSmoothing(int32_t parameterId);
    // The parameter the dialog assigns, as the list names connections
    // ("group filter -> Cutoff"); the title shows it after "MIDI CC#".
    std::string targetText() const;
    void setCloseRequest(std::function<void()> close) { mCloseRequest = std::move(close); }

    std::array<int16_t, kControllers> maxValue;
    std::array<int16_t, kControllers> minValue;
    EngineEditor* engine = nullptr;
    int32_t slot = -1;
    int32_t group = -1;
    int32_t index = 0;
    int32_t parameterId = 0;
    int32_t result = kNothing;
    uint8_t softTakeOver = 1;
    float smoothing = kDefaultSmoothing;
    uint8_t midiControllerMode = 1;
    int32_t selectedRow = -1;
    AutomationEntry* currentEntry = nullptr;
    // The slot of the connection a removal names (rows list the whole multi).
    int32_t removeSlot = -1;

    vgl::List* list() const { return mList; }
    vgl::ValueEdit* smoothingField() const { return mSmoothingField; }
    vgl::Switch* softTakeOverSwitch() const { return mSoftTakeOverSwitch; }

private:
    bool acting() const;
    float fieldSmoothing() const;
    AutomationEntry* entryOfRow(int32_t row) const;

    vgl::List* mList = nullptr;
    vgl::Switch* mCloseButton = nullptr;
    vgl::Switch* mSetButton = nullptr;
    vgl::Switch* mRemoveButton = nullptr;
    vgl::Switch* mSoftTakeOverSwitch = nullptr;
    vgl::ValueEdit* mSmoothingField = nullptr;
    vgl::Label* mSmoothingFrame = nullptr;
    vgl::Label* mSmoothingCaption = nullptr;
    vgl::Label* mTitle = nullptr;
    std::function<void()> mCloseRequest;
};

// "MIDI CC#": the modal dialog around the form for one parameter of a slot
// (group -1: the instrument level). The opener runs it, reads the form's
// fields and applies them.
class AutDialog : public vgl::ModalDialog, public vgl::ControlListener {
public:
    AutDialog(vgl::ResourceContext& context, EngineEditor* engine, int32_t slot, int32_t group, int32_t index,
              int32_t parameterId);
    ~AutDialog() override;

    bool run(const vgl::WindowParams& params);
    bool onControlEvent(int32_t controlId, uint32_t code, void* data) override;
    AutDialogForm& form() { return mForm; }

private:
    vgl::FormWindow mWindow;
    AutDialogForm mForm;
};

} // namespace dorvel
