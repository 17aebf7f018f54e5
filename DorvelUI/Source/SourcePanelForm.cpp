/*
 * Carries values between the controls of a source panel and the engine, for forms that pass in
 * parameter rows and a title box of their own. bindPanelControls has to run first, since it ties
 * the controls to their parameters. refreshCommon then brings the model to the panel, and
 * commitShared and commitLoop take the user's changes the other way. The title box is shared by
 * three texts: the numbered group title, the bare name during editing, and a value shown for a
 * number of ticks. tick moves between them and also picks up automation.
 */
#include "DorvelUI/Source/SourcePanelForm.h"

#include "DorvelUI/Shell/AppSettings.h"
#include "DorvelUI/MainPanel/MainPanel.h"
#include "DorvelUI/Source/SourceForm.h"

#include "Engine/Edit/EngineEditor.h"
#include "Engine/Model/Group.h"
#include "Engine/Model/Instrument.h"
#include "Engine/Model/InstrumentParameters.h"
#include "Engine/Model/ParameterIds.h"
#include "Engine/Model/Zone.h"
#include "Engine/Samples/Sample.h"
#include "gp/RelaxedAtomic.h"
#include "vgl/ButtonMenu.h"
#include "vgl/GuiEvents.h"
#include "vgl/MessagePump.h"
#include "vgl/PopupList.h"
#include "vgl/Selector.h"
#include "vgl/Switch.h"
#include "vgl/TextEdit.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <iterator>

