// The source form's layout, views and control events; the instrument
// operations are in SourceFormInstrument.cpp, the sample editor link, the
// tick and the keys in SourceFormTick.cpp.
#include "DorvelUI/Source/SourceForm.h"

#include "DorvelUI/Shell/AppSettings.h"
#include "DorvelUI/Shell/Edition.h"
#include "DorvelUI/MainPanel/MainPanel.h"
#include "DorvelUI/Shell/MessageBoxRequest.h"
#include "DorvelUI/Source/SourceViews.h"

#include "Engine/Edit/EngineEditor.h"
#include "Engine/Load/EnginePatchFiles.h"
#include "Engine/Model/Group.h"
#include "Engine/Model/Instrument.h"
#include "Engine/Model/InstrumentParameters.h"
#include "Engine/Model/ParameterIds.h"
#include "Engine/Model/Zone.h"
#include "gp/Messages.h"
#include "gp/RelaxedAtomic.h"
#include "vgl/ButtonMenu.h"
#include "vgl/Cursors.h"
#include "vgl/Label.h"
#include "vgl/PopupList.h"
#include "vgl/Selector.h"
#include "vgl/SubForm.h"
#include "vgl/Switch.h"
#include "vgl/TextEdit.h"
#include "vgl/ValueEdit.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace dorvel {

namespace {

// The speed note value tempo sync chooses.
constexpr int32_t kSyncedSpeedNoteValue = 15;
// Passed to the engine when a zone without slice markers is switched to the beat view.
constexpr float kAutoSliceSensitivity = 0.4f;
// Upper end of the tempo knob's range and also the limit applyTempo() clamps to.
constexpr float kMaxTempo = 320.0f;
constexpr const char* kGlobalQuestion = "Going back to Global Edit Mode requires all previous Slice Mapping to be "
                                        "removed. Are you sure you want to do this?";

// The view a group's playback mode shows.
int32_t viewOfGrainMode(int32_t mode)
{
    // The three tone and time modes share one view. A mode not named here falls back to the
    // sampler view.
    switch (mode) {
    case kGrainToneMachine:
    case kGrainTimeMachine:
    case kGrainTimeMachine2: return SourceForm::kViewTime;
    case kGrainSliceMachine: return SourceForm::kViewBeat;
    default: return SourceForm::kViewSampler;
    }
}

// The value of the item a button menu shows (its state is an index in the
// top list); -1 for none.
int32_t chosenValue(vgl::ButtonMenu* menu)
{
    if (!menu)
        return -1;
    const int32_t index = int32_t(menu->state());
    vgl::PopupList& list = menu->menu();
    return index >= 0 && index < list.itemCount() ? list.item(index).value : -1;
}

// The names of the chosen item and the submenu items leading to it.
bool chosenNames(const vgl::PopupList& list, std::vector<std::string>& names)
{
    // A selection in this list ends the search. Otherwise the submenus are searched depth first,
    // so names ends up as the path from the top: choosing "Kick" inside "Drums" gives "Drums",
    // "Kick".
    const int32_t selection = list.selection();
    if (selection >= 0 && selection < list.itemCount()) {
        names.push_back(list.item(selection).text);
        return true;
    }
    for (int32_t i = 0; i < list.itemCount(); ++i)
        if (const vgl::PopupList* sub = list.submenu(i)) {
            names.push_back(list.item(i).text);
            if (chosenNames(*sub, names))
                return true;
            // Nothing was chosen below this submenu, so its name is taken off again. A search that
            // finds nothing therefore leaves names as it was passed in.
            names.pop_back();
        }
    return false;
}

void setSourceControlShown(vgl::Control* control, bool on)
{
    if (!control)
        return;
    control->setEnabled(on);
    control->setVisible(on);
}

void setSwitch(vgl::Switch* control, bool on)
{
    // Compares on and off rather than raw states, so a switch that already shows the wanted side
    // is not set again.
    if (control && (control->state() != 0) != on)
        control->setState(on ? 1 : 0);
}

float fieldValue(void* data, const vgl::ValueEdit* control)
{
    // The value in the commit record is preferred over the control's own; with neither, the result
    // is 0.
    const auto* change = static_cast<const vgl::ValueEdit::Change*>(data);
    return change ? change->value : control ? control->value() : 0.0f;
}

} // namespace

// What a control handler needs to know about the current selection, gathered once per commit by
// eventContext(). A zone of 0 or more guarantees that engine, instrument and zoneRecord are set,
// which is why handlers test only the indices before using the pointers.
struct SourceForm::EventContext {
    int32_t slot = -1;
    // The group that edits are addressed to: the zone's group if there is a zone, but 0 while all
    // groups are edited together.
    int32_t group = -1;
    // The link master's index, not that of a linked slice; -1 whenever zoneRecord is null.
    int32_t zone = -1;
    // The zone's real group, which stays correct in the edit-all mode where group is forced to 0.
    int32_t zoneGroup = -1;
    EngineEditor* engine = nullptr;
    const Instrument* instrument = nullptr;
    const Zone* zoneRecord = nullptr;
    MainPanel* panel = nullptr;
    // Set on the release of the left button with Ctrl held, not on the press, so one click asks
    // for the automation dialog once.
    bool ctrlClick = false;
    // Caused by a mouse button's press or release (not a drag, wheel or key).
    bool buttonClick = false;
};

SourceForm::SourceForm()
{
    mKeyNotes.fill(-1);
    mVolumeMapping.initDefaults();
    mVolumeMapping.configure(kCurveCubicGain, 0.0f, 12.0f, 0.0f, 0.0f);
    mSpeedMapping.initDefaults();
    // The speed and tune mappings take turns on the same knob and field: tune in the sampler view,
    // speed in the others.
    mSpeedMapping.configure(kCurveSpeed, 0.0f, 0.0f, 100.0f, 0.0f);
    mTempoMapping.initDefaults();
    // The knob's range starts at 0, but applyTempo() raises anything below kMinTempo before it
    // reaches the engine.
    mTempoMapping.configure(kCurveLinear, 0.0f, kMaxTempo, 0.0f, 0.0f);
    mTuneMapping.initDefaults();
    mTuneMapping.configure(kCurveSemitonesAlt, -12.0f, 12.0f, 0.0f, 0.0f);
}

