/*
 * Moves values between the controls the source panels share and the engine's instrument model.
 * Binding comes first, since the other methods work on the control pointers it fills in;
 * refreshCommon then copies the model into the controls, and commitShared sends a changed control
 * to the commit method that writes it back. Knob commits also send a value text, which
 * showValueTextIn puts in a title and the timer's tick later removes through refreshPanel. The
 * parameter mappings are shared by both directions, converting between knob positions and model
 * values.
 */
#include "DorvelUI/SourcePanelForm.h"

#include "DorvelUI/AppSettings.h"
#include "DorvelUI/MainPanel.h"
#include "DorvelUI/SourceForm.h"

#include "Engine/Core/Engine.h"
#include "Engine/Model/Group.h"
#include "Engine/Model/Instrument.h"
#include "Engine/Model/InstrumentParameters.h"
#include "Engine/Model/ParameterIds.h"
#include "Engine/Model/Zone.h"
#include "gp/RelaxedAtomic.h"
#include "vgl/ButtonMenu.h"
#include "vgl/GuiEvents.h"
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

// Gives the mouse button event behind a commit, or null when the commit has no record, came from
// another kind of event or carries no event data. The source code is tested before the cast
// because the data pointer itself has no type.
const vgl::MouseButtonEvent* mouseRecord(void* data)
{
    // Every commit record starts with the event that caused it.
    const auto* header = static_cast<const vgl::NotificationHeader*>(data);
    if (!header || header->sourceCode != vgl::kMouseButton || !header->sourceData)
        return nullptr;
    return static_cast<const vgl::MouseButtonEvent*>(header->sourceData);
}

template <class... Args>
std::string format(const char* pattern, Args... args)
{
    // Text beyond 63 characters is cut, and the result is still terminated. This matters for
    // titles, which include a group name of free length.
    char text[64] = {};
    std::snprintf(text, sizeof(text), pattern, args...);
    return text;
}

} // namespace

SourcePanelForm::SourcePanelForm()
{
    // The mappings need their parameter's table before they can convert a value, so they are
    // filled here, ahead of the first refresh or commit.
    mVolumeMapping.resetFromTable(ParameterId::volume);
    mPanMapping.resetFromTable(ParameterId::pan);
    mTuneMapping.resetFromTable(ParameterId::tune);
}

SourcePanelForm::~SourcePanelForm() = default;

bool SourcePanelForm::isCtrlRelease(void* data)
{
    // The knob commits use this to open the automation dialog. It has to be the left button, and
    // the release rather than the press, so a Ctrl drag does not ask for the dialog on each move.
    const vgl::MouseButtonEvent* e = mouseRecord(data);
    return e && e->button == vgl::kButtonLeft && e->action == vgl::kActionReleased
           && (uint32_t(e->modifiers) & vgl::kModCtrl) != 0;
}

bool SourcePanelForm::isButtonRelease(void* data)
{
    // Unlike isCtrlRelease, this accepts a release of any button, with or without modifiers.
    const vgl::MouseButtonEvent* e = mouseRecord(data);
    return e && e->action == vgl::kActionReleased;
}

bool SourcePanelForm::hasCtrl(void* data)
{
    const auto* header = static_cast<const vgl::NotificationHeader*>(data);
    if (!header || !header->sourceData
        || (header->sourceCode != vgl::kMouseButton && header->sourceCode != vgl::kMouseMove))
        return false;
    // Button and move records both begin with x, y and the modifiers.
    const auto* e = static_cast<const vgl::MouseButtonEvent*>(header->sourceData);
    return (uint32_t(e->modifiers) & vgl::kModCtrl) != 0;
}

int32_t SourcePanelForm::editGroup()
{
    return isEditAllGroups() ? 0 : currentGroup();
}

Instrument* SourcePanelForm::currentInstrumentRecord()
{
    // Null without an engine or with a negative slot. The group and zone lookups below build on
    // this, so a null from them can mean a lacking instrument as well as a lacking group or zone.
    Engine* eng = engine();
    const int32_t slot = currentSlot();
    return eng && slot >= 0 ? eng->slotInstrument(slot) : nullptr;
}

