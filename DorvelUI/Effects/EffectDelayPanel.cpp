/*
 * Shows and edits the one delay that an instrument's groups share. Commits from the controls reach
 * onControlEvent, which writes the model, mostly with group -1 for the whole instrument, and
 * updateControls then reads the instrument's record back into the controls. The group's own part
 * is its send level, which autoEnable may raise so that an edit can be heard. bindControls has to
 * come first: until mBound is set, events and updates are ignored. Automation takes the same way
 * back, looked up in refresh and polled on the timer tick.
 */
#include "DorvelUI/Effects/EffectDelayPanel.h"

#include "DorvelUI/Shell/AppSettings.h"
#include "DorvelUI/Effects/EffectPresets.h"
#include "DorvelUI/MainPanel/MainPanel.h"

#include "Engine/Edit/EngineEditor.h"
#include "Engine/Model/AutomationList.h"
#include "Engine/Model/Instrument.h"
#include "Engine/Model/ParameterIds.h"
#include "gp/RelaxedAtomic.h"
#include "vgl/ButtonMenu.h"
#include "vgl/GuiEvents.h"
#include "vgl/PopupList.h"
#include "vgl/Selector.h"
#include "vgl/Switch.h"
#include "vgl/ValueEdit.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace dorvel {

namespace {

constexpr const char* kDelayPath = "DorvelUI/EffectDelayPanel";
constexpr const char* kNoteNames[DelayPanel::kNoteItems] = {
    "whole",     "whole triplet",     "half",  "half triplet",  "quarter", "quarter triplet", "eighth",
    "eighth triplet", "sixteenth", "sixteenth triplet", "32'th", "32'th triplet", "64'th", "64'th triplet"};
constexpr int32_t kQuarterCode = 5;
constexpr int32_t kShortestCode = 15;
// Lengths are compared as floats, and a triplet such as two thirds of a quarter has no exact
// float, so equality would be too strict. At a whole note, 4.0, neighbouring floats lie about
// 4.8e-7 apart, so this allows roughly two steps.
constexpr float kDelayLengthTolerance = 1e-6f;

} // namespace

void DelayPanel::registerKind()
{
    vgl::registerFormKind("EffectsSubDelay", [] { return new DelayPanel; });
}

void DelayPanel::bindControls()
{
    EditorForm::bindControls();
    // A repeated call stops here, so the ranges and the note list below are set up once.
    if (mBound)
        return;
    bindParameters(kParameters, kDelayPath);
    mPresetMenu = bindAs<vgl::ButtonMenu>(kPresetMenu, kDelayPath);
    mSyncSwitch = bindAs<vgl::Switch>(kSyncSwitch, kDelayPath);
    mNoteMenu = bindAs<vgl::ButtonMenu>(kNoteMenu, kDelayPath);
    mTimeField = parameterControl<vgl::ValueEdit>(kTimeField);
    mFeedbackField = parameterControl<vgl::ValueEdit>(kFeedbackField);
    mTimeField->setMinimum(5.0f);
    mTimeField->setMaximum(2900.0f);
    mTimeField->setDragSensitivity(0.01f);
    mTimeField->setDragMode(vgl::ValueEdit::kLogarithmic);
    mFeedbackField->setMinimum(0.0f);
    mFeedbackField->setMaximum(100.0f);
    mFeedbackField->setDragSensitivity(0.5f);
    vgl::PopupList& notes = mNoteMenu->menu();
    // Items go in by the order of kNoteNames, so an item's place is the menu index that the note
    // conversions work with.
    notes.clear();
    for (int32_t i = 0; i < kNoteItems; ++i)
        notes.addItem(kNoteNames[i], nullptr, i);
    mBound = true;
}

void DelayPanel::onOptionsChanged()
{
    applyKnobResetMode();
}

void DelayPanel::loadPresetList()
{
    if (mPresetMenu)
        loadPresetMenu(*mPresetMenu, kPresetFolder);
}