SourceForm::~SourceForm() = default;

// --- Binding ---

void SourceForm::bindControls()
{
    EditorForm::bindControls();
    if (mControlsBound)
        return;
    // Runs once only, as a second pass would add this form as a listener again. The flag is set
    // afterwards, and refresh() leaves the controls alone until then.
    bindAll();
    mControlsBound = true;
}

bool SourceForm::resetByClick() const
{
    return appSettings().enableDefaultClick;
}

void SourceForm::configureKnob(vgl::Selector* knob, float defaultValue)
{
    knob->setResetMode(knobResetMode());
    knob->setDefaultValue(defaultValue);
}

void SourceForm::bindAll()
{
    mInstrumentMenu = bindAs<vgl::ButtonMenu>(kInstrumentMenu, kFormPath);
    mEditModeMenu = bindAs<vgl::ButtonMenu>(kEditModeMenu, kFormPath);
    mLeftMeter = bindAs<vgl::LevelMonitor>(kLeftMeter, kFormPath);
    mRightMeter = bindAs<vgl::LevelMonitor>(kRightMeter, kFormPath);
    mOptionsButton = bindAs<vgl::Switch>(kOptionsButton, kFormPath);
    mGroupMenu = bindAs<vgl::ButtonMenu>(kGroupMenu, kFormPath);
    mBeatSwitch = bindAs<vgl::Switch>(kBeatSwitch, kFormPath);
    mTimeSwitch = bindAs<vgl::Switch>(kTimeSwitch, kFormPath);
    mSamplerSwitch = bindAs<vgl::Switch>(kSamplerSwitch, kFormPath);
    mVolumeFader = bindAs<vgl::Selector>(kVolumeFader, kFormPath);
    {
        AutomationParameterTable defaults;
        configureKnob(mVolumeFader, defaults.defaultValue(ParameterId::volume));
    }
    mMemoryLabel = bindAs<vgl::Label>(kMemoryLabel, kFormPath);
    mTransportSwitch = bindAs<vgl::Switch>(kTransportSwitch, kFormPath);
    mVoiceField = bindAs<vgl::ValueEdit>(kVoiceField, kFormPath);
    mMidiChannelMenu = bindAs<vgl::ButtonMenu>(kMidiChannelMenu, kFormPath);
    mTempoKnob = bindAs<vgl::Selector>(kTempoKnob, kFormPath);
    configureKnob(mTempoKnob, 0.5f);
    mTempoField = bindAs<vgl::ValueEdit>(kTempoField, kFormPath);
    mNameField = bindAs<vgl::TextEdit>(kNameField, kFormPath);
    mTuneKnob = bindAs<vgl::Selector>(kTuneKnob, kFormPath);
    configureKnob(mTuneKnob, 0.5f);
    mTempoSyncSwitch = bindAs<vgl::Switch>(kTempoSyncSwitch, kFormPath);
    mTuneField = bindAs<vgl::ValueEdit>(kTuneField, kFormPath);
    mTempoDialogButton = bindAs<vgl::Switch>(kTempoDialogButton, kFormPath);
    mZoneTempoField = bindAs<vgl::ValueEdit>(kZoneTempoField, kFormPath);
    mPlaySwitch = bindAs<vgl::Switch>(kPlaySwitch, kFormPath);
    mGlobalSwitch = bindAs<vgl::Switch>(kGlobalSwitch, kFormPath);
    mMapSlicesSwitch = bindAs<vgl::Switch>(kMapSlicesSwitch, kFormPath);
    mActivityLight = bindAs<vgl::Switch>(kActivityLight, kFormPath);
    mRetriggerSwitch = bindAs<vgl::Switch>(kRetriggerSwitch, kFormPath);
    if (kEditionFlag) {
        mLogo = bindAs<vgl::Selector>(kLogo, kFormPath);
        mLogo->setEnabled(false);
    }
    // The Source sub-panels' control is a sub-form of the panels' own kind;
    // the form finds the panels through it.
    mSourcePanelsControl = controlById(kSourcePanelsControl);
    if (!dynamic_cast<vgl::SubForm*>(mSourcePanelsControl)) {
        std::fprintf(stderr, "%s: control %d is not a sub-form: the form resource is damaged\n", kFormPath,
                     int(kSourcePanelsControl));
        fatalError(kFormPath, __LINE__);
    }
    // This may still be null if the sub-form is of another kind, so later uses of mSourcePanels
    // test it first.
    mSourcePanels = dynamic_cast<SourcePanels*>(mSourcePanelsControl);

    // These three depend on the view and stay hidden until refresh() knows the group's playback
    // mode.
    for (vgl::Switch* hidden : {mTempoSyncSwitch, mGlobalSwitch, mMapSlicesSwitch})
        setSourceControlShown(hidden, false);
    mTuneField->setMinimum(0.0f);
    // The voice field only displays. setControlsEnabled() turns it off again even when it enables
    // the other controls.
    mVoiceField->setEnabled(false);
    // A starting state only; a full refresh replaces it with the engine's transport state.
    mTransportSwitch->setState(1);
    updateViewSwitches();

    if (vgl::Control* editor = controlById(kSampleEditorControl)) {
        // Listening comes before the type check: the control's commits arrive here whatever its
        // class, while only a real SampleEditorView is installed as the sample editor.
        editor->addListener(this);
        if (auto* view = dynamic_cast<SampleEditorView*>(editor))
            setSampleEditor(view);
    }
    refreshSampleEditor(false);
    mEditModeMenu->setValue(mGroupEditMode);
    showTempo(kDefaultTempo);
    if (vgl::Control* logoButton = controlById(kLogoButton)) {
        mLogoButton = dynamic_cast<vgl::Switch*>(logoButton);
        logoButton->addListener(this);
    }
}