Group* SourcePanelForm::currentGroupRecord()
{
    Instrument* instrument = currentInstrumentRecord();
    return instrument ? instrument->group(currentGroup()) : nullptr;
}

Zone* SourcePanelForm::currentZoneRecord()
{
    Instrument* instrument = currentInstrumentRecord();
    return instrument ? instrument->zone(currentZone()) : nullptr;
}

void SourcePanelForm::applyResetMode(vgl::Selector* knob)
{
    if (knob)
        knob->setResetMode(appSettings().enableDefaultClick ? kResetToDefault : kNoReset);
}

void SourcePanelForm::bindSharedControls(const char* formPath)
{
    auto bindAs = [&](int32_t id, const char* kind, int line) { return bindControl(id, kind, formPath, line); };
    // This list and the parameters list below are read with the same index, so their order must
    // agree: the fourth knob, velocity, takes its default from extmod_intensity. The kind name
    // passed for a control must match the cast, because static_cast checks nothing at run time.
    const std::pair<vgl::Selector**, int32_t> knobs[] = {
        {&mVolumeKnob, kVolumeKnob}, {&mPanKnob, kPanKnob}, {&mTuneKnob, kTuneKnob}, {&mVelocityKnob, kVelocityKnob}};
    const int32_t parameters[] = {ParameterId::volume, ParameterId::pan, ParameterId::tune,
                                  ParameterId::extmod_intensity};
    for (size_t i = 0; i < std::size(knobs); ++i) {
        *knobs[i].first = static_cast<vgl::Selector*>(bindAs(knobs[i].second, "Selector", __LINE__));
        configureKnob(*knobs[i].first, parameters[i]);
    }
    mOutputMenu = static_cast<vgl::ButtonMenu*>(bindAs(kOutputMenu, "ButtonMenu", __LINE__));
    // The button's label is written by rebuildOutputMenu, in a shorter form than the menu entries:
    // "Out 1 2" for "Output 1 2".
    mOutputMenu->setShowSelection(false);
    // The id of this switch is a member rather than a shared constant, so it must be set before
    // binding.
    mKeyTrackingSwitch = static_cast<vgl::Switch*>(bindAs(mKeyTrackingId, "Switch", __LINE__));
}

void SourcePanelForm::configureKnob(vgl::Selector* knob, int32_t parameterId)
{
    // The knob must not be null here: applyResetMode tolerates that, but setting the default value
    // does not.
    applyResetMode(knob);
    AutomationParameterTable defaults;
    knob->setDefaultValue(defaults.defaultValue(parameterId));
}

// --- Refresh ---

void SourcePanelForm::lookupAutomationEntries()
{
    // Cleared before the slot is tested, so that entries found for an earlier slot do not stay in
    // use when no slot is current.
    mVolumeAutomation = mPanAutomation = mTuneAutomation = mVelocityAutomation = nullptr;
    if (currentSlot() < 0)
        return;
    mVolumeAutomation = findMidiAutomation(ParameterId::volume, false, -1);
    mPanAutomation = findMidiAutomation(ParameterId::pan, false, -1);
    mTuneAutomation = findMidiAutomation(ParameterId::tune, false, -1);
    // Velocity is found by its modulator index; the three level parameters have none and pass -1.
    mVelocityAutomation = findMidiAutomation(ParameterId::extmod_intensity, false, kVelocityModulator);
}