// Makes an edit audible when the option asks for it. Two things can keep the delay silent: the
// instrument's bypass and a zero send from the current group. The bypass is lifted unless groups
// have their own outputs; the send is raised to 1 only from exactly 0, so a level of 0.3 stays as
// the user set it.
void DelayPanel::autoEnable()
{
    const int32_t group = currentGroup();
    if (!appSettings().autoEnableFX)
        return;
    // A held delay (as a loaded instrument's unused one is) plays again.
    if ((readWord(ParameterId::dl_bypass, -1, -1) & 0xff) != 0 && !appSettings().useGroupOutput)
        writeInt(ParameterId::dl_bypass, 0, -1);
    if (readFloat(ParameterId::dl_send, group) != 0.0f)
        return;
    writeFloat(ParameterId::dl_send, 1.0f, group);
    EditorForm::refresh(kRefreshStrip4);
}

void DelayPanel::applyPreset()
{
    EngineEditor* eng = engine();
    const int32_t slot = currentSlot();
    const Instrument* instrument = eng && slot >= 0 ? eng->instrument(slot) : nullptr;
    if (!instrument || !mPresetMenu)
        return;
    autoEnable();
    // A preset sets the sound of the delay, never how loud it returns.
    const float returnLevel = relaxedLoad(instrument->delay.returnLevel);
    loadChosenPreset(*this, *mPresetMenu, kPresetFolder, false);
    // Written back whether or not a preset was loaded; without one this stores the level that was
    // just read.
    writeFloat(ParameterId::dl_return, returnLevel, -1);
    updateControls(nullptr);
}

bool DelayPanel::onControlEvent(int32_t controlId, uint32_t code, void* data)
{
    if (code != vgl::kCommit || currentSlot() < 0 || !mBound)
        return false;
    // Controls listed in kParameters are dealt with here. The control that was moved is passed on
    // as the exception, so its own value is not set again under the user's hand.
    if (commitParameter(controlId, -1, data)) {
        updateControls(controlById(controlId));
        return true;
    }
    // The note menu and the sync switch are not in kParameters, so they call autoEnable
    // themselves.
    switch (controlId) {
    case kNoteMenu:
        autoEnable();
        writeInt(ParameterId::dl_note_value, noteMenuIndexToNoteValue(int32_t(mNoteMenu->state())), -1);
        updateControls(nullptr);
        return true;
    case kSyncSwitch:
        autoEnable();
        // Switching on takes the note the menu currently stands at; switching off writes -1, which
        // means a free time.
        writeInt(ParameterId::dl_note_value,
                 switchState(data, mSyncSwitch) != 0 ? noteMenuIndexToNoteValue(int32_t(mNoteMenu->state())) : -1,
                 -1);
        updateControls(nullptr);
        return true;
    case kPresetMenu:
        applyPreset();
        return false;
    default:
        return false;
    }
}

int32_t DelayPanel::noteCodeOfLength(float length)
{
    // Codes 1 to 14 are tried in order, then 15 by itself because the loop ends at kNoteItems. A
    // length that fits none of them comes back as 5.
    for (int32_t code = 1; code <= kNoteItems; ++code)
        if (std::fabs(length - NoteValue::menuLength(code)) <= kDelayLengthTolerance)
            return code;
    if (std::fabs(length - NoteValue::menuLength(kShortestCode)) <= kDelayLengthTolerance)
        return kShortestCode;
    return kQuarterCode;
}