void SourceForm::onOptionsChanged()
{
    const uint32_t mode = knobResetMode();
    // The options may change before the controls are bound, hence the null tests.
    for (vgl::Selector* knob : {mVolumeFader, mTempoKnob, mTuneKnob})
        if (knob)
            knob->setResetMode(mode);
    if (mSourcePanels)
        mSourcePanels->optionsChanged();
}

void SourceForm::createSourcePanels()
{
    if (mSourcePanels)
        mSourcePanels->createPanels(engine());
}

void SourceForm::attachToPanel()
{
    rebuildInstrumentMenu();
    if (mSampleEditor)
        mSampleEditor->setPanel(mainPanel());
}

void SourceForm::sendSourceSubCommand(const char* text)
{
    if (mSourcePanels)
        mSourcePanels->sendCommand(text);
}

bool SourceForm::isEditing() const
{
    // A field counts as busy while its text is edited or selected. The voice field is not asked
    // below because it is kept disabled.
    auto typing = [](const vgl::ValueEdit* field) {
        return field && (field->editState() == vgl::ValueEdit::kEditing
                         || field->editState() == vgl::ValueEdit::kSelecting);
    };
    return (mNameField && mNameField->editState() != vgl::TextEdit::kIdle) || typing(mTuneField)
           || typing(mZoneTempoField) || typing(mTempoField) || (mSourcePanels && mSourcePanels->isEditing())
           || (mSampleEditor && mSampleEditor->isEditingText());
}

// --- Views and the edit mode ---

void SourceForm::setViewMode(int32_t view)
{
    // The requested view is only a proposal. If the current zone is linked to a master it is a
    // mapped slice, and the mapped slices view replaces whatever was asked for, so callers must
    // read mViewMode afterwards instead of assuming their argument.
    mViewMode = view;
    EngineEditor* eng = engine();
    const int32_t slot = currentSlot();
    if (eng && slot >= 0 && currentZone() >= 0 && eng->linkedZoneMaster(slot, currentZone()))
        mViewMode = kViewMappedSlices;
}

void SourceForm::updateViewSwitches()
{
    setSwitch(mSamplerSwitch, mViewMode == kViewSampler);
    // Beat and mapped slices are two states of the same slice machine and share one switch.
    setSwitch(mBeatSwitch, mViewMode == kViewBeat || mViewMode == kViewMappedSlices);
    setSwitch(mTimeSwitch, mViewMode == kViewTime);
}

void SourceForm::applyGroupSelection(bool leaveEditAll)
{
    EngineEditor* eng = engine();
    const int32_t slot = currentSlot();
    const Instrument* instrument = eng && slot >= 0 ? eng->instrument(slot) : nullptr;
    if (!instrument)
        return;
    // Picking a single group ends the edit-all mode, and the menu has to follow. Callers that pass
    // false keep the mode, as the edit mode menu does after setting it.
    if (leaveEditAll && mGroupEditMode == kEditAll) {
        mGroupEditMode = kSingleEdit;
        if (mEditModeMenu)
            mEditModeMenu->setValue(0);
    }
    if (mGroupEditMode == kEditAll) {
        eng->selectAllGroupsForEdit(slot);
        return;
    }
    const int32_t group = currentGroup();
    // With no current group, group 0 is selected, so that an edit has a target.
    selectOnlyGroup(slot, group >= 0 ? group : 0);
}

void SourceForm::setControlsEnabled(bool on)
{
    for (vgl::Control* c : std::initializer_list<vgl::Control*>{
             mEditModeMenu, mGroupMenu, mBeatSwitch, mTimeSwitch, mSamplerSwitch, mVolumeFader, mTransportSwitch,
             mTempoKnob, mTempoField, mTuneKnob, mTempoSyncSwitch, mTuneField, mTempoDialogButton, mZoneTempoField,
             mPlaySwitch, mGlobalSwitch, mMapSlicesSwitch, mRetriggerSwitch, mMidiChannelMenu, mSourcePanelsControl})
        if (c && c->isEnabled() != on)
            c->setEnabled(on);
    if (mVoiceField && mVoiceField->isEnabled())
        mVoiceField->setEnabled(false);
}

void SourceForm::findAutomations()
{
    // Cleared before the slot test, so that no assignment of an earlier instrument stays behind
    // when the slot is gone.
    mVolumeAutomation = mSpeedAutomation = mTuneAutomation = nullptr;
    if (currentSlot() < 0)
        return;
    mVolumeAutomation = findHostAutomation(ParameterId::volume, true);
    // A host assignment takes precedence for the volume, and MIDI is consulted only without one.
    // Speed and tune look at MIDI alone.
    if (!mVolumeAutomation)
        mVolumeAutomation = findMidiAutomation(ParameterId::volume, true);
    mSpeedAutomation = findMidiAutomation(ParameterId::speed, false);
    mTuneAutomation = findMidiAutomation(ParameterId::tune, false);
}

// --- Refreshing ---

