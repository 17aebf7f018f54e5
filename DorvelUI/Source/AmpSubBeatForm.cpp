/*
 * Drives a form that shows and edits how a sliced zone plays, in one of three layouts: slices
 * played automatically, the source zone without automatic play, or a slice mapped to a zone of its
 * own. refresh() reads the engine's state, picks the layout and fills the menus. A control's
 * commit goes through onControlEvent() to a method that writes to the engine and then refreshes,
 * so the controls follow the engine. Slice positions are kept per group, zero-based, with -1 for
 * muted. bindControls() has to run first: the layout and refresh methods return at once until it
 * has set mControlsBound.
 */
#include "DorvelUI/Source/AmpSubBeatForm.h"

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
#include "vgl/Label.h"
#include "vgl/PopupList.h"
#include "vgl/Selector.h"
#include "vgl/Switch.h"
#include "vgl/TextEdit.h"
#include "vgl/ValueEdit.h"

#include <chrono>
#include <cstdio>
#include <cstring>

namespace dorvel {

namespace {

void setShown(vgl::Control* control, bool on)
{
    if (!control)
        return;
    control->setEnabled(on);
    control->setVisible(on);
}

// Formats into 64 bytes, so a longer text is cut at 63 characters; a pattern with a single %d
// ignores b.
std::string numbered(const char* pattern, int32_t a, int32_t b = 0)
{
    char text[64] = {};
    std::snprintf(text, sizeof(text), pattern, a, b);
    return text;
}

} // namespace

void AmpSubBeatForm::bindControls()
{
    SourcePanelForm::bindControls();
    // The base class is called on each bind, but this form's controls are set up once, so a later
    // call doesn't put the sensitivity knob back to its default.
    if (mControlsBound)
        return;
    bindPanelControls(kParameters, kFormPath);
    mLoopMenu = bindAs<vgl::ButtonMenu>(kLoopMenu, kFormPath);
    mLoopSwitch = bindAs<vgl::Switch>(kLoopSwitch, kFormPath);
    mCommandMenu = bindAs<vgl::ButtonMenu>(kCommandMenu, kFormPath);
    mSensitivityKnob = bindAs<vgl::Selector>(kSensitivityKnob, kFormPath);
    mSensitivityKnob->setResetMode(knobResetMode());
    mTitle = bindAs<vgl::TextEdit>(kTitleText, kFormPath);
    mMapSlicesSwitch = bindAs<vgl::Switch>(kMapSlicesSwitch, kFormPath);
    mPositionMenu = bindAs<vgl::ButtonMenu>(kPositionMenu, kFormPath);
    mCoverLabel = bindAs<vgl::Label>(kCoverLabel, kFormPath);
    mRootKeyField = bindAs<vgl::ValueEdit>(kRootKeyField, kFormPath);
    mAttackReleaseSwitch = bindAs<vgl::Switch>(kAttackReleaseSwitch, kFormPath);
    // The form writes the captions of these two itself, in refresh() and showLinkedSliceInfo().
    for (vgl::ButtonMenu* menu : {mCommandMenu, mPositionMenu})
        menu->setShowSelection(false);
    mTitle->setReadOnly(true);
    mPositionMenu->menu().clear();
    mPositionMenu->setText("Pos 0");
    mCommandMenu->menu().clear();
    mSensitivityKnob->setValue(kDefaultSensitivity);
    mRootKeyField->setEnabled(false);
    // The loop menu is listened to but does nothing in this panel (the loop
    // switch serves); it would cover the reverse and envelope view switches.
    setShown(mLoopMenu, false);
    // Has to be set before the layout call, which returns at once while the flag is false.
    mControlsBound = true;
    setAutoPlayLayout(true);
}

void AmpSubBeatForm::onOptionsChanged()
{
    applyKnobResetMode();
}

// The attack and release knobs and the volume, pan, tune and velocity knobs are shown in turn: the
// first two need both automatic play and the attack/release switch on, the others show in any
// other case. Without automatic play the reverse switch shows in place of the attack/release
// switch, and the sensitivity knob is disabled but not hidden.
void AmpSubBeatForm::setAutoPlayLayout(bool autoPlay)
{
    if (!mControlsBound)
        return;
    if (vgl::Control* cover = controlById(kCoverLabel))
        cover->setVisible(!autoPlay);
    mSensitivityKnob->setEnabled(autoPlay);
    setShown(controlById(kReverseSwitch), !autoPlay);
    setShown(mAttackReleaseSwitch, autoPlay);
    const bool envelope = autoPlay && mAttackReleaseSwitch->state() != 0;
    for (int32_t id : {int32_t(kAttackKnob), int32_t(kReleaseKnob), int32_t(kAttackCaption), int32_t(kReleaseCaption)})
        setShown(controlById(id), envelope);
    for (int32_t id : {int32_t(kVolumeKnob), int32_t(kPanKnob), int32_t(kTuneKnob), int32_t(kVelocityKnob),
                       int32_t(kVolumeCaption), int32_t(kPanCaption), int32_t(kTuneCaption), int32_t(kVelocityCaption)})
        setShown(controlById(id), !envelope);
}

// --- Refresh ---

void AmpSubBeatForm::refresh()
{
    EngineEditor* eng = engine();
    const int32_t slot = currentSlot();
    if (!eng || slot < 0 || currentZone() < 0 || !mControlsBound)
        return;
    lookupParameterAutomation();
    refreshCommon(nullptr);
    const bool linkedView = sourceViewMode() == SourceForm::kViewMappedSlices;
    const int32_t source = linkMasterZoneIndex();
    const Instrument* instrument = eng->instrument(slot);
    const Zone* sourceZone = instrument ? instrument->zone(source) : nullptr;
    // A zone with no sensitivity above 0 leaves the knob where it stands.
    if (sourceZone && sourceZone->slicerSens > 0.0f)
        mSensitivityKnob->setValue(sourceZone->slicerSens);
    mMapSlicesSwitch->setState(source >= 0 && eng->hasOtherLinkedZones(slot, source, true) ? 1 : 0);

    uint32_t autoPlayWord = 0;
    getParameter(autoPlayWord, ParameterId::slice_auto_play, currentGroup(), -1);
    // The mapped view overrules the group's parameter: there each slice plays from its own zone,
    // so the panel is laid out as without automatic play.
    const bool autoPlay = !linkedView && autoPlayWord != 0;
    setAutoPlayLayout(autoPlay);
    if (autoPlay) {
        // The parameter arrives as a raw word holding a float, which the mapping turns into a knob
        // position. The knobs are filled only here because they stay hidden without automatic
        // play.
        for (int32_t knob : {int32_t(kAttackKnob), int32_t(kReleaseKnob)}) {
            uint32_t word = 0;
            getParameter(word, parameterRow(knob)->parameter, currentGroup(), -1);
            ParameterMapping* mapping = parameterMapping(knob);
            mapping->setFromValue(parameterFloat(word), false);
            parameterControl<vgl::Selector>(knob)->setValue(mapping->currentPosition);
        }
    }

    vgl::PopupList& commands = mCommandMenu->menu();
    // Rebuilt on each refresh, since the commands on offer depend on autoPlay.
    commands.clear();
    commands.addItem("Select All Slices", "", kSelectAllSlices);
    if (!autoPlay) {
        commands.addItem("Export Midifile", "", kExportMidiFile);
        commands.addItem("Remove all Slice-Zones", "", kRemoveSliceZones);
        commands.addSeparator();
        commands.addItem("Randomize Slice Order", "", kRandomizeOrder);
        commands.addItem("Sort Slice Order", "", kSortOrder);
    }
    mCommandMenu->setText("COMMAND");

    setShown(mRootKeyField, linkedView);
    // setShown() has just enabled the field if the view is mapped; it displays the root key and
    // takes no edits, so it is disabled again.
    mRootKeyField->setEnabled(false);
    setShown(mPositionMenu, linkedView);
    for (int32_t id : {int32_t(kLinkedLabel), int32_t(kLinkedKeyLabel)})
        if (vgl::Control* label = controlById(id))
            label->setVisible(linkedView);
    // Markers bound the slices on both sides, so there is one more marker than slices: 9 markers
    // read "slices: 8".
    if (!linkedView)
        mTitle->setText(numbered("slices: %d", eng->zoneSliceMarkerCount(slot, source) - 1));
    else
        showLinkedSliceInfo();
}

// Fills the title, the root key and the position menu from the current zone and from the current
// group's slice parameters. The group's slice zone supplies the number of positions.
void AmpSubBeatForm::showLinkedSliceInfo()
{
    EngineEditor* eng = engine();
    const int32_t slot = currentSlot();
    if (!eng || slot < 0 || !mControlsBound)
        return;
    vgl::PopupList& positions = mPositionMenu->menu();
    positions.clear();
    uint32_t sliceZoneWord = 0;
    getParameter(sliceZoneWord, ParameterId::sc_slice_zone, currentGroup(), 0);
    const int32_t sliceZone = int32_t(sliceZoneWord);
    // A negative index means the group plays no slice zone; the menu then stays empty.
    if (sliceZone < 0)
        return;
    // Mute takes row 0, so position p sits in row p + 1 while its item value stays p.
    // commitPosition() relies on the value, not on the row.
    positions.addItem("mute", "n/a", -1);
    const int32_t count = eng->zoneSliceMarkerCount(slot, sliceZone) - 1;
    if (const Zone* zone = currentZoneRecord()) {
        mRootKeyField->setValue(float(zone->rootKey));
        if (zone->sourceZoneSliceIdx >= 0)
            mTitle->setText(numbered("Slice %d:", zone->sourceZoneSliceIdx + 1));
    }
    for (int32_t i = 0; i < count; ++i)
        positions.addItem(numbered("position #%d / %d", i + 1, count), numbered("s:%d", i + 1).c_str(), i);
    uint32_t posWord = 0;
    getParameter(posWord, ParameterId::sc_slice_zone_slice, currentGroup(), 0);
    const int32_t pos = int32_t(posWord);
    mPositionMenu->setText(pos >= 0 ? numbered("Pos %d", pos + 1) : std::string("muted"));
    // With pos = 2 the button reads "Pos 3" and row 3 is checked; with pos = -1 it reads "muted"
    // and row 0 is checked.
    for (int32_t i = 0; i < positions.itemCount(); ++i)
        positions.setItemCheck(i, i == pos + 1 ? vgl::PopupItem::kChecked : vgl::PopupItem::kUnchecked);
}

// --- Control events ---

bool AmpSubBeatForm::onControlEvent(int32_t controlId, uint32_t code, void* data)
{
    if (code != vgl::kCommit)
        return false;
    const int32_t slot = currentSlot();
    // Without a slot there is nothing to edit, yet the commit counts as handled.
    if (slot < 0)
        return true;
    const int32_t group = editGroup();
    // The controls shared with the other source panels come first; an id handled there doesn't
    // reach the switch below.
    if (commitShared(controlId, slot, group, data))
        return true;
    switch (controlId) {
    case kSensitivityKnob: commitSensitivity(slot, data); return true;
    case kMapSlicesSwitch: setMapSlices(mMapSlicesSwitch->state() != 0); return true;
    case kPositionMenu: commitPosition(slot); return true;
    case kCommandMenu: runCommand(slot, int32_t(mCommandMenu->state())); return true;
    // A change of view only: nothing is written to the engine, and refresh() lays the knobs out by
    // the switch's new state.
    case kAttackReleaseSwitch:
        refresh();
        invalidateAll();
        return true;
    case kLoopSwitch:
        // The lock covers the commit alone. If it isn't granted, nothing is written and the panel
        // is refreshed instead.
        if (const FormEditLock lock = lockEngine())
            commitLoop(slot, group, mLoopSwitch->state() != 0);
        else
            refresh();
        return true;
    default: return false;
    }
}

void AmpSubBeatForm::commitSensitivity(int32_t slot, void* data)
{
    EngineEditor* eng = engine();
    const int32_t zone = currentZone();
    const Instrument* instrument = eng->instrument(slot);
    if (!instrument || !instrument->zone(zone))
        return;
    const float value = mSensitivityKnob->value();
    // Every commit holds its own edit lock, so that a commit without a mouse
    // record (the keyboard, automation) cannot leave the engine suspended.
    if (const FormEditLock lock = lockEngine()) {
        // With Ctrl the knob sets a slice count: 0.4 gives int(51.2) + 2 = 53 equal slices, and 0
        // gives 2. The value is stored as the sensitivity as well, which refresh() reads back into
        // the knob. Without Ctrl the value itself is handed on for the zone to be cut by.
        if (hasCtrl(data)) {
            eng->setZoneSlicerSensitivity(slot, zone, value);
            eng->recomputeZoneSlices(slot, zone, int32_t(value * kEqualSliceSpan) + kMinEqualSlices);
        } else {
            eng->recomputeZoneRegion(slot, zone, value, false);
        }
    }
    // The lock ended with the if statement, so both refreshes run without it. The base class has
    // to be named because this class's own refresh() hides the overload that takes an argument.
    EditorForm::refresh(kRefreshSampleEditor);
    refresh();
}

// Gives the current group the picked position and first mutes another linked group that holds it.
// If group 7 plays position 2 and the user picks "position #3" (value 2), group 7 goes to -1
// before the current group gets 2. Picking mute takes nothing from other groups, as several may be
// muted at once.
void AmpSubBeatForm::commitPosition(int32_t slot)
{
    const int32_t index = int32_t(mPositionMenu->state());
    vgl::PopupList& positions = mPositionMenu->menu();
    if (index < 0 || index >= positions.itemCount())
        return;
    const int32_t v = positions.item(index).value;
    const int32_t source = linkedSourceZone(slot);
    EngineEditor* eng = engine();
    const Instrument* instrument = eng->instrument(slot);
    if (!instrument || source < 0)
        return;
    // A slice position belongs to one group only.
    if (v >= 0)
        for (int32_t g : linkedGroups(slot, source)) {
            const Group* other = instrument->group(g);
            if (other && g != currentGroup() && relaxedLoad(other->startCriteria[0].sliceZoneSliceIdx) == v)
                setGroupParameter(ParameterId::sc_slice_zone_slice, parameterWord(int32_t(-1)), g, 0);
        }
    setGroupParameter(ParameterId::sc_slice_zone_slice, parameterWord(v), currentGroup(), 0);
    refresh();
}

void AmpSubBeatForm::runCommand(int32_t slot, int32_t command)
{
    const int32_t zone = currentZone();
    switch (command) {
    case kSelectAllSlices: selectAllSlices(slot, zone); break;
    case kExportMidiFile: exportSliceMidiFile(slot, zone); break;
    case kRemoveSliceZones: removeSliceZones(slot); break;
    case kRandomizeOrder: randomizeSliceOrder(slot); break;
    case kSortOrder: sortSliceOrder(slot); break;
    default: break;
    }
    refresh();
}

// Works on the source zone. When the current zone is a slice linked to a master, the selection
// moves to the master's group first and then to the master, and zone and group are taken anew from
// there. Both are plain indices by the time the slice zones are removed, so master isn't needed
// afterwards. Automatic play is then switched on for the source's group, so the slices go on
// sounding from the source zone.
void AmpSubBeatForm::removeSliceZones(int32_t slot)
{
    EngineEditor* eng = engine();
    const Instrument* instrument = eng->instrument(slot);
    int32_t zone = currentZone();
    if (!instrument || zone < 0)
        return;
    int32_t group = currentGroup();
    if (const Zone* master = eng->linkedZoneMaster(slot, zone)) {
        setCurrentGroup(master->groupIdx);
        setCurrentZone(slot, master, true);
        // The slot being edited, whichever it is.
        applyGroupSelection(slot);
        zone = currentZone();
        group = master->groupIdx;
    }
    eng->removeSliceZones(slot, zone);
    setGroupParameter(ParameterId::slice_auto_play, parameterWord(int32_t(1)), group, 0);
    EditorForm::refresh(kRefreshAll);
}

// The index of the zone the current one is linked to, or the current zone itself when it has no
// master; -1 without an instrument or a zone.
int32_t AmpSubBeatForm::linkedSourceZone(int32_t slot)
{
    EngineEditor* eng = engine();
    const Instrument* instrument = eng ? eng->instrument(slot) : nullptr;
    const int32_t zone = currentZone();
    if (!instrument || zone < 0)
        return -1;
    const Zone* master = eng->linkedZoneMaster(slot, zone);
    return master ? instrument->indexOfZone(master) : zone;
}

// Adds one entry per linked zone, so a group that holds two of them is listed twice. The source
// zone itself is left out, and an unknown source gives an empty list.
std::vector<int32_t> AmpSubBeatForm::linkedGroups(int32_t slot, int32_t source)
{
    std::vector<int32_t> groups;
    EngineEditor* eng = engine();
    const Instrument* instrument = eng ? eng->instrument(slot) : nullptr;
    const Zone* sourceZone = instrument ? instrument->zone(source) : nullptr;
    if (!sourceZone)
        return groups;
    for (int32_t i = 0; i < instrument->numZones; ++i)
        if (i != source && eng->linkedZoneMaster(slot, i) == sourceZone)
            groups.push_back(instrument->zone(i)->groupIdx);
    return groups;
}

// Also stands in for the callers' null checks: true means that the engine, the slot's instrument
// and the source zone exist, and a source of -1 gives false.
bool AmpSubBeatForm::sourceHasSlices(int32_t slot, int32_t source)
{
    EngineEditor* eng = engine();
    const Instrument* instrument = eng && source >= 0 ? eng->instrument(slot) : nullptr;
    const Zone* zone = instrument ? instrument->zone(source) : nullptr;
    return zone && zone->sample && zone->hasSliceMarkers();
}

// Numbers the groups in zone order: linked groups 4, 5 and 6 get positions 0, 1 and 2.
void AmpSubBeatForm::sortSliceOrder(int32_t slot)
{
    const int32_t source = linkMasterZoneIndex();
    if (!sourceHasSlices(slot, source))
        return;
    int32_t position = 0;
    for (int32_t g : linkedGroups(slot, source))
        setGroupParameter(ParameterId::sc_slice_zone_slice, parameterWord(position++), g, 0);
    refresh();
}

// Steps a linear congruential generator, with the product wrapping at 32 bits. The float in [2, 4)
// less 3 lies in [-1, 1), and its absolute value in 0..1 with 1 included, which comes up when the
// low 23 bits are all zero.
float AmpSubBeatForm::nextRandom(uint32_t& seed)
{
    seed = seed * 196314165u + 907633515u;
    // The low 23 bits as the mantissa of a float in [2, 4).
    const uint32_t bits = 0x40000000u | (seed & 0x007fffffu);
    float value = 0.0f;
    std::memcpy(&value, &bits, sizeof(value));
    return std::fabs(value - 3.0f);
}

void AmpSubBeatForm::randomizeSliceOrder(int32_t slot)
{
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    randomizeSliceOrder(slot, uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(now).count()));
}

