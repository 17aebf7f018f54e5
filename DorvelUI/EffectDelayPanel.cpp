/*
 * Edits and shows the delay of the current slot's instrument. A committed control event first runs
 * autoEnable, then writes the parameter, and updateControls redraws the panel from what the
 * instrument now holds. Three mappings convert between knob positions and parameter values, so a
 * knob and its number field share one path through commit. refresh() looks up the automation
 * entries that later timer ticks poll, and it has to run again when the slot or its automation
 * changes.
 */
#include "DorvelUI/EffectDelayPanel.h"

#include "DorvelUI/AppSettings.h"
#include "DorvelUI/EffectPresets.h"
#include "DorvelUI/MainPanel.h"

#include "Engine/Core/Engine.h"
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
// The rows follow the note codes: row i is code i + 1, so "quarter" at row 4 is code 5. Moving a
// name would make its row write a different note.
constexpr const char* kNoteNames[DelayPanel::kNoteItems] = {
    "whole",     "whole triplet",     "half",  "half triplet",  "quarter", "quarter triplet", "eighth",
    "eighth triplet", "sixteenth", "sixteenth triplet", "32'th", "32'th triplet", "64'th", "64'th triplet"};
constexpr int32_t kQuarterCode = 5;
// One past the 14 menu rows: noteCodeOfLength recognises this length, but no row can show it.
constexpr int32_t kShortestCode = 15;
constexpr float kLengthTolerance = 1e-6f;

} // namespace

void DelayPanel::registerKind()
{
    vgl::registerFormKind("EffectsSubDelay", [] { return new DelayPanel; });
}

DelayPanel::DelayPanel()
{
    mTimeMapping.resetFromTable(ParameterId::dl_time);
    mFeedbackMapping.resetFromTable(ParameterId::dl_feedback);
    mReturnMapping.resetFromTable(ParameterId::dl_return);
}

void DelayPanel::bindControls()
{
    EditorForm::bindControls();
    // bindControl adds the panel as a listener, so a second pass would register it again.
    if (mBound)
        return;
    auto bind = [this](int32_t id, const char* kind, int line) { return bindControl(id, kind, kDelayPath, line); };
    // The order time, feedback, return is shared with resets below, the ids in lookupAutomation
    // and the indices in onControlEvent; change them together.
    mKnobs = {static_cast<vgl::Selector*>(bind(kTimeKnob, "Selector", __LINE__)),
              static_cast<vgl::Selector*>(bind(kFeedbackKnob, "Selector", __LINE__)),
              static_cast<vgl::Selector*>(bind(kReturnSlider, "Selector", __LINE__))};
    mPresetMenu = static_cast<vgl::ButtonMenu*>(bind(kPresetMenu, "ButtonMenu", __LINE__));
    mSyncSwitch = static_cast<vgl::Switch*>(bind(kSyncSwitch, "Switch", __LINE__));
    mNoteMenu = static_cast<vgl::ButtonMenu*>(bind(kNoteMenu, "ButtonMenu", __LINE__));
    mTimeField = static_cast<vgl::ValueEdit*>(bind(kTimeField, "ValueEdit", __LINE__));
    mFeedbackField = static_cast<vgl::ValueEdit*>(bind(kFeedbackField, "ValueEdit", __LINE__));
    AutomationParameterTable table;
    const float resets[3] = {table.defaultValue(ParameterId::dl_time), table.defaultValue(ParameterId::dl_feedback),
                             kUnityGainPosition};
    for (size_t i = 0; i < mKnobs.size(); ++i) {
        mKnobs[i]->setResetMode(knobResetMode());
        mKnobs[i]->setDefaultValue(resets[i]);
    }
    mTimeField->setMinimum(5.0f);
    mTimeField->setMaximum(2900.0f);
    mTimeField->setDragSensitivity(0.01f);
    mTimeField->setDragMode(vgl::ValueEdit::kLogarithmic);
    mFeedbackField->setMinimum(0.0f);
    mFeedbackField->setMaximum(100.0f);
    mFeedbackField->setDragSensitivity(0.5f);
    vgl::PopupList& notes = mNoteMenu->menu();
    notes.clear();
    for (int32_t i = 0; i < kNoteItems; ++i)
        notes.addItem(kNoteNames[i], nullptr, i);
    mBound = true;
}

void DelayPanel::onOptionsChanged()
{
    for (vgl::Selector* knob : mKnobs)
        if (knob)
            knob->setResetMode(knobResetMode());
}

void DelayPanel::loadPresetList()
{
    if (mPresetMenu)
        loadPresetMenu(*mPresetMenu, kPresetFolder);
}