void SourceForm::rebuildGroupMenu()
{
    if (!mGroupMenu)
        return;
    vgl::PopupList& menu = mGroupMenu->menu();
    menu.clear();
    EngineEditor* eng = engine();
    const int32_t slot = currentSlot();
    const int32_t source = currentSourceZone();
    const Instrument* instrument = eng && slot >= 0 ? eng->instrument(slot) : nullptr;
    const Zone* sourceZone = instrument ? instrument->zone(source) : nullptr;
    // Without a source zone the menu stays empty and its text is blanked, or the previous
    // instrument's group would still be shown.
    if (!sourceZone) {
        mGroupMenu->setText("");
        return;
    }
    // Every item of the source zone's group is marked; the source zone's
    // own item is the one shown.
    int32_t shown = -1;
    // Counts listed zones, not zone indices. Linked slices are skipped without using up a number:
    // if zone 1 is a slice, zones 0 and 2 appear as "1 - " and "2 - ".
    int32_t number = 1;
    for (int32_t i = 0; i < instrument->numZones; ++i) {
        const Zone* z = instrument->zone(i);
        if (!z || eng->linkedZoneMaster(slot, i))
            continue;
        const Group* group = instrument->group(z->groupIdx);
        char text[32];
        std::snprintf(text, sizeof(text), "%d - ", int(number++));
        // The group index travels as the item's value, which the group menu's commit reads back
        // through chosenValue(). The position in the list would not do, because several zones can
        // share a group.
        const int32_t item = menu.addItem(std::string(text) + (group ? group->name.c_str() : ""), nullptr,
                                          z->groupIdx);
        const bool mark = z->groupIdx == sourceZone->groupIdx;
        menu.setItemCheck(item, mark ? vgl::PopupItem::kChecked : vgl::PopupItem::kUnchecked);
        if (z == sourceZone || (mark && shown < 0))
            shown = item;
    }
    if (shown >= 0)
        mGroupMenu->setValue(shown);
}

void SourceForm::showTempo(float tempo)
{
    if (mTempoField)
        mTempoField->setValue(tempo);
    // The mapping turns the tempo into the knob position, so it has to be set before the knob
    // reads it. Nothing is sent to the engine here.
    mTempoMapping.setFromValue(tempo, false);
    if (mTempoKnob)
        mTempoKnob->setValue(mTempoMapping.currentPosition);
}

void SourceForm::refresh(int32_t flags)
{
    // Before binding, the control pointers used further down are not set yet; a repaint is all
    // that can be done.
    if (!mControlsBound) {
        invalidateAll();
        return;
    }
    EngineEditor* eng = engine();
    const int32_t slot = currentSlot();
    const Instrument* instrument = eng && slot >= 0 ? eng->instrument(slot) : nullptr;
    setControlsEnabled(instrument && currentZone() >= 0);
    // The light refresh ends here, before the automation lookup and the menus are rebuilt.
    if (flags == kRefreshSampleEditor) {
        redrawSampleEditor();
        return;
    }
    findAutomations();
    if (flags == kRefreshAll) {
        mMidiChannelMenu->setValue(instrument ? std::clamp<int32_t>(instrument->midiChannel, 0, 16) : 0);
        mNameField->updateText(instrument ? instrument->name.c_str() : "EMPTY");
        setSwitch(mTransportSwitch, eng && eng->transportRunning());
        rebuildGroupMenu();
        showMemory();
    } else if (flags == kRefreshSelection && instrument) {
        rebuildGroupMenu();
    }
    if (!instrument) {
        redrawSampleEditor();
        invalidateAll();
        return;
    }
    int32_t g = currentGroup();
    const Group* group = instrument->group(g);
    if (!group)
        return;
    // The view is settled before anything that depends on it: the slice switches, the knob's
    // meaning in syncKnobs() and the choice of sub-panel all read mViewMode.
    setViewMode(viewOfGrainMode(relaxedLoad(group->grain.type)));
    const bool sliceView = mViewMode == kViewBeat || mViewMode == kViewMappedSlices;
    setSourceControlShown(mGlobalSwitch, sliceView);
    setSourceControlShown(mMapSlicesSwitch, sliceView);
    // An instrument with zones but no current one gets its first zone. The index is read from the
    // instrument again afterwards for that reason.
    if (instrument->currentZoneIdx < 0 && instrument->numZones > 0)
        eng->setCurrentZone(slot, 0);
    int32_t zoneIndex = instrument->currentZoneIdx;
    if (!instrument->zone(zoneIndex)) {
        redrawSampleEditor();
        return;
    }
    refreshSampleEditor(true);
    if (sliceView) {
        // A mapped slice shows its master's settings, so zone and group both move to the master
        // for the rest of the refresh.
        if (const Zone* master = eng->linkedZoneMaster(slot, zoneIndex)) {
            zoneIndex = instrument->indexOfZone(master);
            g = master->groupIdx;
        }
        uint32_t unmapped = 0;
        getParameter(unmapped, ParameterId::slice_auto_play, g, -1);
        // The flag drives two opposite switches: nonzero lights the global switch, zero the map
        // slices switch. A zero also turns the beat view into the mapped slices view, even if the
        // current zone is not itself linked.
        setSwitch(mGlobalSwitch, unmapped != 0);
        setSwitch(mMapSlicesSwitch, unmapped == 0);
        if (unmapped == 0 && mViewMode == kViewBeat)
            setViewMode(kViewMappedSlices);
    }
    float tempo = eng->songTempo();
    // This refresh can write to the engine: a song tempo below the minimum is replaced by the
    // default there too, so that display and playback agree.
    if (tempo < kMinTempo) {
        tempo = kDefaultTempo;
        eng->setSongTempo(tempo);
    }
    showTempo(tempo);
    const Zone* zone = instrument->zone(zoneIndex);
    setSwitch(mRetriggerSwitch, zone && relaxedLoad(zone->mRetriggerInfo.active) != 0);
    if (const Group* shown = instrument->group(g))
        setSwitch(mTempoSyncSwitch, relaxedLoad(shown->grain.noteValue_speed.sync));
    setSourceControlShown(mTempoSyncSwitch, mViewMode != kViewSampler);
    // Relies on the view and song tempo set above, because a synced speed is worked out from the
    // song tempo.
    syncKnobs(nullptr);
    if (mSourcePanels) {
        // The panel matching the view is brought up first, so that the refresh after it fills the
        // right one.
        mSourcePanels->showPanelFor(mViewMode);
        mSourcePanels->refresh();
    }
    updateViewSwitches();
    invalidateAll();
}