// Works in two passes: the linked groups are put in a random order, then each in turn draws from
// the positions still free, so no position is handed out twice. The same seed over the same groups
// and slices gives the same result.
void AmpSubBeatForm::randomizeSliceOrder(int32_t slot, uint32_t seed)
{
    EngineEditor* eng = engine();
    const int32_t source = linkMasterZoneIndex();
    if (!eng || !sourceHasSlices(slot, source))
        return;
    const Instrument* instrument = eng->instrument(slot);
    const int32_t n = eng->zoneSliceMarkerCount(slot, source) - 1;
    std::vector<int32_t> free;
    for (int32_t i = 0; i < n; ++i)
        free.push_back(i);
    std::vector<int32_t> order;
    for (int32_t g : linkedGroups(slot, source)) {
        // A draw of exactly 1 gives k = order.size(), which inserts at the end; the std::min keeps
        // the iterator within the vector.
        const auto k = size_t(nextRandom(seed) * float(order.size()));
        order.insert(order.begin() + std::ptrdiff_t(std::min(k, order.size())), g);
    }
    for (int32_t g : order) {
        // With more groups than slices, the groups left over keep the position they had.
        if (free.empty())
            break;
        // k is compared with the free values, not used as an index. The list stays ascending, so
        // the first value not below k is taken: with {0, 2, 3} free and a draw of 0.5, k is 1 and
        // position 2 goes out.
        const auto k = int32_t(nextRandom(seed) * float(free.size()));
        for (size_t i = 0; i < free.size(); ++i)
            if (free[i] >= k) {
                setGroupParameter(ParameterId::sc_slice_zone_slice, parameterWord(free[i]), g, 0);
                free.erase(free.begin() + std::ptrdiff_t(i));
                break;
            }
    }
    // The positions are written by now; the source zone's slices are refreshed under an edit lock,
    // and that step is left out when the lock isn't granted.
    if (instrument->zone(source))
        if (const FormEditLock lock = lockEngine())
            eng->refreshZoneSlices(slot, source);
    refresh();
}