// Does nothing unless the autoEnableFX option is set. The bypass is written for the whole
// instrument (group -1), but the send only for the current group.
void DelayPanel::autoEnable()
{
    const int32_t group = currentGroup();
    if (!appSettings().autoEnableFX)
        return;
    // A held delay (as a loaded instrument's unused one is) plays again.
    if ((readWord(ParameterId::dl_bypass, -1, -1) & 0xff) != 0 && !appSettings().useGroupOutput)
        writeInt(ParameterId::dl_bypass, 0, -1);
    // Only a send of exactly 0 is raised to 1; a level already set, such as 0.2, stays as it is.
    if (readFloat(ParameterId::dl_send, group) != 0.0f)
        return;
    writeFloat(ParameterId::dl_send, 1.0f, group);
    EditorForm::refresh(kRefreshStrip4);
}

void DelayPanel::commit(int32_t id, ParameterMapping& mapping, float position, vgl::Control* source)
{
    autoEnable();
    // The position is stored before mappedValue() is read, because the value is derived from it. A
    // feedback field of 45 arrives as 0.45, and 150 would be held to 1.0.
    mapping.currentPosition = std::clamp(position, 0.0f, 1.0f);
    writeKnob(id, mapping.currentPosition, mapping.mappedValue(), -1, -1);
    updateControls(source);
}

void DelayPanel::applyPreset()
{
    Engine* eng = engine();
    const int32_t slot = currentSlot();
    const Instrument* instrument = eng && slot >= 0 ? eng->slotInstrument(slot) : nullptr;
    if (!instrument || !mPresetMenu)
        return;
    autoEnable();
    // A preset sets the sound of the delay, never how loud it returns.
    const float returnLevel = relaxedLoad(instrument->delay.returnLevel);
    // returnLevel has to be read before this load; read afterwards, it would be the preset's own
    // level that is written back.
    loadChosenPreset(*this, *mPresetMenu, kPresetFolder, false);
    writeFloat(ParameterId::dl_return, returnLevel, -1);
    updateControls(nullptr);
}