void SourceForm::syncKnobs(vgl::Control* except)
{
    EngineEditor* eng = engine();
    const int32_t slot = currentSlot();
    const Instrument* instrument = eng && slot >= 0 ? eng->instrument(slot) : nullptr;
    const Zone* z = instrument ? instrument->zone(currentSourceZone()) : nullptr;
    const Group* g = z ? instrument->group(z->groupIdx) : nullptr;
    if (!z || !g)
        return;
    // The mappings are updated even for the control named in except; only the control itself is
    // left alone, so it does not move under the user's hand. onTuneKnob() later compares against
    // the position kept here.
    mVolumeMapping.setFromValue(relaxedLoad(instrument->masterVolume), false);
    if (except != mVolumeFader)
        mVolumeFader->setValue(mVolumeMapping.currentPosition);
    const float loopTempo = relaxedLoad(z->origTempo);
    // A negative loop tempo is shown as the default one; the zone keeps its stored value.
    mZoneTempoField->setValue(loopTempo < 0.0f ? kDefaultTempo : loopTempo);
    if (mViewMode != kViewSampler) {
        const NoteValue& note = g->grain.noteValue_speed;
        const float stored = relaxedLoad(g->grain.speed);
        // With sync on, the speed shown is the one that results from the note value and the song
        // tempo, within 0 to 8, not the stored number.
        const float speed = relaxedLoad(note.sync) ? note.speedFactor(stored, eng->songTempo(), 0.0f, 8.0f) : stored;
        mSpeedMapping.setFromValue(speed, false);
        if (except != mTuneKnob)
            mTuneKnob->setValue(mSpeedMapping.currentPosition);
        if (except != mTuneField)
            mTuneField->setValue(speed);
    } else {
        const float tune = relaxedLoad(g->tune);
        mTuneMapping.setFromValue(tune, false);
        if (except != mTuneKnob)
            mTuneKnob->setValue(mTuneMapping.currentPosition);
        if (except != mTuneField)
            mTuneField->setValue(tune);
    }
}

// --- Control events ---

SourceForm::EventContext SourceForm::eventContext(void* data)
{
    EventContext c;
    c.engine = engine();
    c.slot = currentSlot();
    c.group = currentGroup();
    c.instrument = c.engine && c.slot >= 0 ? c.engine->instrument(c.slot) : nullptr;
    // Edits on a mapped slice are addressed to the master zone it is linked to.
    c.zone = c.instrument ? linkMasterZoneIndex() : -1;
    c.zoneRecord = c.instrument ? c.instrument->zone(c.zone) : nullptr;
    // Index and record are kept in step: an index that leads to no zone becomes -1.
    if (!c.zoneRecord)
        c.zone = -1;
    if (c.zoneRecord) {
        c.zoneGroup = c.zoneRecord->groupIdx;
        // The zone's group replaces the current group, so an edit lands where the zone really
        // belongs.
        c.group = c.zoneGroup;
    }
    // Comes last because it has to override the zone's group. While all groups are edited, commits
    // name group 0; zoneGroup still holds the real one.
    if (mGroupEditMode == kEditAll)
        c.group = 0;
    c.panel = mainPanel();
    // Every commit record starts with the event that caused it.
    const auto* header = static_cast<const vgl::NotificationHeader*>(data);
    // Drags, wheel turns and keys fail this test and leave both click flags off. onTuneKnob()
    // depends on that to tell an edit from a mere click.
    if (header && header->sourceCode == vgl::kMouseButton && header->sourceData) {
        const auto* e = static_cast<const vgl::MouseButtonEvent*>(header->sourceData);
        c.buttonClick = true;
        c.ctrlClick = e->button == vgl::kButtonLeft && e->action == vgl::kActionReleased
                      && (uint32_t(e->modifiers) & vgl::kModCtrl) != 0;
    }
    return c;
}

void SourceForm::setGroupParameter(int32_t id, uint32_t word, int32_t group)
{
    // Shortens the base class call for handlers here, with 0 as the last argument;
    // setKnobParameter() passes the parameter's id in that place.
    EditorForm::setGroupParameter(id, word, group, 0);
}

void SourceForm::setKnobParameter(int32_t id, float position, float value, int32_t group)
{
    // The knob's position goes first, so that soft takeover knows where the
    // control stands when the value arrives.
    EditorForm::setGroupParameter(ParameterId::automation_value, parameterWord(position), group, id);
    setGroupParameter(id, parameterWord(value), group);
}

void SourceForm::redrawSampleEditor()
{
    if (mSampleEditor)
        mSampleEditor->redraw();
}