void SourcePanelForm::refreshCommon(vgl::Control* source)
{
    // The control passed as source is the one being moved: its knob is not written back, so the
    // refresh does not disturb it. Passing null updates all the knobs. Without a slot or a current
    // group nothing changes.
    const int32_t slot = currentSlot();
    Instrument* instrument = currentInstrumentRecord();
    const Group* group = instrument ? instrument->group(currentGroup()) : nullptr;
    if (slot < 0 || !group)
        return;
    if (mKeyTrackingSwitch)
        mKeyTrackingSwitch->setState(relaxedLoad(group->keyTracking) != 0 ? 1 : 0);
    // The intensity goes to the knob unconverted, while volume, pan and tune pass through a
    // mapping.
    if (mVelocityKnob && source != mVelocityKnob)
        mVelocityKnob->setValue(relaxedLoad(group->externalModulators[kVelocityModulator].routes[0].intensity));
    const std::pair<vgl::Selector*, std::pair<ParameterMapping*, const float*>> levels[] = {
        {mVolumeKnob, {&mVolumeMapping, &group->volume}},
        {mPanKnob, {&mPanMapping, &group->pan}},
        {mTuneKnob, {&mTuneMapping, &group->tune}},
    };
    for (const auto& [knob, shown] : levels) {
        if (!knob || knob == source)
            continue;
        // The mapping turns the model value into a knob position. It also keeps that position, so
        // the mapping and the knob agree after a refresh.
        shown.first->setFromValue(relaxedLoad(*shown.second), false);
        knob->setValue(shown.first->currentPosition);
    }

    int32_t zoneIndex = currentZone();
    const int32_t view = sourceViewMode();
    if (zoneIndex >= 0) {
        Engine* eng = engine();
        // A mapped slice shows the loop of its master zone, the same zone commitLoop writes to. A
        // zone without a master stands for itself.
        if (view == SourceForm::kViewMappedSlices)
            if (const Zone* master = eng->linkedZoneMaster(slot, zoneIndex))
                zoneIndex = instrument->indexOfZone(master);
        const Zone* zone = instrument->zone(zoneIndex);
        if (!zone || !zone->sample)
            return;
        // Outside the sampler view the loop is a plain on/off switch, lit for any mode but off.
        // The sampler view uses the three-way menu instead.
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
    // The entries must keep the order of LoopChoice, because commitLoop reads the menu's state as
    // one of those values. The count is taken before each entry is added, so the entries are
    // numbered 0, 1 and 2.
    vgl::PopupList& list = mLoopMenu->menu();
    list.clear();
    for (const char* item : {"OFF", "->", "<->"})
        list.setItemCheck(list.addItem(item, "", list.itemCount()), vgl::PopupItem::kUnchecked);
    const LoopRecord& loop = zone.loops[0];
    // A loop mode other than off or until-end leaves all three entries unchecked.
    if (loop.mode == kLoopOff)
        list.setItemCheck(kLoopChoiceOff, vgl::PopupItem::kChecked);
    if (loop.mode == kLoopUntilEnd)
        list.setItemCheck(loop.alternatingLoop ? kLoopChoiceAlternating : kLoopChoiceForward,
                          vgl::PopupItem::kChecked);
    mLoopMenu->setText("Loop");
}

std::string SourcePanelForm::outputLabel(int32_t index, int32_t stereoPairs)
{
    // Stereo pairs are numbered from 1, and mono outputs go on where the pairs end. With 8 pairs,
    // index 2 gives "Out 5 6", index 5 gives "11 / 12" and index 9 gives 16 + 1 + 1, "Out 18".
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
        // A negative instrument output means that the groups choose their own, so the current
        // group's output is shown. commitOutput stores -1 for this.
        index = relaxedLoad(instrument->output);
        if (index < 0)
            if (const Group* group = instrument->group(currentGroup()))
                index = relaxedLoad(group->output);
    }
    // Negative counts in the settings are taken as 0, which keeps the position arithmetic and the
    // loops below in range.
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
    // An output beyond the configured ones has no entry: with 8 pairs and no mono outputs,
    // position 10 checks nothing and leaves the menu's state and label as they were.
    if (index >= 0 && index < list.itemCount()) {
        mOutputMenu->setState(uint32_t(index));
        mOutputMenu->setText(outputLabel(index, stereo));
    }
}

// --- Commits ---