namespace dorvel {

namespace {

// The output value of mono output 0; stereo pairs are 0..63.
constexpr int32_t kFirstMonoOutput = 64;

// Gives null unless a mouse button event caused the commit, so a change that came from elsewhere
// never counts as a click.
const vgl::MouseButtonEvent* mouseRecord(void* data)
{
    // Every commit record starts with the event that caused it.
    const auto* header = static_cast<const vgl::NotificationHeader*>(data);
    if (!header || header->sourceCode != vgl::kMouseButton || !header->sourceData)
        return nullptr;
    return static_cast<const vgl::MouseButtonEvent*>(header->sourceData);
}

// Cuts the result at 63 characters, so a long group name is shortened in the title. The arguments
// must match the pattern, as with snprintf itself.
template <class... Args>
std::string format(const char* pattern, Args... args)
{
    char text[64] = {};
    std::snprintf(text, sizeof(text), pattern, args...);
    return text;
}

} // namespace

SourcePanelForm::SourcePanelForm() = default;

SourcePanelForm::~SourcePanelForm() = default;

bool SourcePanelForm::isButtonRelease(void* data)
{
    const vgl::MouseButtonEvent* e = mouseRecord(data);
    return e && e->action == vgl::kActionReleased;
}

bool SourcePanelForm::hasCtrl(void* data)
{
    const auto* header = static_cast<const vgl::NotificationHeader*>(data);
    // Only these two kinds of record are known to start with the same fields, so any other source
    // is refused before the cast.
    if (!header || !header->sourceData
        || (header->sourceCode != vgl::kMouseButton && header->sourceCode != vgl::kMouseMove))
        return false;
    // Button and move records both begin with x, y and the modifiers.
    const auto* e = static_cast<const vgl::MouseButtonEvent*>(header->sourceData);
    return (uint32_t(e->modifiers) & vgl::kModCtrl) != 0;
}

int32_t SourcePanelForm::editGroup()
{
    // Group 0 is handed out when all groups are edited together.
    return isEditAllGroups() ? 0 : currentGroup();
}

// Null without an engine or a selected slot. The group and zone lookups below build on this and
// pass the null on.
const Instrument* SourcePanelForm::currentInstrumentRecord()
{
    EngineEditor* eng = engine();
    const int32_t slot = currentSlot();
    return eng && slot >= 0 ? eng->instrument(slot) : nullptr;
}

const Group* SourcePanelForm::currentGroupRecord()
{
    const Instrument* instrument = currentInstrumentRecord();
    return instrument ? instrument->group(currentGroup()) : nullptr;
}

const Zone* SourcePanelForm::currentZoneRecord()
{
    const Instrument* instrument = currentInstrumentRecord();
    return instrument ? instrument->zone(currentZone()) : nullptr;
}

void SourcePanelForm::bindPanelControls(std::span<const FormParameter> ownRows, const char* formPath)
{
    bindParameters(kSharedKnobs, formPath);
    bindParameters(ownRows, formPath);
    mOutputMenu = bindAs<vgl::ButtonMenu>(kOutputMenu, formPath);
    // rebuildOutputMenu writes the button's text itself, in a shorter form than the menu's items.
    mOutputMenu->setShowSelection(false);
}

// --- Refresh ---

void SourcePanelForm::refreshCommon(vgl::Control* source)
{
    // Fills the panel from the current group and zone. Without a slot or a group it leaves the
    // controls as they are.
    const int32_t slot = currentSlot();
    const Instrument* instrument = currentInstrumentRecord();
    const Group* group = instrument ? instrument->group(currentGroup()) : nullptr;
    if (slot < 0 || !group)
        return;
    showParameters(source);

    int32_t zoneIndex = currentZone();
    const int32_t view = sourceViewMode();
    if (zoneIndex >= 0) {
        EngineEditor* eng = engine();
        // In this view the loop shown is that of the source zone, so a linked slice is replaced by
        // its master.
        if (view == SourceForm::kViewMappedSlices)
            if (const Zone* master = eng->linkedZoneMaster(slot, zoneIndex))
                zoneIndex = instrument->indexOfZone(master);
        const Zone* zone = instrument->zone(zoneIndex);
        if (!zone || !zone->sample)
            return;
        // The sampler view offers three loop choices in a menu. The other views have a plain
        // switch, which counts any mode but kLoopOff as on.
        if (view != SourceForm::kViewSampler) {
            if (mLoopSwitch)
                mLoopSwitch->setState(zone->loops[0].mode != kLoopOff ? 1 : 0);
        } else {
            rebuildLoopMenu(*zone);
        }
    }
    rebuildOutputMenu();
}

void SourcePanelForm::rebuildLoopMenu(const Zone& zone)
{
    if (!mLoopMenu)
        return;
    vgl::PopupList& list = mLoopMenu->menu();
    list.clear();
    // The order of the items matters: the kLoopChoice constants are used as row numbers here, and
    // commitLoop reads the menu's state as one of them.
    for (const char* item : {"OFF", "->", "<->"})
        list.setItemCheck(list.addItem(item, "", list.itemCount()), vgl::PopupItem::kUnchecked);
    const LoopRecord& loop = zone.loops[0];
    if (loop.mode == kLoopOff)
        list.setItemCheck(kLoopChoiceOff, vgl::PopupItem::kChecked);
    // Forward and alternating share one loop mode and differ only in the flag. A mode other than
    // this and kLoopOff leaves all three rows unchecked.
    if (loop.mode == kLoopUntilEnd)
        list.setItemCheck(loop.alternatingLoop ? kLoopChoiceAlternating : kLoopChoiceForward,
                          vgl::PopupItem::kChecked);
    mLoopMenu->setText("Loop");
}

// The index is a row of the output menu, counted from 0. With 8 stereo pairs, row 0 gives "Out 1
// 2", row 4 gives "9 / 10" and row 8, the first mono output, gives "Out 17".
std::string SourcePanelForm::outputLabel(int32_t index, int32_t stereoPairs)
{
    if (index < stereoPairs)
        return index < 4 ? format("Out %d %d", 2 * index + 1, 2 * index + 2)
                         : format("%d / %d", 2 * index + 1, 2 * index + 2);
    return format("Out %d", 2 * stereoPairs + (index - stereoPairs) + 1);
}

void SourcePanelForm::rebuildOutputMenu()
{
    if (!mOutputMenu)
        return;
    const Instrument* instrument = currentInstrumentRecord();
    int32_t index = 0;
    if (instrument) {
        index = relaxedLoad(instrument->output);
        // A negative output on the instrument means that its groups have their own, so the current
        // group's is shown.
        if (index < 0)
            if (const Group* group = instrument->group(currentGroup()))
                index = relaxedLoad(group->output);
    }
    // Negative counts in the settings are taken as none. With 8 stereo pairs, a stored 65 turns
    // into row 9 below.
    const int32_t stereo = std::max(appSettings().numOutStereo, 0);
    const int32_t mono = std::max(appSettings().numOutMono, 0);
    // Mono output m is stored as 64 + m and listed after the stereo pairs.
    if (index >= kFirstMonoOutput)
        index = stereo + (index - kFirstMonoOutput);
    vgl::PopupList& list = mOutputMenu->menu();
    list.clear();
    for (int32_t i = 0; i < stereo; ++i)
        list.addItem(format("Output %d %d", 2 * i + 1, 2 * i + 2), "", i);
    for (int32_t j = 0; j < mono; ++j)
        list.addItem(format("Output %d [mono]", 2 * stereo + j + 1), "", stereo + j);
    for (int32_t i = 0; i < list.itemCount(); ++i)
        list.setItemCheck(i, i == index ? vgl::PopupItem::kChecked : vgl::PopupItem::kUnchecked);
    // A stored output that the current settings don't offer has no row, and the button then keeps
    // its state and text.
    if (index >= 0 && index < list.itemCount()) {
        mOutputMenu->setState(uint32_t(index));
        mOutputMenu->setText(outputLabel(index, stereo));
    }
}

// --- Commits ---

void SourcePanelForm::commitOutput(int32_t slot)
{
    if (slot < 0 || !mOutputMenu)
        return;
    // The state is read as a signed number, so a negative one stands for no choice and commits
    // nothing.
    int32_t v = int32_t(mOutputMenu->state());
    if (v < 0)
        return;
    // The menu lists the stereo pairs, then the mono outputs, which the
    // engine knows as 64 + m.
    const int32_t stereo = std::max(appSettings().numOutStereo, 0);
    // The reverse of the step in rebuildOutputMenu: with 8 stereo pairs, row 9 is stored as 65.
    if (v >= stereo)
        v = kFirstMonoOutput + (v - stereo);
    // With outputs per group, the slot is switched over first and the current group is then
    // written. Otherwise -1 takes the group's place and the value is written for the instrument.
    if (appSettings().useGroupOutput) {
        engine()->setOutputsPerGroup(slot);
        setInstrumentParameter(slot, ParameterId::output, parameterWord(v), -1, currentGroup(), 0);
    } else {
        setInstrumentParameter(slot, ParameterId::output, parameterWord(v), -1, -1, 0);
    }
    refresh(kRefreshAll);
}

void SourcePanelForm::commitGroupName(int32_t slot, int32_t group, const std::string& text)
{
    EngineEditor* eng = engine();
    // An empty text is ignored, and the group keeps its name.
    if (eng && !text.empty())
        eng->renameGroup(slot, group, String(text.c_str()));
}

// Prepares a zone's first loop for being turned on. A length of 2 frames or less counts as empty,
// and only the loop's end is set. False means that there is no such zone.
bool SourcePanelForm::ensureLoop(int32_t slot, int32_t zone)
{
    EngineEditor* eng = engine();
    const Instrument* instrument = eng->instrument(slot);
    const Zone* z = instrument ? instrument->zone(zone) : nullptr;
    if (!z)
        return false;
    // An empty loop becomes the whole sample.
    if (z->loops[0].loopLength <= 2 && z->sample)
        eng->setZoneLoopEnd(slot, zone, 0, z->sample->frameCount);
    return true;
}

void SourcePanelForm::commitLoop(int32_t slot, int32_t group, bool on)
{
    (void)group;
    EngineEditor* eng = engine();
    const Instrument* instrument = eng && slot >= 0 ? eng->instrument(slot) : nullptr;
    if (!instrument || currentZone() < 0)
        return;
    const bool samplerView = sourceViewMode() == SourceForm::kViewSampler;
    // The change reaches the zones of every group selected for editing, not just the current zone.
    for (int32_t i = 0; i < instrument->numZones; ++i) {
        const Zone* zone = instrument->zone(i);
        if (!zone || !zone->group || !zone->group->selectedForEdit)
            continue;
        // Several linked zones can lead to the same master, which is then set more than once, each
        // time to the same values.
        int32_t source = i;
        if (const Zone* master = eng->linkedZoneMaster(slot, i))
            source = instrument->indexOfZone(master);
        const Zone* sourceZone = instrument->zone(source);
        if (!sourceZone)
            continue;
        // Groups whose grain type isn't the sampler know only on and off, so the menu's choice and
        // the alternating flag play no part here.
        if (sourceZone->group && relaxedLoad(sourceZone->group->grain.type) != kGrainSampler) {
            ensureLoop(slot, source);
            eng->setZoneLoopMode(slot, source, 0, on ? kLoopUntilEnd : kLoopOff, false);
            continue;
        }
        int32_t choice = on ? kLoopChoiceForward : kLoopChoiceOff;
        // In the sampler view the menu's row decides and the on argument is ignored.
        if (samplerView) {
            choice = mLoopMenu ? int32_t(mLoopMenu->state()) : -1;
            if (!mLoopMenu || choice < 0 || choice >= mLoopMenu->menu().itemCount())
                continue;
        }
        switch (choice) {
        case kLoopChoiceOff: eng->setZoneLoopMode(slot, source, 0, kLoopOff, false); break;
        case kLoopChoiceForward:
            // The loop gets its length before its mode, so that it is not turned on while still
            // empty.
            ensureLoop(slot, source);
            eng->setZoneLoopMode(slot, source, 0, kLoopUntilEnd, false);
            break;
        case kLoopChoiceAlternating:
            ensureLoop(slot, source);
            eng->setZoneLoopMode(slot, source, 0, kLoopUntilEnd, true);
            break;
        default: break;
        }
    }
    refresh(kRefreshAll);
}

std::string SourcePanelForm::committedValueText(int32_t controlId)
{
    const FormParameter* row = parameterRow(controlId);
    if (!row || !row->unit)
        return {};
    // An amount is shown as a whole percentage with the fraction dropped: 0.5 gives 50 and 0.126
    // gives 12, followed by the unit.
    if (row->use == ControlUse::Amount)
        return format("%d", int32_t(parameterControl<vgl::Selector>(controlId)->value() * 100.0f)) + row->unit;
    char text[48] = {};
    if (const ParameterMapping* mapping = parameterMapping(controlId))
        mapping->formatValue(text, sizeof(text) - 16);
    return text + std::string(row->unit);
}

bool SourcePanelForm::commitShared(int32_t controlId, int32_t slot, int32_t group, void* data)
{
    if (controlId == kOutputMenu) {
        commitOutput(slot);
        return true;
    }
    const FormParameter* row = parameterRow(controlId);
    // False tells the caller that the control was not handled here. After true, the row is used
    // without a null test, so a committed control must have one.
    if (!commitParameter(controlId, group, data))
        return false;
    // The amount is stored, but while its gate is closed no value text is sent.
    if (row->use == ControlUse::Amount && !amountGateOpen(*row, group))
        return true;
    const std::string text = committedValueText(controlId);
    if (!text.empty())
        sendSourceSubCommand(text.c_str());
    return true;
}

// --- Titles and the timer ---

void SourcePanelForm::showGroupTitle(vgl::TextEdit* title)
{
    const Group* group = currentGroupRecord();
    // Groups count from 0 but are shown from 1, so group 0 named Kick reads "1 - Kick".
    if (title && group)
        title->setText(format("%d - %s", currentGroup() + 1, group->name.c_str()));
}

void SourcePanelForm::followTitleEditing(vgl::TextEdit* title)
{
    // The user edits the bare name, without the group's number.
    if (!title || title->editState() == vgl::TextEdit::kIdle || mTitleShowsName)
        return;
    if (const Group* group = currentGroupRecord()) {
        // Marks the swap as done. Without it, each tick would write the name again over what the
        // user is typing.
        mTitleShowsName = true;
        title->setText(group->name.c_str());
    }
}

void SourcePanelForm::showValueTextIn(vgl::TextEdit* title, const char* text)
{
    if (!title || !text)
        return;
    title->setText(text);
    // Each new value starts the count afresh, so the text stays while a control is being moved.
    mValueTextCountdown = kValueTextTicks;
}

void SourcePanelForm::tick(vgl::TextEdit* editableTitle)
{
    // A control automation moved shows the model's new value.
    if (takeParameterAutomation())
        refreshCommon(nullptr);
    // A form whose title can't be edited passes null, and only the count below then runs for it.
    if (editableTitle && currentGroup() >= 0)
        followTitleEditing(editableTitle);
    countDownValueText();
}

void SourcePanelForm::commitTitle(int32_t slot, void* data, vgl::TextEdit* title)
{
    const auto* committed = static_cast<const vgl::TextEdit::Committed*>(data);
    commitGroupName(slot, currentGroup(), committed && committed->text ? committed->text : title->text());
    // Cleared before the refresh, so that the next edit swaps in the bare name again.
    mTitleShowsName = false;
    refreshPanel();
}

void SourcePanelForm::countDownValueText()
{
    if (mValueTextCountdown <= 0)
        return;
    // The title comes back after the count, with no event to wake the timer.
    vgl::noteActivity();
    // The refresh comes on the last counted tick: a count of 3 goes to 2, then 1, and the third
    // tick brings the title back and ends at 0.
    if (mValueTextCountdown == 1)
        refreshPanel();
    --mValueTextCountdown;
}

} // namespace dorvel