bool SourceForm::onControlEvent(int32_t controlId, uint32_t code, void* data)
{
    if (code != vgl::kCommit)
        return false;
    const EventContext c = eventContext(data);
    // Implies a valid engine and zone record, so the cases below use them without further tests.
    const bool slotAndZone = c.slot >= 0 && c.zone >= 0;
    switch (controlId) {
    case kGlobalSwitch:
        onGlobalSwitch(c);
        return true;
    case kSampleEditorControl:
        if (data)
            onSampleEditorAction(*static_cast<const SampleEditorAction*>(data));
        return true;
    case kSamplerSwitch:
    case kBeatSwitch:
    case kTimeSwitch:
        return handleViewSwitch(controlId, c);
    case kEditModeMenu: {
        const int32_t mode = chosenValue(mEditModeMenu);
        // Choosing the mode already in force does nothing, and neither does the -1 that
        // chosenValue() gives for no item.
        if (c.slot >= 0 && mode >= kSingleEdit && mode <= kEditAll && mode != mGroupEditMode) {
            mGroupEditMode = mode;
            applyGroupSelection(false);
        }
        return true;
    }
    case kNameField:
        onName(c);
        return true;
    case kLogoButton:
        if (c.panel)
            c.panel->showAbout();
        return true;
    case kGroupMenu:
        if (c.instrument) {
            const int32_t g = chosenValue(mGroupMenu);
            setCurrentGroup(g);
            // The lowest-numbered zone of the chosen group becomes the current one, so that group
            // and zone agree before the selection and refresh below. If no zone uses the group,
            // the current zone stays.
            for (int32_t i = 0; i < c.instrument->numZones; ++i)
                if (const Zone* z = c.instrument->zone(i); z && z->groupIdx == g) {
                    c.engine->setCurrentZone(c.slot, i);
                    break;
                }
            applyGroupSelection(true);
            EditorForm::refresh(kRefreshSelection);
        }
        return true;
    case kTempoDialogButton:
        if (slotAndZone && c.panel)
            c.panel->runZoneTempoDialog(c.zone, c.zoneGroup);
        return true;
    case kMapSlicesSwitch:
        onMapSlicesSwitch(c);
        return true;
    case kRetriggerSwitch:
        if (slotAndZone) {
            c.engine->setZoneRetrigger(c.slot, c.zone, mRetriggerSwitch->state() != 0 ? 1 : 0, -1);
            redrawSampleEditor();
        }
        return true;
    case kTransportSwitch:
        if (c.slot >= 0)
            c.engine->setTransportRunning(mTransportSwitch->state() != 0);
        return true;
    case kTempoSyncSwitch:
        onTempoSync(c);
        return true;
    case kPlaySwitch:
        onPlaySwitch(c);
        return true;
    case kTuneKnob:
        onTuneKnob(c);
        return true;
    case kOptionsButton:
        if (c.panel)
            c.panel->showOptions();
        return true;
    case kVolumeFader:
        if (c.slot >= 0)
            onVolumeFader();
        return true;
    case kTempoKnob:
        mTempoMapping.currentPosition = std::clamp(selectorPosition(data, mTempoKnob), 0.0f, 1.0f);
        // The tempo field is set here because syncKnobs(), called by applyTempo(), does not touch
        // the tempo controls.
        mTempoField->setValue(mTempoMapping.mappedValue());
        applyTempo(mTempoMapping.mappedValue(), mTempoKnob);
        return true;
    case kMidiChannelMenu:
        if (c.slot >= 0) {
            // The menu's index is the channel value itself, kept within 0 to 16, the same range
            // refresh() shows.
            const int32_t channel = std::clamp(int32_t(mMidiChannelMenu->state()), 0, 16);
            setInstrumentParameter(c.slot, ParameterId::midi_channel, parameterWord(channel), -1, -1, 0);
        }
        return true;
    case kTuneField:
        onTuneField(c);
        return true;
    case kActivityLight:
        // The light is only a display; its commit is consumed without effect.
        return true;
    case kZoneTempoField:
        if (slotAndZone) {
            c.engine->setZoneTempo(c.slot, c.zone, fieldValue(data, mZoneTempoField));
            c.engine->markSlotDirty(c.slot);
            syncKnobs(mZoneTempoField);
            redrawSampleEditor();
        }
        return true;
    case kTempoField: {
        const float tempo = fieldValue(data, mTempoField);
        mTempoMapping.setFromValue(tempo, false);
        mTempoKnob->setValue(mTempoMapping.currentPosition);
        applyTempo(tempo, mTempoField);
        return true;
    }
    case kInstrumentMenu:
        return handleInstrumentMenu(data);
    default:
        return false;
    }
}

void SourceForm::applyTempo(float tempo, vgl::Control* source)
{
    EngineEditor* eng = engine();
    if (eng && currentSlot() >= 0) {
        // A tempo of nothing would stop every synced group: the lowest one
        // the form accepts stands in.
        const float applied = std::clamp(tempo, kMinTempo, kMaxTempo);
        // An unchanged tempo is not sent again, which spares the engine repeated updates during a
        // drag that is held at a limit.
        if (applied != eng->songTempo())
            eng->setSongTempo(applied);
    }
    // The speed of a synced group depends on the song tempo, so the speed knob and field have to
    // be worked out again after a tempo change.
    syncKnobs(source);
    if (mSampleEditor)
        mSampleEditor->setMouseDown(mMouseDown);
    updateSampleEditor();
}

bool SourceForm::handleViewSwitch(int32_t id, const EventContext& c)
{
    // Each branch runs only if another view is showing. A press on the switch already lit, or a
    // lock that is not granted, changes no mode, and the full refresh at the end puts the switches
    // back in line with the group.
    if (c.slot >= 0 && c.zone >= 0) {
        EngineEditor& eng = *c.engine;
        const Zone* const zone = c.zoneRecord;
        if (id == kSamplerSwitch && mViewMode != kViewSampler) {
            if (const FormEditLock lock = lockEngine()) {
                setGroupParameter(ParameterId::grain_mode, parameterWord(int32_t(kGrainSampler)), c.group);
                setViewMode(kViewSampler);
            }
            selectZone(c.instrument->indexOfZone(zone));
        } else if (id == kBeatSwitch && mViewMode != kViewBeat && mViewMode != kViewMappedSlices) {
            if (const FormEditLock lock = lockEngine()) {
                setViewMode(kViewBeat);
                // Zones that already have slice markers keep them; only an unmarked zone is sliced
                // automatically.
                if (!zone->hasSliceMarkers())
                    eng.applyZoneParameter(c.slot, c.zone, kAutoSliceSensitivity);
                // Done before the playback mode changes and under the same lock, so the slice
                // machine takes over a zone that is already prepared.
                eng.prepareZoneForSlicing(c.slot, c.zone);
                setGroupParameter(ParameterId::grain_mode, parameterWord(int32_t(kGrainSliceMachine)), c.group);
                // Slices mapped earlier still exist as linked zones, so the group returns to
                // mapped playback instead of the global one.
                if (eng.hasOtherLinkedZones(c.slot, c.zone))
                    setGroupParameter(ParameterId::slice_auto_play, parameterWord(int32_t(0)), c.group);
            }
            // The index is looked up again from the record, as the preparation above goes through
            // the engine and c.zone was taken before it.
            selectZone(c.instrument->indexOfZone(zone));
        } else if (id == kTimeSwitch && mViewMode != kViewTime) {
            // Time machine 2 analyses the group's samples for transients.
            vgl::CursorScope waiting;
            // The cursor object lives to the end of this branch and so covers the analysis that
            // the mode change sets off.
            waiting.set(vgl::kCursorWait);
            if (const FormEditLock lock = lockEngine()) {
                setGroupParameter(ParameterId::grain_mode, parameterWord(int32_t(kGrainTimeMachine2)), c.group);
                setViewMode(kViewTime);
            }
            selectZone(c.instrument->indexOfZone(zone));
        }
    }
    EditorForm::refresh(kRefreshAll);
    return true;
}