void SourcePanelForm::commitLevel(vgl::Selector* knob, ParameterMapping& mapping, int32_t id, const char* suffix,
                                  int32_t slot, int32_t group, bool ctrlRelease)
{
    if (slot < 0 || !knob)
        return;
    // The dialog does not replace the commit: the knob's position is still written afterwards.
    if (ctrlRelease)
        showAutomationDialog(id, false, -1);
    const float position = knob->value();
    // Both positions are set before mappedValue() is read, so the mapping stands at the knob's
    // position with no different target left over. commitKnob then gets the position and the model
    // value together.
    mapping.currentPosition = mapping.targetPosition = position;
    commitKnob(slot, id, position, mapping.mappedValue(), -1, group);
    char text[48] = {};
    mapping.formatValue(text, sizeof(text) - 16);
    sendSourceSubCommand((std::string(text) + suffix).c_str());
}

void SourcePanelForm::commitVolume(int32_t slot, int32_t group, bool ctrlRelease)
{
    commitLevel(mVolumeKnob, mVolumeMapping, ParameterId::volume, " dB", slot, group, ctrlRelease);
}

void SourcePanelForm::commitPan(int32_t slot, int32_t group, bool ctrlRelease)
{
    // Pan has no unit, so its value text is the formatted number alone.
    commitLevel(mPanKnob, mPanMapping, ParameterId::pan, "", slot, group, ctrlRelease);
}

void SourcePanelForm::commitTune(int32_t slot, int32_t group, bool ctrlRelease)
{
    commitLevel(mTuneKnob, mTuneMapping, ParameterId::tune, " Semitones", slot, group, ctrlRelease);
}

void SourcePanelForm::commitVelocity(int32_t slot, int32_t group, bool ctrlRelease)
{
    // The knob has an effect only while velocity is assigned to its target; otherwise nothing is
    // written and no value text is sent.
    if (slot < 0 || !mVelocityKnob || !isVelocityAssignedTo(kVelocityModulator, kVelocityTarget))
        return;
    if (ctrlRelease)
        showAutomationDialog(ParameterId::extmod_intensity, false, kVelocityModulator);
    const float value = mVelocityKnob->value();
    // The automation value uses a 0..1 scale and the intensity itself -1..1, so a knob at 0.5
    // sends 0.75 here and 0.5 in the next call. The last argument names the parameter that the
    // automation value belongs to.
    setInstrumentParameter(slot, ParameterId::automation_value, parameterWord(value * 0.5f + 0.5f), kVelocityModulator,
                           group, ParameterId::extmod_intensity);
    setInstrumentParameter(slot, ParameterId::extmod_intensity, parameterWord(value), kVelocityModulator, group, 0);
    // The percentage is cut towards zero, not rounded: 0.758 shows as "75 %".
    sendSourceSubCommand(format("%d %%", int32_t(value * 100.0f)).c_str());
}

void SourcePanelForm::commitOutput(int32_t slot)
{
    if (slot < 0 || !mOutputMenu)
        return;
    // The state is unsigned, so the cast makes its upper half negative, and such a value is
    // treated as no choice.
    int32_t v = int32_t(mOutputMenu->state());
    if (v < 0)
        return;
    // The menu lists the stereo pairs, then the mono outputs, which the
    // engine knows as 64 + m.
    const int32_t stereo = std::max(appSettings().numOutStereo, 0);
    // The reverse of the step in rebuildOutputMenu: with 8 pairs, position 9 becomes 64 + 1 = 65.
    // The instrument keeps its output in an int8_t, where 127, mono output 63, is the highest code
    // that fits.
    if (v >= stereo)
        v = kFirstMonoOutput + (v - stereo);
    if (appSettings().useGroupOutput) {
        // The instrument's own output is set to -1 so that the group's takes over; otherwise
        // rebuildOutputMenu would go on showing the instrument's. The atomic store matches the
        // relaxed loads with which the field is read.
        if (Instrument* instrument = currentInstrumentRecord())
            std::atomic_ref<int8_t>(instrument->output).store(-1, std::memory_order_relaxed);
        // This goes to the current group, even while all groups are edited. The other branch
        // passes -1 as the group to address the instrument itself.
        setInstrumentParameter(slot, ParameterId::output, parameterWord(v), -1, currentGroup(), 0);
    } else {
        setInstrumentParameter(slot, ParameterId::output, parameterWord(v), -1, -1, 0);
    }
    refresh(kRefreshAll);
}