void DelayPanel::updateControls(vgl::Control* except)
{
    if (!mBound)
        return;
    const bool enabled = !appSettings().useGroupOutput;
    for (int32_t id : {kTimeKnob, kFeedbackKnob, kReturnSlider, kTimeField, kFeedbackField, kSyncSwitch, kPresetMenu,
                       kNoteMenu})
        controlById(id)->setEnabled(enabled);
    auto* timeKnob = parameterControl<vgl::Selector>(kTimeKnob);
    auto* feedbackKnob = parameterControl<vgl::Selector>(kFeedbackKnob);
    auto* returnSlider = parameterControl<vgl::Selector>(kReturnSlider);
    ParameterMapping& timeMapping = *parameterMapping(kTimeKnob);
    ParameterMapping& feedbackMapping = *parameterMapping(kFeedbackKnob);
    ParameterMapping& returnMapping = *parameterMapping(kReturnSlider);
    EngineEditor* eng = engine();
    const int32_t slot = currentSlot();
    const Instrument* instrument = eng && slot >= 0 ? eng->instrument(slot) : nullptr;
    // With group outputs on, or with no instrument, the controls are blanked rather than left
    // showing the last delay.
    if (!instrument || !enabled) {
        timeMapping.setFromValue(0.0f, false);
        for (vgl::Selector* knob : {timeKnob, feedbackKnob, returnSlider})
            knob->setValue(0.0f);
        setSwitch(mSyncSwitch, false);
        mTimeField->setText("");
        mFeedbackField->setText("");
        return;
    }
    // The fields are copied into a local note first, so the time, the switch and the menu below
    // all work from the same values.
    NoteValue note;
    note.sync = relaxedLoad(instrument->delay.noteValue_time.sync);
    note.length = relaxedLoad(instrument->delay.noteValue_time.length);
    note.round = relaxedLoad(instrument->delay.noteValue_time.round);
    note.noRound = relaxedLoad(instrument->delay.noteValue_time.noRound);
    const float time = note.timeFactor(relaxedLoad(instrument->delay.time), eng->songTempo(), 0.0f, kMaxTimeMs);
    timeMapping.setFromValue(time, false);
    char text[32] = {};
    timeMapping.formatValue(text, sizeof text);
    // The half millisecond of slack hides rounding in the mapping. If the mapping stops at 2900
    // while 4000 ms plays, 2900.5 is below 4000 and the text becomes "4000".
    if (timeMapping.mappedValue() + 0.5f < time) {
        // A synced time beyond the knob's range: the text still tells the
        // time that plays.
        std::snprintf(text, sizeof text, "%.0f", double(time));
    }
    if (except != mTimeField)
        mTimeField->setValue(timeMapping.mappedValue());
    // The text is set even when the field is the exception, so a typed number is replaced by its
    // formatted form.
    mTimeField->setText(text);
    if (except != timeKnob)
        timeKnob->setValue(timeMapping.currentPosition);
    if (except != mSyncSwitch)
        setSwitch(mSyncSwitch, note.sync);
    if (except != mNoteMenu) {
        // A free time is looked up as code 0. Should the index be negative, the menu keeps its
        // value and every check mark is cleared.
        const int32_t index = noteValueToNoteMenuIndex(note.sync ? noteCodeOfLength(note.length) : 0);
        vgl::PopupList& list = mNoteMenu->menu();
        if (index >= 0)
            mNoteMenu->setValue(index);
        for (int32_t i = 0; i < list.itemCount(); ++i)
            list.setItemCheck(i, i == index ? vgl::PopupItem::kChecked : vgl::PopupItem::kUnchecked);
    }
    returnMapping.setFromValue(relaxedLoad(instrument->delay.returnLevel), false);
    if (except != returnSlider)
        returnSlider->setValue(returnMapping.currentPosition);
    feedbackMapping.setFromValue(relaxedLoad(instrument->delay.feedback), false);
    const float q = feedbackMapping.currentPosition;
    // The knob keeps the exact position while field and text are rounded: 0.256 gives 25.6, shown
    // as "26 %".
    const int32_t percent = int32_t(std::lround(q * 100.0f));
    if (except != feedbackKnob)
        feedbackKnob->setValue(q);
    if (except != mFeedbackField)
        mFeedbackField->setValue(float(percent));
    std::snprintf(text, sizeof text, "%d %%", int(percent));
    mFeedbackField->setText(text);
}

void DelayPanel::refresh()
{
    lookupParameterAutomation();
    updateControls(nullptr);
}

// takeParameterAutomation stands last in the condition, so it is not called while the panel is
// unbound or inactive or has no slot. The event goes on to EditorForm in either case.
bool DelayPanel::handleEvent(uint32_t code, void* data)
{
    // A control automation moved shows the model's new value.
    if (code == vgl::kTimerTickEvent && mBound && !isPanelInactive() && isActive() && currentSlot() >= 0
        && takeParameterAutomation())
        updateControls(nullptr);
    return EditorForm::handleEvent(code, data);
}

} // namespace dorvel