void SourceForm::onGlobalSwitch(const EventContext& c)
{
    // Only the step from mapped slices back to global removes zones, and only that step asks
    // first. In other states the refresh below just restores the switches.
    if (c.slot >= 0 && c.zone >= 0 && mGlobalSwitch->state() != 0 && mViewMode == kViewMappedSlices) {
        // Anything but OK leaves the mapping alone and turns the global switch back off, because
        // the click had already turned it on.
        if (MessageBoxRequest{}.show(kGlobalQuestion, kIconQuestion | kButtonsOkCancel) != kReplyOk) {
            setSwitch(mGlobalSwitch, false);
            return;
        }
        // Held as a record because its index will not last: a master at 5 with slices at 2 and 3
        // removed ends up at 3.
        const Zone* const zone = c.zoneRecord;
        c.engine->removeSliceZones(c.slot, c.zone);
        // The removal renumbers the zones after each one removed.
        const int32_t index = c.instrument->indexOfZone(zone);
        selectOnlyGroup(c.slot, zone->groupIdx);
        setInstrumentParameter(c.slot, ParameterId::slice_auto_play, parameterWord(int32_t(1)), -1,
                               mGroupEditMode == kEditAll ? 0 : zone->groupIdx, 0);
        setSwitch(mMapSlicesSwitch, false);
        selectZone(index);
    }
    EditorForm::refresh(kRefreshAll);
}

void SourceForm::onMapSlicesSwitch(const EventContext& c)
{
    if (c.slot >= 0 && c.zone >= 0 && mMapSlicesSwitch->state() != 0) {
        // Slices are created only if none are linked yet. Otherwise clearing the auto play flag is
        // enough to go back to the existing mapping.
        if (!c.engine->hasOtherLinkedZones(c.slot, c.zone)) {
            if (!mapSlices()) {
                // The mapping did not take place, so the switch returns to off and the flag keeps
                // its value.
                setSwitch(mMapSlicesSwitch, false);
                return;
            }
            setGroupParameter(ParameterId::slice_auto_play, parameterWord(int32_t(0)), c.group);
            selectZone(c.zone);
        } else {
            setGroupParameter(ParameterId::slice_auto_play, parameterWord(int32_t(0)), c.group);
        }
        setSwitch(mGlobalSwitch, false);
    }
    EditorForm::refresh(kRefreshAll);
}

void SourceForm::onName(const EventContext& c)
{
    const std::string text = mNameField->text();
    // Typing a name with no slot selected creates an instrument to carry it. The slot is selected
    // last, once the instrument has its name and feature set.
    if (c.slot < 0 && c.panel && c.engine) {
        const int32_t slot = c.engine->createInstrumentInFreeSlot();
        // A negative slot means the instrument could not be created; the typed name is then
        // dropped.
        if (slot < 0 || !c.engine->instrument(slot))
            return;
        c.engine->renameInstrument(slot, String(text.c_str()));
        c.engine->patchFiles().convertToFeatureSet(slot);
        setCurrentZone(slot, nullptr, true);
        selectSlot(slot);
    } else if (c.instrument) {
        c.engine->renameInstrument(c.slot, String(text.c_str()));
        c.engine->markSlotDirty(c.slot);
    }
}

void SourceForm::onTempoSync(const EventContext& c)
{
    if (c.slot < 0 || c.zone < 0)
        return;
    const bool on = mTempoSyncSwitch->state() != 0;
    // Stays 1, the original speed, if sync is turned off or the loop has no positive tempo to
    // divide by.
    float speed = 1.0f;
    const float loopTempo = relaxedLoad(c.zoneRecord->origTempo);
    if (loopTempo > 0.0f && on)
        speed = c.engine->songTempo() / loopTempo;
    mSpeedMapping.setFromValue(speed, false);
    // The value sent is read back from the mapping, so knob position and speed describe the same
    // point of the curve.
    setKnobParameter(ParameterId::speed, mSpeedMapping.currentPosition, mSpeedMapping.mappedValue(), c.group);
    mTuneKnob->setValue(mSpeedMapping.currentPosition);
    setGroupParameter(ParameterId::speed_note_value, parameterWord(int32_t(on ? kSyncedSpeedNoteValue : 0)), c.group);
    EditorForm::refresh(kRefreshAll);
}

void SourceForm::onPlaySwitch(const EventContext& c)
{
    if (c.slot < 0 || c.zone < 0 || !c.panel)
        return;
    const Zone* zone = c.zoneRecord;
    // In the mapped slices view the master of the zone found at the root key is played, which may
    // differ from the zone the event started with. If that zone has no master, the original zone
    // is used.
    if (mViewMode == kViewMappedSlices) {
        const Zone* atKey = zoneAtKey(zone->rootKey);
        const int32_t index = atKey ? c.instrument->indexOfZone(atKey) : -1;
        if (const Zone* master = index >= 0 ? c.engine->linkedZoneMaster(c.slot, index) : nullptr)
            zone = master;
    }
    if (mPlaySwitch->state() != 0) {
        playNote(zone->rootKey, true, true, false);
        return;
    }
    // Every key of the range, so that nothing the audition started hangs.
    for (int32_t key = zone->lowKey; key <= zone->highKey; ++key)
        playNote(key, false, true, false);
}

