/*
 * Keeps the controls of the modulation sections in step with the current group's internal
 * modulators; a section's number is also its modulator's index. Edits enter through
 * onControlEvent, which tries the table-listed controls first, then the LFO wave and sync
 * switches, then the destination menus, and writes them to the engine as parameters. In the other
 * direction refreshSection copies the model into the controls, and timer ticks call it for
 * sections that automation has touched. Apart from DBD, a section is filled only while
 * isSectionActive accepts its modulator. The control pointers hold only between bindControls and
 * unbindControls.
 */
#include "DorvelUI/Modulation/ModulationForm.h"

#include "DorvelUI/Shell/AppSettings.h"
#include "DorvelUI/Shell/Edition.h"
#include "DorvelUI/MainPanel/MainPanel.h"

#include "Engine/Edit/EngineEditor.h"
#include "Engine/Model/Group.h"
#include "Engine/Model/Instrument.h"
#include "Engine/Model/InstrumentParameters.h"
#include "Engine/Model/ModulationSettings.h"
#include "Engine/Model/ParameterIds.h"
#include "vgl/ButtonMenu.h"
#include "vgl/GuiEvents.h"
#include "vgl/Label.h"
#include "vgl/PopupList.h"
#include "vgl/Switch.h"

#include <algorithm>
#include <iterator>