void SourcePanelForm::commitKeyTracking(int32_t slot, int32_t group)
{
    if (slot < 0 || !mKeyTrackingSwitch)
        return;
    // Any nonzero switch state is written as 1.
    setInstrumentParameter(slot, ParameterId::key_tracking,
                           parameterWord(int32_t(mKeyTrackingSwitch->state() != 0 ? 1 : 0)), -1, group, 0);
}

void SourcePanelForm::commitGroupName(int32_t slot, int32_t group, const std::string& text)
{
    Engine* eng = engine();
    Instrument* instrument = eng && slot >= 0 ? eng->slotInstrument(slot) : nullptr;
    Group* g = instrument ? instrument->group(group) : nullptr;
    // The name is written straight into the group, not sent as a parameter. An empty text keeps
    // the old name, so a group cannot lose its name this way.
    if (g && !text.empty())
        g->name = String(text.c_str());
}

bool SourcePanelForm::ensureLoop(int32_t slot, int32_t zone)
{
    // The engine must exist; commitLoop has checked it. This is called before a loop is switched
    // on, so that the loop has a usable length.
    Engine* eng = engine();
    const Instrument* instrument = eng->slotInstrument(slot);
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
    Engine* eng = engine();
    Instrument* instrument = eng && slot >= 0 ? eng->slotInstrument(slot) : nullptr;
    if (!instrument || currentZone() < 0)
        return;
    const bool samplerView = sourceViewMode() == SourceForm::kViewSampler;
    // The change reaches each zone whose group is selected for editing, not just the current zone,
    // which only has to exist for the commit to go ahead.
    for (int32_t i = 0; i < instrument->numZones; ++i) {
        const Zone* zone = instrument->zone(i);
        if (!zone || !zone->group || !zone->group->selectedForEdit)
            continue;
        int32_t source = i;
        // Linked zones are replaced by their master. Several of them may share one, in which case
        // the master gets the same settings again.
        if (const Zone* master = eng->linkedZoneMaster(slot, i))
            source = instrument->indexOfZone(master);
        const Zone* sourceZone = instrument->zone(source);
        if (!sourceZone)
            continue;
        // The group's own playback type decides here, not the view: a group that is not a plain
        // sampler has only loop on or off, taken from the argument, and never alternates.
        if (sourceZone->group && relaxedLoad(sourceZone->group->grain.type) != kGrainSampler) {
            ensureLoop(slot, source);
            eng->setZoneLoopMode(slot, source, 0, on ? kLoopUntilEnd : kLoopOff, false);
            continue;
        }
        int32_t choice = on ? kLoopChoiceForward : kLoopChoiceOff;
        if (samplerView) {
            // In the sampler view the menu overrides the on argument. A state outside the menu's
            // entries skips the zone, so its loop stays as it was.
            choice = mLoopMenu ? int32_t(mLoopMenu->state()) : -1;
            if (!mLoopMenu || choice < 0 || choice >= mLoopMenu->menu().itemCount())
                continue;
        }
        switch (choice) {
        // Switching off leaves the loop's bounds alone, so they are still there when it is
        // switched on again.
        case kLoopChoiceOff: eng->setZoneLoopMode(slot, source, 0, kLoopOff, false); break;
        case kLoopChoiceForward:
            ensureLoop(slot, source);
            eng->setZoneLoopMode(slot, source, 0, kLoopUntilEnd, false);
            break;
        case kLoopChoiceAlternating:
            ensureLoop(slot, source);
            // Both directions of looping use the same mode; the last argument alone makes it
            // alternate, and rebuildLoopMenu reads that flag back to check the right entry.
            eng->setZoneLoopMode(slot, source, 0, kLoopUntilEnd, true);
            break;
        default: break;
        }
    }
    refresh(kRefreshAll);
}

