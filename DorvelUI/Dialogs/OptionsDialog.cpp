/*
 * Edits process-wide settings from a modal window and writes each change as it happens.
 * OptionsForm::onControlEvent finds the setting behind a control, stores the new value and, when
 * an engine was given, passes the settings on to it. The show methods go the other way, from
 * settings to controls, and the ones for switches and tuning skip the control that caused the
 * change. The library folder takes a path of its own: it is picked, checked for the content file
 * and only then stored.
 */
#include "DorvelUI/Dialogs/OptionsDialog.h"

#include "DorvelUI/Shell/AppSettings.h"
#include "DorvelUI/Forms/EditorForm.h"
#include "DorvelUI/Shell/Edition.h"
#include "DorvelUI/Shell/MessageBoxRequest.h"

#include "Engine/Import/SaveOptions.h"
#include "gp/DirectoryScanner.h"
#include "platform/X11Display.h"
#include "vgl/Label.h"
#include "vgl/ResourceCache.h"
#include "vgl/Selector.h"
#include "vgl/Switch.h"
#include "vgl/ValueEdit.h"

#include <cmath>
#include <cstdint>

namespace dorvel {

namespace {

constexpr int32_t kOptionsFrm = 999;
constexpr const char* kOptionsDialogName = "OptionsForm";

// The ten option switches, in the order of mSwitches.
constexpr int32_t kSwitchIds[] = {
    OptionsForm::kInflateSwitch,         OptionsForm::kStdCcSwitch,          OptionsForm::kAutoEnableSwitch,
    OptionsForm::kGroupOutputSwitch,     OptionsForm::kKeyboardMappingSwitch, OptionsForm::kDefaultClickSwitch,
    OptionsForm::kComputerKeyboardSwitch, OptionsForm::kCombineStereoSwitch, OptionsForm::kLog2ZoomSwitch,
    OptionsForm::kCloneGroupSwitch,
};
// mSwitches has ten places and shares its index with this table, so a different count would leave
// a place without its switch or read past the table's end.
static_assert(std::size(kSwitchIds) == 10);

// Turns a tuning factor into cents, 1200 to the octave: 1 gives 0, 2 gives 1200 and 0.5 gives
// -1200. The factor must be above 0 for the logarithm to be finite.
float centsOf(float factor)
{
    return float(1200.0 * std::log2(double(factor)));
}

// The inverse of centsOf: 100 cents give 2^(1/12), about 1.0595, and 0 cents give exactly 1.
float factorOf(float cents)
{
    return float(std::exp2(double(cents) / 1200.0));
}

} // namespace

// Serves both directions, showing and storing. The null result lets onControlEvent tell the option
// switches from other controls, but showSwitches dereferences without a check, so each id in
// kSwitchIds needs a case here.
bool* OptionsForm::settingOf(int32_t switchId) const
{
    AppSettings& s = appSettings();
    switch (switchId) {
    case kInflateSwitch: return &s.inflateSamplesTo32Bit;
    case kStdCcSwitch: return &s.useStdCCs;
    case kAutoEnableSwitch: return &s.autoEnableFX;
    case kGroupOutputSwitch: return &s.useGroupOutput;
    case kKeyboardMappingSwitch: return &s.showKeyboardMapping;
    case kDefaultClickSwitch: return &s.enableDefaultClick;
    case kComputerKeyboardSwitch: return &s.activateComputerKeyboard;
    case kCombineStereoSwitch: return &s.autoCombineImportedSamples;
    case kLog2ZoomSwitch: return &s.useLog2Zoom;
    case kCloneGroupSwitch: return &s.cloneNewGroup;
    default: return nullptr;
    }
}

void OptionsForm::bindControls()
{
    vgl::Form::bindControls();
    auto bind = [&](int32_t id, const char* kind) { return requireControl(*this, id, kind, kOptionsDialogName, __LINE__); };
    mSlider = static_cast<vgl::Selector*>(bind(kMasterTuneSlider, "Selector"));
    mField = static_cast<vgl::ValueEdit*>(bind(kMasterTuneField, "ValueEdit"));
    mLibraryLabel = static_cast<vgl::Label*>(bind(kLibraryLabel, "Label"));
    for (size_t i = 0; i < mSwitches.size(); ++i)
        mSwitches[i] = static_cast<vgl::Switch*>(bind(kSwitchIds[i], "Switch"));
    // Cloning the group with a new sample is shown but not offered.
    vgl::Switch* clone = mSwitches.back();
    // Registered here because the loop below leaves this switch out.
    clone->addListener(this);
    clone->setEnabled(false);
    mSlider->addListener(this);
    mField->addListener(this);
    bind(kCloseButton, "Switch")->addListener(this);
    bind(kLibraryButton, "Switch")->addListener(this);
    for (vgl::Switch* option : mSwitches)
        if (option != clone)
            option->addListener(this);
    // The controls are filled once all pointers are set; null as the source means that no control
    // is skipped.
    showLibraryFolder();
    showMasterTune(nullptr);
    showSwitches(nullptr);
}

void OptionsForm::unbindControls()
{
    // Cleared before the base unbinds, so that the null checks in the show methods skip controls
    // that are gone.
    mSlider = nullptr;
    mField = nullptr;
    mLibraryLabel = nullptr;
    mSwitches.fill(nullptr);
    vgl::Form::unbindControls();
}

void OptionsForm::showSwitches(const vgl::Control* source)
{
    for (size_t i = 0; i < mSwitches.size(); ++i)
        if (mSwitches[i] && mSwitches[i] != source)
            mSwitches[i]->setValue(*settingOf(kSwitchIds[i]) ? 1 : 0);
}

// The source is the control being edited. It keeps its own value, since the way through the float
// factor and back to cents can change the last digits.
void OptionsForm::showMasterTune(const vgl::Control* source)
{
    const float cents = centsOf(appSettings().masterTuneFactor);
    if (mField && source != mField)
        mField->setValue(cents);
    if (mSlider && source != mSlider)
        mSlider->setValue(cents);
}

void OptionsForm::showLibraryFolder()
{
    if (!mLibraryLabel)
        return;
    const std::string& stored = appSettings().contentDir;
    // The marker for an unset folder is shown as it stands and never converted to a path.
    mLibraryLabel->setText(stored == AppSettings::kContentDirNotSet ? stored
                                                                    : std::string(libraryFolderPath().toNativeText().c_str()));
}

void OptionsForm::chooseLibraryFolder()
{
    SaveOptions request;
    request.kind = SaveOptions::kFolderBrowser;
    request.noRemember = true;
    // The browser starts in the present library folder only if one is set; the marker text is no
    // path.
    if (appSettings().contentDir != AppSettings::kContentDirNotSet)
        request.initialFolder = libraryFolderPath().toNativeText();
    if (platform::X11Display* display = platform::X11Display::instance())
        request.ownerWindow = reinterpret_cast<void*>(uintptr_t(display->focusedWindow()));
    // A cancelled browser leaves the stored folder untouched.
    if (!request.run(String("select library folder")))
        return;
    // The chosen name always counts as a folder, even one that looks like a file.
    LocationPath folder;
    folder.setFromText(request.resultPath.c_str(), kStyleNative);
    folder.fileToDirectory();
    LocationPath contentFile = folder;
    contentFile.append(libraryContentFilePath());
    // A folder counts only if the content file lies at its fixed place below it; otherwise the
    // earlier setting stays.
    if (!pathExists(contentFile)) {
        MessageBoxRequest{}.show("no suitable contentfile was found at the selected location!", kIconStop | kButtonsOk);
        return;
    }
    MessageBoxRequest{}.show(std::string("please restart ") + kProductName + "!", kIconInformation | kButtonsOk);
    setLibraryFolder(folder);
}

bool OptionsForm::onControlEvent(int32_t controlId, uint32_t, void*)
{
    switch (controlId) {
    case kMasterTuneSlider:
        appSettings().masterTuneFactor = factorOf(mSlider->value());
        showMasterTune(mSlider);
        break;
    case kMasterTuneField: {
        const uint32_t type = mField->type();
        // A real-number field keeps its decimals. The types up to kChannel are cut toward zero, so
        // 12.7 becomes 12 and -12.7 becomes -12; other types count as 0 cents, which is factor 1.
        const float cents = type == vgl::ValueEdit::kReal ? mField->value()
                            : type <= vgl::ValueEdit::kChannel ? std::trunc(mField->value())
                                                               : 0.0f;
        appSettings().masterTuneFactor = factorOf(cents);
        showMasterTune(mField);
        break;
    }
    case kLibraryButton:
        chooseLibraryFolder();
        showLibraryFolder();
        // Leaves before the engine update below, as a new folder asks for a restart instead.
        return true;
    default:
        if (bool* setting = settingOf(controlId)) {
            const uint32_t state = static_cast<vgl::Switch*>(controlById(controlId))->state();
            // The zoom switch counts any state but off; the others only "on".
            *setting = controlId == kLog2ZoomSwitch ? state != 0 : state == 1;
            break;
        }
        // Controls without a setting, such as the close button, end here and do not touch the
        // engine.
        return true;
    }
    // What the engine and the loaders follow takes effect at once: a new
    // master tune is heard at the next audio block.
    if (mEngine)
        applySettingsToEngine(*mEngine);
    return true;
}

OptionsDialog::OptionsDialog(vgl::ResourceContext& context, EngineEditor* engine) : mForm(engine)
{
    setFormWindow(&mWindow, false);
    setContext(&context);
    mForm.setResourceContext(&context);
    mWindow.loadPane(&mForm, kOptionsFrm, true);
    if (vgl::Control* close = mForm.controlById(OptionsForm::kCloseButton))
        close->addListener(this);
    // One button serves as both default and cancel, because the changes are already stored and
    // there is nothing to take back.
    setDefaultButton(OptionsForm::kCloseButton);
    setCancelButton(OptionsForm::kCloseButton);
}

OptionsDialog::~OptionsDialog()
{
    // The base outlives the form window it was given.
    setFormWindow(nullptr, false);
    // mForm is destroyed before mWindow, so the window must drop its pane first.
    mWindow.removeAllPanes();
}

bool OptionsDialog::onControlEvent(int32_t controlId, uint32_t, void*)
{
    if (controlId == OptionsForm::kCloseButton)
        closeDialog();
    return true;
}

} // namespace dorvel