// Four cases. Switching on syncs the linked zones if there are some and otherwise maps the slices
// anew. Switching off copies the linked zones' settings, or changes nothing if there are none.
// Both linked cases also turn automatic play off in the source's group. The full refresh at the
// end sets the switch from the engine's state again.
void AmpSubBeatForm::setMapSlices(bool on)
{
    EngineEditor* eng = engine();
    const int32_t slot = currentSlot();
    if (!eng || slot < 0)
        return;
    const int32_t source = linkedSourceZone(slot);
    if (!sourceHasSlices(slot, source))
        return;
    const int32_t group = eng->instrument(slot)->zone(source)->groupIdx;
    const bool linked = eng->hasOtherLinkedZones(slot, source);
    if (on) {
        if (linked) {
            eng->syncLinkedZones(slot, source);
            setGroupParameter(ParameterId::slice_auto_play, parameterWord(int32_t(0)), group, 0);
        } else {
            mapSlices();
        }
    } else if (linked) {
        eng->copyLinkedZoneSettings(slot, source);
        setGroupParameter(ParameterId::slice_auto_play, parameterWord(int32_t(0)), group, 0);
    }
    EditorForm::refresh(kRefreshAll);
}

// --- Texts and the timer ---

void AmpSubBeatForm::showValueText(const char* text)
{
    if (!mControlsBound)
        return;
    // In the mapped view the root key field and its labels give way to the value text; the next
    // refresh() shows them again.
    if (sourceViewMode() == SourceForm::kViewMappedSlices) {
        setShown(mRootKeyField, false);
        for (int32_t id : {int32_t(kLinkedLabel), int32_t(kLinkedKeyLabel)})
            if (vgl::Control* label = controlById(id))
                label->setVisible(false);
    }
    showValueTextIn(mTitle, text);
}

bool AmpSubBeatForm::handleEvent(uint32_t code, void* data)
{
    // Ticks are taken only while the panel is in use and a slot is selected. The event goes on to
    // the base class either way.
    if (code == vgl::kTimerTickEvent && !isPanelInactive() && isActive() && currentSlot() >= 0)
        tick(nullptr);
    return SourcePanelForm::handleEvent(code, data);
}

} // namespace dorvel