void SourceForm::onTuneKnob(const EventContext& c)
{
    if (c.slot < 0)
        return;
    const float position = std::clamp(mTuneKnob->value(), 0.0f, 1.0f);
    const bool sampler = mViewMode == kViewSampler;
    // Asks for the automation of the parameter the knob stands for in this view. The code goes on
    // afterwards, and the test below keeps the click itself from counting as an edit.
    if (c.ctrlClick && c.panel)
        c.panel->showAutomationDialog(sampler ? ParameterId::tune : ParameterId::speed, 0, 0, -1);
    ParameterMapping& mapping = sampler ? mTuneMapping : mSpeedMapping;
    // A click that leaves the knob where it stood (its press, or the
    // Ctrl-click that asks for the automation dialog) is no edit.
    constexpr float kSame = 1e-5f;
    // Drags, wheel turns and keys always count as edits. A button event counts only if the knob
    // moved by more than 0.00001: from 0.5 to 0.500005 is ignored, from 0.5 to 0.51 is sent.
    if (!c.buttonClick || std::fabs(position - mapping.currentPosition) > kSame) {
        mapping.currentPosition = position;
        setKnobParameter(sampler ? ParameterId::tune : ParameterId::speed, position, mapping.mappedValue(), c.group);
        if (!sampler)
            mTuneField->setValue(mapping.mappedValue());
        else if (mSourcePanels)
            mSourcePanels->refresh();
    }
    // Updates the field from the group but leaves the knob where the user holds it.
    syncKnobs(mTuneKnob);
    if (mSampleEditor)
        mSampleEditor->setMouseDown(mMouseDown);
    redrawSampleEditor();
}

void SourceForm::onTuneField(const EventContext& c)
{
    if (c.slot < 0)
        return;
    const float value = mTuneField->value();
    if (mViewMode == kViewSampler) {
        // The typed value goes through the mapping, since the parameter is sent together with the
        // matching knob position.
        mTuneMapping.setFromValue(value, false);
        setKnobParameter(ParameterId::tune, mTuneMapping.currentPosition, mTuneMapping.mappedValue(), c.group);
        if (mSourcePanels)
            mSourcePanels->refresh();
    } else {
        mSpeedMapping.setFromValue(value, false);
        setKnobParameter(ParameterId::speed, mSpeedMapping.currentPosition, mSpeedMapping.mappedValue(), c.group);
        // The knob follows the typed speed directly; in the sampler view syncKnobs() moves it.
        mTuneKnob->setValue(mSpeedMapping.currentPosition);
    }
    syncKnobs(mTuneField);
    if (mSampleEditor)
        mSampleEditor->setMouseDown(mMouseDown);
    redrawSampleEditor();
}

void SourceForm::onVolumeFader()
{
    const float position = std::clamp(mVolumeFader->value(), 0.0f, 1.0f);
    mVolumeMapping.currentPosition = position;
    // Volume belongs to the whole instrument, so no group or zone is named.
    commitKnob(currentSlot(), ParameterId::volume, position, mVolumeMapping.mappedValue(), -1, -1);
    // The text is made from the mapping, so the position has to be stored in it first.
    sendVolumeText();
    syncKnobs(mVolumeFader);
}

void SourceForm::sendVolumeText()
{
    char text[40] = {};
    // The formatter is offered 36 of the 40 bytes; the unit is added afterwards in a separate
    // string.
    mVolumeMapping.formatValue(text, sizeof(text) - 4);
    sendSourceSubCommand((std::string(text) + " dB").c_str());
}

void SourceForm::showVolumeDb()
{
    EngineEditor* eng = engine();
    const int32_t slot = currentSlot();
    const Instrument* instrument = eng && slot >= 0 ? eng->instrument(slot) : nullptr;
    if (!instrument || !mVolumeFader)
        return;
    // Takes the volume from the instrument and shows it on the fader and as text, without
    // committing a parameter.
    mVolumeMapping.setFromValue(relaxedLoad(instrument->masterVolume), false);
    mVolumeFader->setValue(mVolumeMapping.currentPosition);
    sendVolumeText();
}

bool SourceForm::handleInstrumentMenu(void* data)
{
    const auto* commit = static_cast<const vgl::Switch::Commit*>(data);
    const auto* choice = commit ? static_cast<const vgl::PopupList::Choice*>(commit->event) : nullptr;
    // A commit without a menu choice behind it has nothing to carry out and counts as handled.
    if (!choice || !choice->list)
        return true;
    MainPanel* panel = mainPanel();
    vgl::PopupList& top = mInstrumentMenu->menu();
    // The commands are recognised by list and index together, because an entry in a submenu can
    // have the same index as one of them.
    if (choice->list == &top && choice->index == kDeleteInstrumentItem) {
        // The panel is inactive while the instrument is replaced and becomes active only after the
        // refresh has shown the new state.
        if (panel)
            panel->setInactive(true);
        newInstrument(currentSlot());
        EditorForm::refresh(kRefreshAll);
        if (panel)
            panel->setInactive(false);
        return true;
    }
    if (choice->list == &top && choice->index == kSaveInstrumentItem) {
        saveInstrument(currentSlot());
        EditorForm::refresh(kRefreshAll);
        return true;
    }
    std::vector<std::string> names;
    // The names lead from the top menu down to the chosen entry, and loadFromList() receives that
    // path rather than an index. With no selection anywhere, nothing is loaded.
    if (chosenNames(top, names))
        loadFromList(0, names, false);
    EditorForm::refresh(kRefreshAll);
    return true;
}

} // namespace dorvel
