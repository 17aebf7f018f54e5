/*
 * Edits how a group answers the pitch bend and modulation wheels, the instrument's start quantize
 * and the application's key follow setting. The form reads the model into its controls with
 * refresh and writes each committed change straight back, so there is no choice to collect when
 * the dialog closes. Menu entries carry their position as value, and small lookups translate
 * between those positions and the model's targets and note lengths. The dialog refreshes the form
 * before it opens the window and handles just the close button itself.
 */
#include "DorvelUI/Dialogs/KeyboardOptionsDialog.h"

#include "DorvelUI/Shell/AppSettings.h"
#include "DorvelUI/Forms/EditorForm.h"

#include "Engine/Edit/EngineEditor.h"
#include "Engine/Model/Group.h"
#include "Engine/Model/Instrument.h"
#include "Engine/Model/InstrumentParameters.h"
#include "Engine/Model/ModulationSettings.h"
#include "Engine/Model/ParameterIds.h"
#include "vgl/ButtonMenu.h"
#include "vgl/GuiEvents.h"
#include "vgl/PopupList.h"
#include "vgl/Selector.h"
#include "vgl/Switch.h"
#include "vgl/ValueEdit.h"

#include <cmath>
#include <cstdio>
#include <iterator>

namespace dorvel {

namespace {

constexpr int32_t kKeyboardOptionsFrm = 5;
constexpr const char* kKeyboardOptionsDialogName = "KeyboardOptionsForm";

struct WheelItem {
    const char* caption;
    int32_t target;
};
// The order is the menu order, and a position indexes this table directly. The first entry is also
// what wheelPosition falls back to.
constexpr WheelItem kWheelItems[] = {{"volume", kTargetVolume},
                                     {"pan", kTargetPan},
                                     {"filter cutoff", kTargetFilterCutoff},
                                     {"filter resonance", kTargetFilterQ},
                                     {"delay amount", kTargetSendLevelDelay}};

constexpr const char* kLengthItems[] = {"1/1",  "1/1 3",  "1/2",  "1/2 3",  "1/4",  "1/4 3",  "1/8",
                                        "1/8 3", "1/16", "1/16 3", "1/32", "1/32 3", "1/64", "1/64 3"};
constexpr const char* kModeItems[] = {"off", "note on only", "note on and note off"};
// The lengths of the note menu's entries 1..14 in quarter notes.
constexpr double kLengths[] = {4.0, 8.0 / 3, 2.0, 4.0 / 3, 1.0, 2.0 / 3, 0.5, 1.0 / 3, 0.25, 1.0 / 6, 0.125, 1.0 / 12,
                               1.0 / 16, 1.0 / 24};
constexpr double kLengthTolerance = 0.000001;

void fillMenu(vgl::ButtonMenu* menu, const char* const* items, size_t count)
{
    vgl::PopupList& list = menu->menu();
    // Clearing first keeps a second binding from adding the entries twice.
    list.clear();
    for (size_t i = 0; i < count; ++i)
        list.addItem(items[i], nullptr, int32_t(i));
}

} // namespace

int32_t KeyboardOptionsForm::wheelPosition(int32_t target)
{
    // The search can skip entry 0 because 0 is also the answer when nothing matches: an unknown
    // target shows as "volume".
    for (size_t p = 1; p < std::size(kWheelItems); ++p)
        if (kWheelItems[p].target == target)
            return int32_t(p);
    return 0;
}

// The inverse of wheelPosition for positions 0 to 4; others, such as -1 for no choice, give -1.
int32_t KeyboardOptionsForm::wheelTarget(int32_t position)
{
    return position >= 0 && position < int32_t(std::size(kWheelItems)) ? kWheelItems[position].target : -1;
}

int32_t KeyboardOptionsForm::lengthPosition(const NoteValue& value)
{
    if (!value.sync)
        return -1;
    // Counted from 1, entry 5 is the quarter note, so a length missing from the table, say 3.0,
    // shows as "1/4".
    int32_t index = 5;
    for (size_t i = 0; i < std::size(kLengths); ++i)
        if (std::fabs(double(value.length) - kLengths[i]) < kLengthTolerance) {
            index = int32_t(i) + 1;
            break;
        }
    if (index == 5 && std::fabs(double(value.length) - 1.0 / 64) < kLengthTolerance)
        index = 15;
    return index - 1;
}

void KeyboardOptionsForm::bindControls()
{
    vgl::Form::bindControls();
    auto bind = [&](int32_t id, const char* kind) {
        vgl::Control* control = requireControl(*this, id, kind, kKeyboardOptionsDialogName, __LINE__);
        control->addListener(this);
        return control;
    };
    mBendKnob = static_cast<vgl::Selector*>(bind(kBendKnob, "Selector"));
    mWheelKnob = static_cast<vgl::Selector*>(bind(kWheelKnob, "Selector"));
    mBendField = static_cast<vgl::ValueEdit*>(bind(kBendField, "ValueEdit"));
    mWheelField = static_cast<vgl::ValueEdit*>(bind(kWheelField, "ValueEdit"));
    mWheelMenu = static_cast<vgl::ButtonMenu*>(bind(kWheelDestination, "ButtonMenu"));
    mModeMenu = static_cast<vgl::ButtonMenu*>(bind(kQuantizeMode, "ButtonMenu"));
    mLengthMenu = static_cast<vgl::ButtonMenu*>(bind(kQuantizeLength, "ButtonMenu"));
    mKeyFollow = static_cast<vgl::Switch*>(bind(kKeyFollowSwitch, "Switch"));
    // Bound for the listener alone; no pointer is kept, because closing is the dialog's work.
    bind(kCloseButton, "Switch");
    // Both fields just display what their knobs set, so they take no input.
    mBendField->setEnabled(false);
    mWheelField->setEnabled(false);
    vgl::PopupList& wheel = mWheelMenu->menu();
    wheel.clear();
    for (size_t i = 0; i < std::size(kWheelItems); ++i)
        wheel.addItem(kWheelItems[i].caption, nullptr, int32_t(i));
    fillMenu(mLengthMenu, kLengthItems, std::size(kLengthItems));
    fillMenu(mModeMenu, kModeItems, std::size(kModeItems));
}

void KeyboardOptionsForm::unbindControls()
{
    mBendKnob = mWheelKnob = nullptr;
    mBendField = mWheelField = nullptr;
    mWheelMenu = mModeMenu = mLengthMenu = nullptr;
    mKeyFollow = nullptr;
    vgl::Form::unbindControls();
}

// The bend knob stands for all controls here: it is null before binding and after unbinding, which
// keeps refresh from touching missing ones.
bool KeyboardOptionsForm::editable() const
{
    return mEngine && mSlot >= 0 && mGroup >= 0 && mEngine->instrument(mSlot) && mBendKnob;
}

// Shows the model's values in the controls. The excluded control is the one the user is moving; it
// is left alone so that it is not reset under the hand, while its text field still follows.
void KeyboardOptionsForm::refresh(const vgl::Control* excluded)
{
    if (!editable())
        return;
    const Instrument& instrument = *mEngine->instrument(mSlot);
    const Group* group = instrument.group(mGroup);
    char text[32];
    // Without the group, the wheel controls keep what they showed and the instrument's settings
    // below are still updated.
    if (group) {
        // An intensity of 1 stands for 12 semitones. Adding 0.5 rounds to the nearest one: 2
        // semitones are stored as about 0.1667, and a product of 1.9999 would otherwise be cut to
        // 1.
        const int32_t semitones = int32_t(group->externalModulators[kBendModulator].routes[0].intensity * 12.0f + 0.5f);
        if (excluded != mBendKnob)
            mBendKnob->setValue(float(semitones));
        std::snprintf(text, sizeof text, "%d st", int(semitones));
        mBendField->setText(text);
        const ModulationRoute& wheel = group->externalModulators[kWheelModulator].routes[0];
        if (excluded != mWheelKnob)
            mWheelKnob->setValue(wheel.intensity);
        // The precision is zero, so an intensity of 0.504 reads "50 %".
        std::snprintf(text, sizeof text, "%.f %%", double(wheel.intensity) * 100.0);
        mWheelField->setText(text);
        if (excluded != mWheelMenu)
            mWheelMenu->setValue(wheelPosition(wheel.target));
    }
    if (excluded != mModeMenu)
        mModeMenu->setValue(instrument.inputQuantizeMode);
    if (excluded != mLengthMenu) {
        // Only the sync flag of the form's own note value decides whether a
        // length is shown; the length is the instrument's.
        NoteValue shown = mNoteValue;
        shown.length = instrument.inputQuantizeNoteValue;
        mLengthMenu->setValue(lengthPosition(shown));
    }
    if (excluded != mKeyFollow)
        mKeyFollow->setState(appSettings().keyFollow ? 1 : 0);
}

bool KeyboardOptionsForm::onControlEvent(int32_t controlId, uint32_t code, void*)
{
    // Other notifications of the same controls are left unhandled, so the model changes on a
    // commit alone.
    if (code != vgl::kCommit || !editable())
        return false;
    InstrumentParameters& parameters = mEngine->parameters();
    switch (controlId) {
    case kWheelDestination:
        parameters.set(mSlot, ParameterId::extmod_target, uint32_t(wheelTarget(int32_t(mWheelMenu->state()))),
                       kWheelModulator, mGroup, 0);
        return true;
    case kBendKnob: {
        // The fraction is cut off before storing, so a knob at 2.7 sets 2 semitones, an intensity
        // of 2/12. The text field then agrees with what was stored.
        const float semitones = std::trunc(mBendKnob->value());
        parameters.set(mSlot, ParameterId::extmod_intensity, parameterWord(semitones * (1.0f / 12.0f)), kBendModulator,
                       mGroup, 0);
        refresh(mBendKnob);
        return true;
    }
    case kWheelKnob:
        parameters.set(mSlot, ParameterId::extmod_intensity, parameterWord(mWheelKnob->value()), kWheelModulator,
                       mGroup, 0);
        refresh(mWheelKnob);
        return true;
    case kQuantizeLength:
    case kQuantizeMode: {
        // Mode and length are set by a single engine call, so a change of either menu reads both.
        const int32_t length = int32_t(mLengthMenu->state());
        const int32_t mode = int32_t(mModeMenu->state());
        // A menu without a choice gives a negative position, for instance the length menu when the
        // note value is not synced. Nothing is written then.
        if (length < 0 || mode < 0)
            return true;
        // Menu positions count from 0 and note value entries from 1: the "1/4" entry at position 4
        // is passed as 5.
        mNoteValue.setFromMenuIndex(length + 1);
        mEngine->setInstrumentStartQuantize(mSlot, mode, mNoteValue.length);
        return true;
    }
    case kKeyFollowSwitch:
        // Key follow belongs to the application settings, so it holds for every slot and group,
        // not just those the dialog was opened for.
        appSettings().keyFollow = mKeyFollow->state() == 1;
        return true;
    default:
        return false;
    }
}

KeyboardOptionsDialog::KeyboardOptionsDialog(vgl::ResourceContext& context, EngineEditor* engine, int32_t slot,
                                             int32_t group)
    : mForm(engine, slot, group)
{
    setFormWindow(&mWindow, false);
    setContext(&context);
    mForm.setResourceContext(&context);
    mWindow.loadPane(&mForm, kKeyboardOptionsFrm, true);
    if (vgl::Control* close = mForm.controlById(KeyboardOptionsForm::kCloseButton))
        close->addListener(this);
    setDefaultButton(KeyboardOptionsForm::kCloseButton);
    // Default and cancel are the same button because edits are already in the model; closing has
    // nothing to confirm or undo.
    setCancelButton(KeyboardOptionsForm::kCloseButton);
}

// The form is destroyed before the window that holds it as a pane, so the links are cut while both
// still exist.
KeyboardOptionsDialog::~KeyboardOptionsDialog()
{
    setFormWindow(nullptr, false);
    mWindow.removeAllPanes();
}

bool KeyboardOptionsDialog::onControlEvent(int32_t controlId, uint32_t, void*)
{
    if (controlId == KeyboardOptionsForm::kCloseButton)
        closeDialog();
    return true;
}

void KeyboardOptionsDialog::run(vgl::WindowHandle* parent)
{
    // Fills the controls before the window appears; the null argument excludes none of them.
    mForm.refresh(nullptr);
    vgl::WindowParams params;
    params.setTitle("KEYBOARD OPTIONS");
    if (parent) {
        // The parent pointer and its flag are set together, and both are left out when there is no
        // parent.
        params.flags |= vgl::WindowParams::kParentGiven;
        params.parent = parent;
    }
    open(params, vgl::kDialogModal);
}

} // namespace dorvel