bool SourcePanelForm::commitShared(int32_t controlId, int32_t slot, int32_t group, void* data)
{
    // Found once for the four knobs. True means that the id belongs to a shared control, even if
    // the commit method then had nothing to write, so a panel needs to handle only the ids that
    // return false.
    const bool ctrlRelease = isCtrlRelease(data);
    switch (controlId) {
    case kVolumeKnob: commitVolume(slot, group, ctrlRelease); return true;
    case kPanKnob: commitPan(slot, group, ctrlRelease); return true;
    case kTuneKnob: commitTune(slot, group, ctrlRelease); return true;
    case kVelocityKnob: commitVelocity(slot, group, ctrlRelease); return true;
    case kOutputMenu: commitOutput(slot); return true;
    case kReverseSwitch:
        if (mReverseSwitch)
            setInstrumentParameter(slot, ParameterId::reverse,
                                   parameterWord(int32_t(mReverseSwitch->state() != 0 ? 1 : 0)), -1, group, 0);
        return true;
    default: break;
    }
    // This id is a member and not a constant, so it cannot be a case label and is compared after
    // the switch.
    if (controlId == mKeyTrackingId) {
        commitKeyTracking(slot, group);
        return true;
    }
    return false;
}

// --- Titles and the timer ---

void SourcePanelForm::showGroupTitle(vgl::TextEdit* title)
{
    const Group* group = currentGroupRecord();
    // Groups count from 0 in the model and from 1 in the title: group 0 named "Strings" shows as
    // "1 - Strings".
    if (title && group)
        title->setText(format("%d - %s", currentGroup() + 1, group->name.c_str()));
}

void SourcePanelForm::followTitleEditing(vgl::TextEdit* title)
{
    // The user edits the bare name, without the group's number.
    if (!title || title->editState() == vgl::TextEdit::kIdle || mTitleShowsName)
        return;
    if (const Group* group = currentGroupRecord()) {
        mTitleShowsName = true;
        title->setText(group->name.c_str());
    }
}

void SourcePanelForm::showValueTextIn(vgl::TextEdit* title, const char* text)
{
    if (!title || !text)
        return;
    title->setText(text);
    // Each new text starts the countdown again, so the title keeps showing values while a knob is
    // being moved.
    mValueTextCountdown = kValueTextTicks;
}

void SourcePanelForm::tick(bool withVelocity, vgl::TextEdit* editableTitle)
{
    // Automation is echoed before the countdown, so a refresh at its end comes after the knobs
    // were updated.
    echoAutomation(withVelocity);
    if (editableTitle && currentGroup() >= 0)
        followTitleEditing(editableTitle);
    countDownValueText();
}

void SourcePanelForm::commitTitle(int32_t slot, void* data, vgl::TextEdit* title)
{
    const auto* committed = static_cast<const vgl::TextEdit::Committed*>(data);
    // The committed text is preferred and the title's own text is the fallback, so the title must
    // exist when the record carries no text.
    commitGroupName(slot, currentGroup(), committed && committed->text ? committed->text : title->text());
    // Cleared so that the next edit swaps in the bare name again; the refresh then lets the panel
    // restore its usual title.
    mTitleShowsName = false;
    refreshPanel();
}

void SourcePanelForm::echoAutomation(bool withVelocity)
{
    // The entries come from lookupAutomationEntries and are paired here with the knobs they move.
    // A panel that does not follow velocity gets a null entry for that knob.
    const std::pair<AutomationEntry*, vgl::Selector*> knobs[] = {
        {mVolumeAutomation, mVolumeKnob},
        {mPanAutomation, mPanKnob},
        {mTuneAutomation, mTuneKnob},
        {withVelocity ? mVelocityAutomation : nullptr, mVelocityKnob},
    };
    // A knob automation moved shows the model's new value.
    for (const auto& [entry, knob] : knobs)
        if (knob && knob->isVisible() && takeAutomationChange(entry, knob))
            refreshCommon(nullptr);
}

void SourcePanelForm::countDownValueText()
{
    if (mValueTextCountdown <= 0)
        return;
    // The refresh falls on the last tick: a text set with 30 stays through 29 ticks, and the 30th
    // finds 1, redraws the panel and brings the count to 0. After that the method does nothing
    // until a new text is shown.
    if (mValueTextCountdown == 1)
        refreshPanel();
    --mValueTextCountdown;
}

} // namespace dorvel