namespace dorvel {

namespace {

constexpr const char* kModulationFormName = "ModulationForm";

// One menu entry: the route target it writes and, for a target inside another modulator, that
// modulator's index. An index of -1 means the target needs none.
struct DestinationItem {
    const char* caption;
    int16_t target;
    int16_t targetModulator;
};

// The order fixes the menu positions, and kMenus gives the cutoff's place as a number: Cutoff is
// the ninth item here, so 8. Moving an item means changing that number too.
constexpr DestinationItem kAhdsrItems[] = {
    {"Volume", kTargetVolume, -1},   {"Pan", kTargetPan, -1},        {"Tune", kTargetPitch, -1},
    {"LFO1 Amt.", kTargetIntensity, 2}, {"LFO1 Spd.", kTargetFrequency, 2}, {"LFO2 Amt.", kTargetIntensity, 3},
    {"LFO2 Spd.", kTargetFrequency, 3}, {"Reso", kTargetFilterQ, -1},  {"Cutoff", kTargetFilterCutoff, -1},
};
// Keep these targets within the ones isSectionActive accepts for LFO 1; choosing one outside them
// would make the section inactive.
constexpr DestinationItem kLfo1Items[] = {{"Volume", kTargetVolume, -1}, {"Pan", kTargetPan, -1}, {"Tune", kTargetPitch, -1}};
// destinationPosition has this order built in: 0 for resonance, 1 for the cutoff.
constexpr DestinationItem kLfo2Items[] = {{"Reso", kTargetFilterQ, -1}, {"Cutoff", kTargetFilterCutoff, -1}};
constexpr DestinationItem kFollowerItems[] = {{"Volume", kTargetVolume, -1},
                                              {"Pan", kTargetPan, -1},
                                              {"Tune", kTargetPitch, -1},
                                              {"Reso", kTargetFilterQ, -1},
                                              {"Cutoff", kTargetFilterCutoff, -1}};

// Ties a menu control to the internal modulator whose route it sets and to the items it offers.
struct Menu {
    int32_t id;
    int32_t modulatorIndex;
    const DestinationItem* items;
    int32_t count;
    int32_t cutoffPosition; // -1: no cutoff item
};

// Runs parallel to mMenus, so one slot number indexes both, and slots 0 and 1 are also used
// directly as the AHDSR's and LFO 1's menus. DBD has no menu, which is why slots 1 to 3 belong to
// modulators 2 to 4.
constexpr Menu kMenus[4] = {
    {ModulationForm::kAhdsrDestination, 0, kAhdsrItems, int32_t(std::size(kAhdsrItems)), 8},
    {ModulationForm::kLfo1Destination, 2, kLfo1Items, int32_t(std::size(kLfo1Items)), -1},
    {ModulationForm::kLfo2Destination, 3, kLfo2Items, int32_t(std::size(kLfo2Items)), 1},
    {ModulationForm::kFollowerDestination, 4, kFollowerItems, int32_t(std::size(kFollowerItems)), 4},
};

// Gives null for an id that is no destination menu; onControlEvent relies on this to tell menus
// from other controls.
const Menu* menuOf(int32_t id)
{
    for (const Menu& m : kMenus)
        if (m.id == id)
            return &m;
    return nullptr;
}

// The entry's distance from the start of kMenus is its slot. The -1 for other ids must not be used
// as an index.
int32_t menuSlot(int32_t id)
{
    const Menu* m = menuOf(id);
    return m ? int32_t(m - kMenus) : -1;
}

// Sections of the curve rectangles, in the order of mCurveRects.
constexpr int32_t kCurveSections[4] = {ModulationForm::kAhdsr, ModulationForm::kDbd, ModulationForm::kLfo1,
                                       ModulationForm::kLfo2};
// Matches kCurveSections index for index: bindControls stores the rectangle of label i in
// mCurveRects[i], and curveArea finds it again through curveSlot.
constexpr int32_t kCurveLabels[4] = {ModulationForm::kAhdsrArea, ModulationForm::kDbdArea, ModulationForm::kLfo1Area,
                                     ModulationForm::kLfo2Area};

// The follower has no entry, so it gets -1 and curveArea returns an empty rectangle for it.
int32_t curveSlot(int32_t section)
{
    for (int32_t i = 0; i < 4; ++i)
        if (kCurveSections[i] == section)
            return i;
    return -1;
}

void showSwitch(vgl::Switch* control, bool on)
{
    if (control)
        control->setState(on ? 1 : 0);
}

// Sine, rectangle, sawtooth of LFO 1, then of LFO 2.
constexpr int32_t kWaveIds[6] = {ModulationForm::kLfo1Sine, ModulationForm::kLfo1Rectangle,
                                 ModulationForm::kLfo1Sawtooth, ModulationForm::kLfo2Sine,
                                 ModulationForm::kLfo2Rectangle, ModulationForm::kLfo2Sawtooth};
// Serves both LFOs: the switch at index i of kWaveIds stands for entry i % 3, so index 4, LFO 2's
// rectangle, gives entry 1.
constexpr int32_t kWaveOfSwitch[3] = {kWaveSine, kWaveRectangle, kWaveSawtooth};
constexpr int32_t kSyncIds[2] = {ModulationForm::kLfo1Sync, ModulationForm::kLfo2Sync};

} // namespace

ModulationForm::ModulationForm() = default;

ModulationForm::~ModulationForm() = default;

void ModulationForm::bindControls()
{
    EditorForm::bindControls();
    for (std::span<const FormParameter> table : kSectionParameters)
        bindParameters(table, kModulationFormName);
    for (size_t i = 0; i < mWaves.size(); ++i)
        mWaves[i] = bindAs<vgl::Switch>(kWaveIds[i], kModulationFormName);
    for (size_t i = 0; i < mSyncs.size(); ++i)
        mSyncs[i] = bindAs<vgl::Switch>(kSyncIds[i], kModulationFormName);
    for (size_t i = 0; i < mMenus.size(); ++i) {
        mMenus[i] = bindAs<vgl::ButtonMenu>(kMenus[i].id, kModulationFormName);
        vgl::PopupList& list = mMenus[i]->menu();
        // Without this, items already in the list would be joined by a second set and the
        // positions would no longer match kMenus.
        list.clear();
        for (int32_t p = 0; p < kMenus[i].count; ++p)
            list.addItem(kMenus[i].items[p].caption, nullptr, p);
    }
    mDbdScope = bindAs<vgl::Scope>(kDbdScope, kModulationFormName);
    mDbdScope->setDrawMode(vgl::Scope::kBarsAndCurve);
    mDbdScope->setSecondColour(kGuiColour2);
    mDbdScope->setColour(kGuiColour1);
    // A negative width counts as 0. The vector is then empty, and computeDbd returns early.
    mDbdValues.assign(size_t(std::max<int64_t>(mDbdScope->rect().width(), 0)), 0);
    // The rectangles are copied, so a label moved later does not move its curve until the next
    // bind.
    for (int32_t i = 0; i < 4; ++i) {
        const vgl::Control* label = controlById(kCurveLabels[i]);
        mCurveRects[size_t(i)] = label ? label->rect() : vgl::Rect{};
    }
}

// The pointers are dropped before the base form unbinds. refreshSection and computeDbd take a null
// scope as the sign that there is nothing to fill.
void ModulationForm::unbindControls()
{
    mWaves.fill(nullptr);
    mSyncs.fill(nullptr);
    mMenus.fill(nullptr);
    mDbdScope = nullptr;
    EditorForm::unbindControls();
}

void ModulationForm::onOptionsChanged()
{
    applyKnobResetMode();
}

vgl::Rect ModulationForm::curveArea(int32_t section) const
{
    const int32_t slot = curveSlot(section);
    return slot < 0 ? vgl::Rect{} : mCurveRects[size_t(slot)];
}

// --- The model ---

const Group* ModulationForm::currentGroupRecord() const
{
    const MainPanel* panel = mainPanel();
    const int32_t slot = currentSlot();
    // Null covers a missing panel, engine or selected slot alike, so callers need one test before
    // they read the group.
    if (!panel || slot < 0 || !panel->engine())
        return nullptr;
    const Instrument* instrument = panel->engine()->instrument(slot);
    return instrument ? instrument->group(currentGroup()) : nullptr;
}

// A missing group and an index outside the modulator array both give null.
const InternalModulator* ModulationForm::modulator(int32_t index) const
{
    const Group* g = currentGroupRecord();
    return g && index >= 0 && index < kNumInternalModulators ? &g->internalModulators[index] : nullptr;
}

// Only route 0 is compared; further routes may point anywhere without making the section inactive.
bool ModulationForm::modulatorIs(int32_t index, int32_t type, std::initializer_list<int32_t> targets) const
{
    const InternalModulator* m = modulator(index);
    if (!m || m->modulatorType != type)
        return false;
    // The modulator type alone does not settle the envelope's shape, and the AHDSR knobs fit just
    // one of them.
    if (type == kModulatorEnvelope && m->envelope.envelopeType != kEnvelopeAhdsr)
        return false;
    return std::find(targets.begin(), targets.end(), int32_t(m->routes[0].target)) != targets.end();
}

// Each target list takes in what the section's own menu can write, so a choice made there keeps
// the section active. For the AHDSR, intensity and frequency pass whichever modulator they point
// to.
bool ModulationForm::isSectionActive(int32_t section) const
{
    switch (section) {
    case kAhdsr:
        return modulatorIs(0, kModulatorEnvelope,
                           {kTargetVolume, kTargetPan, kTargetPitch, kTargetFilterCutoff, kTargetFilterQ,
                            kTargetIntensity, kTargetFrequency});
    // DBD is accepted without looking at its modulator, so its controls are filled and committed
    // with no type check.
    case kDbd: return true;
    case kLfo1: return modulatorIs(2, kModulatorLfo, {kTargetVolume, kTargetPan, kTargetPitch});
    case kLfo2: return modulatorIs(3, kModulatorLfo, {kTargetFilterCutoff, kTargetFilterQ});
    case kFollower:
        return modulatorIs(4, kModulatorEnvelopeFollower,
                           {kTargetFilterCutoff, kTargetFilterQ, kTargetVolume, kTargetPan, kTargetPitch});
    default: return false;
    }
}

// Finds the item that shows a route. In the AHDSR menu, frequency of modulator 3 passes over "LFO1
// Spd.", whose modulator is 2, and stops at "LFO2 Spd.", position 6. Items with modulator -1 match
// on the target alone, because the route may still hold an index from an earlier choice. A route
// with no item gives 0.
int32_t ModulationForm::destinationPosition(int32_t menuId, int32_t target, int32_t targetModulator)
{
    const Menu* menu = menuOf(menuId);
    if (!menu)
        return 0;
    // Any target but resonance shows as the cutoff here, whereas the search below would fall back
    // to position 0, the resonance.
    if (menuId == kLfo2Destination)
        return target == kTargetFilterQ ? 0 : 1;
    for (int32_t p = 0; p < menu->count; ++p) {
        const DestinationItem& item = menu->items[p];
        if (item.target == target && (item.targetModulator < 0 || item.targetModulator == targetModulator))
            return p;
    }
    return 0;
}

// Reads the item tables the other way: AHDSR position 3 gives intensity with modulator 2. An
// unknown menu or position returns -1, and targetModulator is set first so that it is defined on
// that path too.
int32_t ModulationForm::destinationTarget(int32_t menuId, int32_t position, int32_t& targetModulator)
{
    targetModulator = -1;
    const Menu* menu = menuOf(menuId);
    if (!menu || position < 0 || position >= menu->count)
        return -1;
    targetModulator = menu->items[position].targetModulator;
    return menu->items[position].target;
}

// --- Refreshing ---

void ModulationForm::invalidateCurve(int32_t section)
{
    // DBD is drawn by its scope, so the scope's own rectangle is used once it is bound. The
    // follower's rectangle is empty and nothing is invalidated.
    const vgl::Rect r = section == kDbd && mDbdScope ? mDbdScope->rect() : curveArea(section);
    if (!r.isEmpty())
        invalidateRect(r);
}

void ModulationForm::refresh()
{
    if (!isActive())
        return;
    for (int32_t section = 0; section < kSections; ++section)
        refreshSection(section, nullptr);
    lookupParameterAutomation();
}

void ModulationForm::refreshSection(int32_t section)
{
    lookupParameterAutomation();
    refreshSection(section, nullptr);
}

// Fills a section's controls from the model but leaves the excluded one alone, so a control being
// committed is not set again. The curve is invalidated ahead of the early returns, so an inactive
// section is repainted as well.
void ModulationForm::refreshSection(int32_t section, const vgl::Control* excluded)
{
    invalidateCurve(section);
    const Group* g = currentGroupRecord();
    if (!g || !engine() || !mDbdScope)
        return;
    // Placed before the active test, so the whole form is repainted even when the AHDSR's
    // modulator does not qualify.
    if (section == kAhdsr && mMenus[0] && mMenus[0]->isVisible())
        invalidateAll();
    if (!isSectionActive(section))
        return;
    showParameters(excluded, kSectionParameters[section]);
    const InternalModulator& internal = g->internalModulators[section];
    auto setSwitch = [&](vgl::Switch* control, bool on) {
        if (control && control != excluded)
            showSwitch(control, on);
    };
    auto setMenu = [&](int32_t menuId) {
        vgl::ButtonMenu* menu = mMenus[size_t(menuSlot(menuId))];
        if (!menu || menu == excluded)
            return;
        const int32_t p = destinationPosition(menuId, internal.routes[0].target, internal.routes[0].targetModIdx);
        if (p < menu->menu().itemCount())
            menu->setValue(p);
    };
    switch (section) {
    case kAhdsr: setMenu(kAhdsrDestination); break;
    case kLfo1:
    case kLfo2: {
        // LFO 1 gives 0 and LFO 2 gives 1, so LFO 2's waves are mWaves[3] to mWaves[5].
        const size_t lfo = size_t(section - kLfo1);
        // Setting the three switches from one waveform makes them exclusive; a waveform outside
        // the three leaves them off.
        for (size_t w = 0; w < 3; ++w)
            setSwitch(mWaves[lfo * 3 + w], internal.lfo.waveform == kWaveOfSwitch[w]);
        setMenu(section == kLfo1 ? kLfo1Destination : kLfo2Destination);
        setSwitch(mSyncs[lfo], internal.frequencyNoteValue.sync);
        break;
    }
    case kFollower: setMenu(kFollowerDestination); break;
    default: break;
    }
}

// Called on each timer tick; a section is refreshed only if takeParameterAutomation returns true
// for its table.
void ModulationForm::echoAutomation()
{
    if (isPanelInactive() || currentSlot() < 0 || !isActive())
        return;
    for (int32_t section : {kDbd, kAhdsr, kLfo1, kLfo2, kFollower})
        if (takeParameterAutomation(kSectionParameters[section]))
            refreshSection(section, nullptr);
}

bool ModulationForm::handleEvent(uint32_t code, void* data)
{
    if (code == vgl::kTimerTickEvent)
        echoAutomation();
    return EditorForm::handleEvent(code, data);
}

// --- Edits ---

ModulationForm::Write ModulationForm::currentWrite() const
{
    return {currentSlot(), isEditAllGroups() ? 0 : currentGroup()};
}

void ModulationForm::setParameter(const Write& w, int32_t id, uint32_t value, int32_t modulatorIndex, int32_t k)
{
    setInstrumentParameter(w.slot, id, value, modulatorIndex, w.group, k);
}

// The full refresh puts model values back into the controls, the one being committed among them,
// so commitListed needs to know when it ran. A switched-off setting, a modulator already on or a
// failed lock gives false.
bool ModulationForm::autoEnableModulator(const Write& w, int32_t index)
{
    EngineEditor* eng = engine();
    if (!eng || !appSettings().autoEnableFX)
        return false;
    // A bypass word of 0 means the modulator is already on.
    if (eng->parameters().get(w.slot, ParameterId::intmod_bypass, kReadRaw, index, w.group, 0).word == 0)
        return false;
    // Locks nest: one inside a wave switch's edit keeps that edit's lock.
    const FormEditLock lock = lockEngine();
    if (!lock)
        return false;
    setParameter(w, ParameterId::intmod_bypass, 0, index, 0);
    EditorForm::refresh(kRefreshAll);
    return true;
}

namespace {

// The section a listed control belongs to: its internal modulator's, the
// AHDSR's for the velocity knob.
int32_t sectionOf(const FormParameter& row)
{
    // The velocity row is built with external modulator 4, a number that would mean the follower
    // if read as a section.
    return row.use == ControlUse::NegatedAmount ? ModulationForm::kAhdsr : row.modulator;
}

} // namespace

// commitListed clears the flag before commitParameter and reads it afterwards to choose what to
// refresh.
void ModulationForm::beforeParameterCommit(const FormParameter& row)
{
    mSwitchedOn = autoEnableModulator(currentWrite(), sectionOf(row));
}

// True means the id is in the section tables, even when an inactive section kept it from being
// written; onControlEvent then looks no further.
bool ModulationForm::commitListed(int32_t controlId, void* data)
{
    const FormParameter* row = parameterRow(controlId);
    if (!row)
        return false;
    const int32_t section = sectionOf(*row);
    // The follower's controls act on the slot's modulator whatever it does.
    if (section != kFollower && !isSectionActive(section))
        return true;
    mSwitchedOn = false;
    commitParameter(controlId, currentWrite().group, data);
    if (row->use == ControlUse::Knob) {
        // A knob shows what its value became through the mapping.
        refreshSection(section, mSwitchedOn ? nullptr : controlById(controlId));
    } else if (mSwitchedOn || (row->use == ControlUse::Amount && section >= kLfo1)) {
        // A refresh that switched the modulator on showed the control's old
        // value; and the LFOs' and the follower's curves scale with their
        // amounts.
        refreshSection(section, nullptr);
    }
    return true;
}

// The destination is read from the menu, not the model, and a modulator that is already bypassed
// is not written again.
bool ModulationForm::bypassIfCutoff(const Write& w, int32_t index, int32_t menuId)
{
    const Menu* menu = menuOf(menuId);
    vgl::ButtonMenu* control = mMenus[size_t(menuSlot(menuId))];
    if (!menu || !control || int32_t(control->state()) != menu->cutoffPosition)
        return false;
    const InternalModulator* m = modulator(index);
    if (!m || m->bypass)
        return false;
    setParameter(w, ParameterId::intmod_bypass, 1, index, 0);
    return true;
}

void ModulationForm::commitMenu(int32_t menuId, const Write& w)
{
    const Menu* menu = menuOf(menuId);
    vgl::ButtonMenu* control = mMenus[size_t(menuSlot(menuId))];
    // The position is read before autoEnableModulator, whose full refresh can set the menu back to
    // the old destination.
    const int32_t p = control ? int32_t(control->state()) : -1;
    if (!menu || p < 0 || p >= menu->count)
        return;
    const DestinationItem& item = menu->items[p];
    // At most one of the three cutoff destinations stays on: choosing the
    // cutoff bypasses the others that show it.
    if (p == menu->cutoffPosition) {
        // The rows stand for the AHDSR, LFO 2 and the follower, and each pair is a modulator index
        // and its menu. Choosing the cutoff for LFO 2 takes row 1 and so looks at modulators 4 and
        // 0. LFO 1 needs no row, since its cutoffPosition of -1 cannot equal a valid position.
        static constexpr int32_t kOthers[3][2][2] = {
            {{3, kLfo2Destination}, {4, kFollowerDestination}},
            {{0, kAhdsrDestination}, {4, kFollowerDestination}},
            {{3, kLfo2Destination}, {0, kAhdsrDestination}},
        };
        const int32_t row = menuId == kAhdsrDestination ? 0 : menuId == kLfo2Destination ? 1 : 2;
        for (const auto& other : kOthers[row])
            bypassIfCutoff(w, other[0], other[1]);
    }
    autoEnableModulator(w, menu->modulatorIndex);
    setParameter(w, ParameterId::intmod_target, uint32_t(int32_t(item.target)), menu->modulatorIndex, 0);
    // Other targets leave the old index in the route, which destinationPosition ignores for them.
    if (item.targetModulator >= 0)
        setParameter(w, ParameterId::intmod_target_mod_idx, uint32_t(int32_t(item.targetModulator)),
                     menu->modulatorIndex, 0);
    // LFO 1 has no cutoff item, so its choice bypasses no other section and refreshing its own is
    // enough.
    if (menuId == kLfo1Destination)
        refreshSection(kLfo1, control);
    else
        EditorForm::refresh(kRefreshSelection);
}

// Recognised controls return true even when their section is inactive and nothing is written. With
// no slot, group or engine, any commit returns true.
bool ModulationForm::onControlEvent(int32_t controlId, uint32_t code, void* data)
{
    if (code != vgl::kCommit)
        return false;
    const Write w = currentWrite();
    if (w.slot < 0 || w.group < 0 || !engine())
        return true;
    if (commitListed(controlId, data))
        return true;
    for (size_t i = 0; i < mWaves.size(); ++i)
        if (controlId == kWaveIds[i]) {
            const int32_t section = i < 3 ? kLfo1 : kLfo2;
            FormEditLock lock;
            // The lock covers both the bypass and the waveform write. If it cannot be had, neither
            // is made and the refresh below shows the old waveform.
            if (isSectionActive(section) && (lock = lockEngine())) {
                autoEnableModulator(w, section);
                setParameter(w, ParameterId::lfo_wave, uint32_t(kWaveOfSwitch[i % 3]), section, 0);
            }
            refreshSection(section, nullptr);
            return true;
        }
    for (size_t i = 0; i < mSyncs.size(); ++i)
        if (controlId == kSyncIds[i]) {
            // Sync switch 0 gives section 2 and switch 1 gives section 3, which are also the LFOs'
            // modulator indices.
            const int32_t section = kLfo1 + int32_t(i);
            if (!isSectionActive(section))
                return true;
            autoEnableModulator(w, section);
            setParameter(w, ParameterId::intmod_frequency_note_value, uint32_t(mSyncs[i]->state() != 0 ? 1 : -1),
                         section, 0);
            refreshSection(section, nullptr);
            return true;
        }
    if (const Menu* menu = menuOf(controlId)) {
        const int32_t section = menu->modulatorIndex;
        if (!isSectionActive(section)) {
            if (controlId == kLfo1Destination)
                refreshSection(kLfo1, mMenus[1]);
            else if (controlId != kAhdsrDestination)
                EditorForm::refresh(kRefreshSelection);
            return true;
        }
        commitMenu(controlId, w);
        return true;
    }
    return false;
}

} // namespace dorvel