bool DelayPanel::onControlEvent(int32_t controlId, uint32_t code, void* data)
{
    if (code != vgl::kCommit || currentSlot() < 0 || !mBound)
        return false;
    const bool ctrl = isCtrlRelease(data);
    // Ctrl opens the automation dialog in addition to the edit: the value is still committed
    // afterwards.
    auto dialog = [&](int32_t id) {
        if (ctrl)
            openAutomationDialog(id, true, -1);
    };
    switch (controlId) {
    case kTimeKnob:
        dialog(ParameterId::dl_time);
        commit(ParameterId::dl_time, mTimeMapping, selectorPosition(data, mKnobs[0]), mKnobs[0]);
        return true;
    case kTimeField:
        dialog(ParameterId::dl_time);
        mTimeMapping.setFromValue(fieldNumber(data, mTimeField), false);
        commit(ParameterId::dl_time, mTimeMapping, mTimeMapping.currentPosition, mTimeField);
        return true;
    case kFeedbackKnob:
        dialog(ParameterId::dl_feedback);
        commit(ParameterId::dl_feedback, mFeedbackMapping, selectorPosition(data, mKnobs[1]), mKnobs[1]);
        return true;
    case kFeedbackField:
        dialog(ParameterId::dl_feedback);
        commit(ParameterId::dl_feedback, mFeedbackMapping, fieldNumber(data, mFeedbackField) * 0.01f, mFeedbackField);
        return true;
    case kReturnSlider:
        dialog(ParameterId::dl_return);
        commit(ParameterId::dl_return, mReturnMapping, selectorPosition(data, mKnobs[2]), mKnobs[2]);
        return true;
    case kNoteMenu:
        autoEnable();
        // dl_note_value carries both the note and the sync state: row 4 writes 5, and the sync
        // switch writes -1 when turned off. Choosing a note therefore writes the same word as
        // turning the switch on with that row selected.
        writeInt(ParameterId::dl_note_value, noteMenuIndexToNoteValue(int32_t(mNoteMenu->state())), -1);
        updateControls(nullptr);
        return true;
    case kSyncSwitch:
        autoEnable();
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

// Searches for the code whose menu length equals the given one within a small tolerance, as floats
// may differ slightly. The menu's codes 1..14 are tried first, then 15; a length that matches none
// counts as a quarter, code 5.
int32_t DelayPanel::noteCodeOfLength(float length)
{
    for (int32_t code = 1; code <= kNoteItems; ++code)
        if (std::fabs(length - NoteValue::menuLength(code)) <= kLengthTolerance)
            return code;
    if (std::fabs(length - NoteValue::menuLength(kShortestCode)) <= kLengthTolerance)
        return kShortestCode;
    return kQuarterCode;
}

// Reads the stored values, so it must run after a write, not before. The control given as except
// does not get its value set back while the user works it, but the field texts are rewritten even
// then.
void DelayPanel::updateControls(vgl::Control* except)
{
    if (!mBound)
        return;
    const bool enabled = !appSettings().useGroupOutput;
    for (vgl::Control* c : {static_cast<vgl::Control*>(mKnobs[0]), static_cast<vgl::Control*>(mKnobs[1]),
                            static_cast<vgl::Control*>(mKnobs[2]), static_cast<vgl::Control*>(mTimeField),
                            static_cast<vgl::Control*>(mFeedbackField), static_cast<vgl::Control*>(mSyncSwitch),
                            static_cast<vgl::Control*>(mPresetMenu), static_cast<vgl::Control*>(mNoteMenu)})
        c->setEnabled(enabled);
    Engine* eng = engine();
    const int32_t slot = currentSlot();
    const Instrument* instrument = eng && slot >= 0 ? eng->slotInstrument(slot) : nullptr;
    // With useGroupOutput set, the panel goes blank even when an instrument is loaded. The note
    // menu keeps its last row.
    if (!instrument || !enabled) {
        mTimeMapping.setFromValue(0.0f, false);
        for (vgl::Selector* knob : mKnobs)
            knob->setValue(0.0f);
        setSwitch(mSyncSwitch, false);
        mTimeField->setText("");
        mFeedbackField->setText("");
        return;
    }
    NoteValue note;
    note.sync = relaxedLoad(instrument->delay.noteValue_time.sync);
    note.length = relaxedLoad(instrument->delay.noteValue_time.length);
    note.round = relaxedLoad(instrument->delay.noteValue_time.round);
    note.noRound = relaxedLoad(instrument->delay.noteValue_time.noRound);
    const float time = note.timeFactor(relaxedLoad(instrument->delay.time), eng->songTempo(), 0.0f, kMaxTimeMs);
    mTimeMapping.setFromValue(time, false);
    char text[32] = {};
    mTimeMapping.formatValue(text, sizeof text);
    // The margin of 0.5 ignores rounding: a mapped 2900 for a time of 2900.3 keeps the mapping's
    // text, while 2900 for a time of 4000 prints 4000.
    if (mTimeMapping.mappedValue() + 0.5f < time) {
        // A synced time beyond the knob's range: the text still tells the
        // time that plays.
        std::snprintf(text, sizeof text, "%.0f", double(time));
    }
    if (except != mTimeField)
        mTimeField->setValue(mTimeMapping.mappedValue());
    mTimeField->setText(text);
    if (except != mKnobs[0])
        mKnobs[0]->setValue(mTimeMapping.currentPosition);
    if (except != mSyncSwitch)
        setSwitch(mSyncSwitch, note.sync);
    if (except != mNoteMenu) {
        // Without sync the code is 0 and the index -1: the menu keeps its value, which the sync
        // switch reads when turned on, and the loop below unchecks every row. Code 15 gives -1
        // too.
        const int32_t index = noteValueToNoteMenuIndex(note.sync ? noteCodeOfLength(note.length) : 0);
        vgl::PopupList& list = mNoteMenu->menu();
        if (index >= 0)
            mNoteMenu->setValue(index);
        for (int32_t i = 0; i < list.itemCount(); ++i)
            list.setItemCheck(i, i == index ? vgl::PopupItem::kChecked : vgl::PopupItem::kUnchecked);
    }
    mReturnMapping.setFromValue(relaxedLoad(instrument->delay.returnLevel), false);
    if (except != mKnobs[2])
        mKnobs[2]->setValue(mReturnMapping.currentPosition);
    mFeedbackMapping.setFromValue(relaxedLoad(instrument->delay.feedback), false);
    const float q = mFeedbackMapping.currentPosition;
    // The knob takes the exact position and the field the rounded percent: 0.456 shows as "46 %".
    const int32_t percent = int32_t(std::lround(q * 100.0f));
    if (except != mKnobs[1])
        mKnobs[1]->setValue(q);
    if (except != mFeedbackField)
        mFeedbackField->setValue(float(percent));
    std::snprintf(text, sizeof text, "%d %%", int(percent));
    mFeedbackField->setText(text);
}

void DelayPanel::lookupAutomation()
{
    // Cleared first, so that no entry of a previous slot stays behind when there is no slot now. A
    // MIDI entry is used only where no host automation exists for the parameter.
    mAutomation.fill(nullptr);
    if (currentSlot() < 0)
        return;
    const int32_t ids[3] = {ParameterId::dl_time, ParameterId::dl_feedback, ParameterId::dl_return};
    for (size_t i = 0; i < mAutomation.size(); ++i) {
        mAutomation[i] = findHostAutomation(ids[i], true);
        if (!mAutomation[i])
            mAutomation[i] = findMidiAutomation(ids[i], true);
    }
}

void DelayPanel::refresh()
{
    lookupAutomation();
    updateControls(nullptr);
}

bool DelayPanel::handleEvent(uint32_t code, void* data)
{
    // These tests come before takeAutomationChange because that call clears the mark: while the
    // panel or this form is inactive, marks wait for a later tick. The base gets the event either
    // way.
    if (code == vgl::kTimerTickEvent && mBound && !isPanelInactive() && isActive() && currentSlot() >= 0)
        for (size_t i = 0; i < mAutomation.size(); ++i)
            if (takeAutomationChange(mAutomation[i], mKnobs[i]))
                updateControls(mKnobs[i]);
    return EditorForm::handleEvent(code, data);
}

} // namespace dorvel
