#pragma once

// Form source: resources/forms/999.form
#include "vgl/Control.h"
#include "vgl/Dialog.h"
#include "vgl/Form.h"
#include "vgl/FormWindow.h"

#include <array>
#include <cstdint>

class EngineEditor;

namespace vgl {
class Label;
class ResourceContext;
class Selector;
class Switch;
class ValueEdit;
} // namespace vgl

namespace dorvel {

// The form of the options dialog: ten switches of process-wide settings,
// the master tune as a slider and a number field that follow each other, and
// the library folder. Every control writes its setting at once.
class OptionsForm : public vgl::Form, public vgl::ControlListener {
public:
    enum ControlId : int32_t {
        kMasterTuneSlider = 8,
        kMasterTuneField = 25,
        kCloseButton = 22,
        kInflateSwitch = 2,
        kStdCcSwitch = 5,
        kAutoEnableSwitch = 9,
        kGroupOutputSwitch = 10,
        kKeyboardMappingSwitch = 15,
        kDefaultClickSwitch = 18,
        kComputerKeyboardSwitch = 21,
        kCombineStereoSwitch = 26,
        kLog2ZoomSwitch = 34,
        kCloneGroupSwitch = 39,
        kLibraryButton = 32,
        kLibraryLabel = 33,
    };

    explicit OptionsForm(EngineEditor* engine) : mEngine(engine) {}

    void bindControls() override;
    void unbindControls() override;
    bool onControlEvent(int32_t controlId, uint32_t code, void* data) override;

    void showSwitches(const vgl::Control* source);
    void showMasterTune(const vgl::Control* source);
    void showLibraryFolder();
    void chooseLibraryFolder();

private:
    bool* settingOf(int32_t switchId) const;

    EngineEditor* mEngine;
    vgl::Selector* mSlider = nullptr;
    vgl::ValueEdit* mField = nullptr;
    vgl::Label* mLibraryLabel = nullptr;
    std::array<vgl::Switch*, 10> mSwitches{};
};

// The "GENERAL OPTIONS" window: the options form and its one button, which
// closes it.
class OptionsDialog : public vgl::ModalDialog, public vgl::ControlListener {
public:
    OptionsDialog(vgl::ResourceContext& context, EngineEditor* engine);
    ~OptionsDialog() override;
    bool onControlEvent(int32_t controlId, uint32_t code, void* data) override;
    OptionsForm& form() { return mForm; }

private:
    vgl::FormWindow mWindow;
    OptionsForm mForm;
};

} // namespace dorvel
