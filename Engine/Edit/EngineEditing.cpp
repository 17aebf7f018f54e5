// Edits of zones, loops, groups, slots and effect chains on behalf of the
// user interface. Structural changes (removing zones and groups, clearing
// slots) run under the edit lock, so no voice is left on a zone or group
// that moved or went away; single-value edits are stored as relaxed atomics
// that the render reads once per pass.

#include "Engine/Edit/EngineEditor.h"

#include "Engine/Core/Engine.h"

#include "Engine/Effects/Filters/DspModule.h"
#include "Engine/Effects/EffectSettingsApply.h"
#include "Engine/Effects/Filters/FilterDesign.h"
#include "Engine/Effects/Inserts/FilterEffect.h"
#include "Engine/Effects/GroupEffects.h"
#include "Engine/Effects/InstrumentInsertChain.h"
#include "Engine/Effects/Filters/VersatileFilter.h"
#include "Engine/Model/Instrument.h"
#include "Engine/Model/ModelServices.h"
#include "Engine/Patch/NewInstrument.h"
#include "Engine/Samples/Sample.h"

#include <algorithm>
#include <atomic>

namespace {

// Insert kinds in the order the effect-order edits look for the one holding
// a place.
constexpr int kShiftOrder[] = {kInsertCompressor, kInsertInverter, kInsertStereo, kInsertLofi,
                               kInsertShaper,     kInsertDistortion, kInsertFilter};
constexpr int kLastInsertPlace = 7;

template <class T>
void storeRelaxed(T& field, T value) noexcept
{
    std::atomic_ref<T>(field).store(value, std::memory_order_relaxed);
}

// Gives kind the place right after afterKind (0, or a kind not in the chain:
// the first place) and numbers the chain 1..n again, so that no two effects
// share a place and none is pushed beyond the last place the chain runs.
// order gives a kind's place field, null for none. False for a kind without one.
template <class Order>
bool insertAfter(Order&& order, int kind, int afterKind)
{
    if (!order(kind))
        return false;
    int chain[kLastInsertPlace];
    int n = 0;
    // By place; at equal places in shift order.
    for (int place = 1; place <= kLastInsertPlace + 1 && n < kLastInsertPlace; ++place)
        for (int k : kShiftOrder)
            if (const int32_t* o = order(k); o && k != kind && (*o == place || (place > kLastInsertPlace && *o > kLastInsertPlace)))
                chain[n++] = k;
    int at = 0;
    for (int i = 0; i < n; ++i)
        if (chain[i] == afterKind)
            at = i + 1;
    for (int i = n; i > at; --i)
        chain[i] = chain[i - 1];
    chain[at] = kind;
    ++n;
    for (int i = 0; i < n; ++i)
        storeRelaxed(*order(chain[i]), static_cast<int32_t>(i + 1));
    return true;
}

} // namespace

// ---------------------------------------------------------------------------
// Loops and sample regions

const LoopRecord* EngineEditor::zoneLoop(int slot, int zone, int i) const noexcept
{
    const Zone* z = editZone(slot, zone);
    return z && i >= 0 && i < kZoneLoops ? &z->loops[i] : nullptr;
}

int EngineEditor::newZoneLoop(int slot, int zone, int i, int32_t start, int32_t end)
{
    Zone* z = editZone(slot, zone);
    if (!z || !z->sample || i < 0 || i >= kZoneLoops)
        return -1;
    // The render may be reading the whole record: it goes under the lock.
    {
        const EditLock lock = lockEdits();
        if (!lock)
            return -1;
        z->loops[i].reset();
    }
    editZoneLoop(slot, zone, i, LoopEdit::Start, start);
    editZoneLoop(slot, zone, i, LoopEdit::End, end);
    return editZoneLoop(slot, zone, i, LoopEdit::Mode, kLoopUntilEnd);
}

int EngineEditor::editZoneLoop(int slot, int zone, int i, LoopEdit edit, int32_t value, bool alternating)
{
    Instrument* instrument = Multi::isValidSlot(slot) ? mEngine.multi().instrument(slot) : nullptr;
    Zone* z = instrument ? instrument->zone(zone) : nullptr;
    if (!z || !z->sample || i < 0 || i >= kZoneLoops)
        return -1;
    markSlotDirty(slot);
    LoopRecord& loop = z->loops[i];
    const int32_t frames = z->sample->frameCount;
    int32_t start = loop.loopStart;
    int32_t length = loop.loopLength;
    switch (edit) {
    case LoopEdit::Start:
        start = std::max(value, 0);
        if (int64_t{start} + length > frames) {
            if (start < frames)
                length = frames - start;
            else
                start = std::max(frames - length, 0);
        }
        break;
    case LoopEdit::End:
        length = std::max(value - start, kMinLoopFrames);
        if (int64_t{start} + length > frames)
            length = std::max(frames - start, 0);
        break;
    case LoopEdit::Length:
        length = std::max(value, kMinLoopFrames);
        if (int64_t{start} + length > frames)
            length = std::max(frames - start, 0);
        break;
    case LoopEdit::Mode: {
        const int grain = z->group ? z->group->grain.type : kGrainSampler;
        const bool grainEngine = grain == kGrainToneMachine || grain == kGrainTimeMachine ||
                                 grain == kGrainSliceMachine || grain == kGrainTimeMachine2;
        const auto mode = static_cast<uint8_t>(value);
        const auto alternate = static_cast<uint8_t>(alternating && !grainEngine ? 1 : 0);
        // In the slice machine the loops snap to the markers and map onto
        // the slices, records note starts read: that edit takes the lock.
        LoopRecord loops[kLoopRecords];
        LoopRecord sliceLoops[kLoopRecords];
        std::copy(std::begin(z->loops), std::end(z->loops), loops);
        loops[i].mode = mode;
        loops[i].alternatingLoop = alternate;
        if (grain != kGrainSliceMachine || !snapLoopsToMarkers(*z, loops, sliceLoops)) {
            storeRelaxed(loop.mode, mode);
            storeRelaxed(loop.alternatingLoop, alternate);
            return 0;
        }
        if (!mEngine.suspend()) {
            mEngine.resume();
            return -1;
        }
        std::copy(std::begin(loops), std::end(loops), z->loops);
        std::copy(std::begin(sliceLoops), std::end(sliceLoops), z->sliceMarkers.sliceLoops);
        mEngine.resume();
        return 0;
    }
    }
    // The render reads the two points separately and keeps whatever pair it
    // sees inside the sample, so a voice never leaves the sample's room.
    storeRelaxed(loop.loopStart, start);
    storeRelaxed(loop.loopLength, length);
    loop.loopEdited = 1;
    return 0;
}

int EngineEditor::setZoneSampleRegion(int slot, int zone, int32_t value, bool end, bool noRestructure)
{
    Instrument* instrument = Multi::isValidSlot(slot) ? mEngine.multi().instrument(slot) : nullptr;
    Zone* z = instrument ? instrument->zone(zone) : nullptr;
    if (!z || !z->sample)
        return 0;
    markSlotDirty(slot);
    if (!z->hasSliceMarkers()) {
        end ? z->setSampleEnd(value) : z->setSampleStart(value);
        return 0;
    }
    if (noRestructure || !mEngine.suspend()) {
        mEngine.resume();
        return 0;
    }
    end ? z->setSampleEnd(value) : z->setSampleStart(value);
    z->validateLoops();
    mEngine.resume();
    return 0;
}

// ---------------------------------------------------------------------------
// Groups, zones and slots

namespace {

uint8_t keyOf(int key) noexcept
{
    return static_cast<uint8_t>(std::clamp(key, 0, 127));
}

} // namespace

int EngineEditor::moveZoneKeys(int slot, int zone, int low, int high, int root)
{
    Zone* z = editZone(slot, zone);
    if (!z)
        return -1;
    low = std::clamp(low, 0, 127);
    high = std::clamp(std::max(high, low), 0, 127);
    // A drag writes its keys also when the render does not let go; the
    // busy slots keep note starts away from them meanwhile.
    const EditLock lock = lockEdits();
    z->lowKey = keyOf(low);
    z->highKey = keyOf(high);
    z->rootKey = keyOf(std::clamp(root, low, high));
    if (z->expandedSliceKey > 0)
        z->expandedSliceKey = z->rootKey;
    return 0;
}

int EngineEditor::copyZoneIntoNewGroup(int slot, int zone, int templateGroup, int low, int high)
{
    const Zone* from = editZone(slot, zone);
    if (!from || !from->sample)
        return -1;
    const EditLock lock = lockEdits();
    if (!lock)
        return -1;
    const LocationPath samplePath = from->sample->path;
    const int group = addGroup(slot, std::max(templateGroup, 0));
    const int created = group >= 0 ? mPatchFiles.addSamplesToGroup(slot, samplePath, group, 0, 1) : -1;
    Zone* copy = created >= 0 ? editZone(slot, created) : nullptr;
    if (!copy)
        return -1;
    copy->lowKey = keyOf(low);
    copy->highKey = keyOf(std::max(high, low));
    copy->lowVelocity = 1;
    copy->highVelocity = 127;
    copy->rootKey = copy->lowKey;
    copy->selected = 1;
    const SliceMarkerList& markers = from->sliceMarkers;
    if (markers.count() > 0 && copy->sliceMarkers.resize(markers.count(), markers.length())) {
        for (int i = 0; i < markers.count(); ++i) {
            copy->sliceMarkers.setPosition(i, markers.position(i));
            copy->sliceMarkers.setFlags(i, markers.flags(i));
        }
        copy->refreshSliceEngine(modelServices());
    }
    copy->mRetriggerInfo = from->mRetriggerInfo;
    rebuildGroupModules(slot, group);
    return created;
}

void EngineEditor::setZoneSlicerSensitivity(int slot, int zone, float sensitivity)
{
    if (Zone* z = editZone(slot, zone))
        z->slicerSens = sensitivity;
}

int EngineEditor::createInstrumentInFreeSlot()
{
    for (int s = 0; s < kNumSlots; ++s) {
        if (mEngine.multi().instrument(s))
            continue;
        // The instrument a user starts from: standard external modulators on
        // its first group and, when the settings ask, volume and pan on
        // controllers 7 and 10.
        if (!newInstrument(mEngine.multi(), s, mEngine.sampleRate(), mEngine.songTempo(), &mEngine.samplePool(), false, {}))
            return -1;
        mEngine.clearSlotMeters(s);
        markSlotDirty(-1);
        mEngine.publishSlots();
        // It has no zones yet: nothing plays before its modules are built.
        rebuildGroupModules(s, 0);
        patchFiles().addDefaultVolumePanControllers(s);
        return s;
    }
    return -1;
}

int EngineEditor::addGroup(int slot, int templateGroup)
{
    Instrument* instrument = Multi::isValidSlot(slot) ? mEngine.multi().instrument(slot) : nullptr;
    if (!instrument)
        return -1;
    markSlotDirty(slot);
    // A new group takes a free table entry past the others: no voice's
    // group index changes, so the render may run on.
    Group* group = instrument->addGroup(templateGroup, mEngine.sampleRate(), mEngine.songTempo());
    if (!group)
        return -1;
    const int index = instrument->indexOfGroup(group);
    rebuildGroupModules(slot, index);
    mEngine.publishAutomation(slot);
    return index;
}

int EngineEditor::deleteGroup(int slot, int group)
{
    Instrument* instrument = Multi::isValidSlot(slot) ? mEngine.multi().instrument(slot) : nullptr;
    if (!instrument)
        return -1;
    markSlotDirty(slot);
    if (instrument->numGroups < 2)
        return -2;
    if (group < 0 || group >= instrument->numGroups || !instrument->group(group))
        return -1;
    for (int z = 0; z < instrument->numZones; ++z)
        if (const Zone* zone = instrument->zone(z); zone && zone->groupIdx == group)
            return -3;
    if (!mEngine.suspend()) {
        mEngine.resume();
        return -1;
    }
    const bool removed = instrument->removeGroup(group);
    mEngine.updateTempoSyncFlag();
    if (removed && instrument->activeGroupIdx == group)
        instrument->activeGroupIdx = 0;
    mEngine.resume();
    return removed ? 0 : -1;
}

int EngineEditor::clearInstrumentSlot(int slot)
{
    if (!Multi::isValidSlot(slot))
        return -1;
    markSlotDirty(-1);
    if (!mEngine.suspend()) {
        mEngine.resume();
        return -1;
    }
    mEngine.removeInstrument(slot);
    mEngine.updateTempoSyncFlag();
    mEngine.resume();
    return 0;
}

int EngineEditor::removeZone(int slot, int zone)
{
    Instrument* instrument = Multi::isValidSlot(slot) ? mEngine.multi().instrument(slot) : nullptr;
    if (!instrument || !instrument->zone(zone))
        return -1;
    markSlotDirty(slot);
    // Removal renumbers every later zone, so voices on any zone of the slot
    // would be left with stale indices: the edit always takes the lock.
    if (!mEngine.suspend()) {
        mEngine.resume();
        return -1;
    }
    instrument->removeZone(zone);
    if (instrument->currentZoneIdx == zone)
        instrument->currentZoneIdx = -1;
    else if (instrument->currentZoneIdx > zone)
        --instrument->currentZoneIdx;
    mEngine.resume();
    return 0;
}

int EngineEditor::soleZoneOfGroup(int slot, int group) const
{
    const Instrument* instrument = Multi::isValidSlot(slot) ? mEngine.multi().instrument(slot) : nullptr;
    if (!instrument)
        return -1;
    int found = -1;
    for (int z = 0; z < instrument->numZones; ++z) {
        const Zone* zone = instrument->zone(z);
        if (!zone || zone->groupIdx != group)
            continue;
        if (found >= 0)
            return -1;
        found = z;
    }
    return found;
}

int EngineEditor::groupSliceState(int slot, int group) const
{
    const Instrument* instrument = Multi::isValidSlot(slot) ? mEngine.multi().instrument(slot) : nullptr;
    if (!instrument)
        return 0;
    int state = 0;
    for (int z = 0; z < instrument->numZones; ++z) {
        const Zone* zone = instrument->zone(z);
        if (!zone || zone->groupIdx != group)
            continue;
        if (!zone->hasSliceMarkers())
            return 2;
        state = 1;
    }
    return state;
}

namespace {

bool showsNoCutoff(int32_t filterType) noexcept
{
    return filterType == kFilterNone || filterType == kFilterEq1Band || filterType == kFilterEq2Band ||
           filterType == kFilterEq3Band;
}

} // namespace

float EngineEditor::filterDisplayValue(int slot, int group) const
{
    const Instrument* instrument = Multi::isValidSlot(slot) ? mEngine.multi().instrument(slot) : nullptr;
    if (!instrument)
        return -1.0f;
    if (group < 0) {
        if (instrument->filterFx.executionOrder <= 0)
            return -1.0f;
        const FilterEffect* effect = instrumentFilterEffect(*instrument);
        if (!effect || !effect->module() || showsNoCutoff(instrument->filterFx.filter.type))
            return 0.0f;
        // The effect's module runs on the audio thread; its cutoff is the
        // setting it was last given.
        return std::min(cutoffDisplayHertz(instrument->filterFx.filter.cutoff), mEngine.sampleRate() * 0.5f);
    }
    const Group* g = instrument->group(group);
    if (!g)
        return -1.0f;
    const DspModule* module = g->filterHolder.holdsObject() ? g->filterHolder.object() : nullptr;
    if (!module || showsNoCutoff(g->filter.type))
        return 0.0f;
    // The render writes new values into the group's module: the cutoff is
    // that of a module of our own with the group's settings.
    ModuleHolder<DspModule> own;
    if (!createDspModule(own, module->mKind, mEngine.sampleRate()))
        return 0.0f;
    applyTo(relaxedCopy(g->filter), *own.object());
    return std::min(cutoffDisplayHertz(own.object()->mCurrentCutoff), mEngine.sampleRate() * 0.5f);
}

float EngineEditor::filterCutoffForDisplayValue(float hertz) const
{
    return cutoffForDisplayHertz(hertz);
}

bool EngineEditor::versatileFilterValue(int slot, int group, int id, float& value) const
{
    const Instrument* instrument = Multi::isValidSlot(slot) ? mEngine.multi().instrument(slot) : nullptr;
    if (!instrument)
        return false;
    const FilterSettings* settings = nullptr;
    const DspModule* module = nullptr;
    if (group < 0) {
        const FilterEffect* effect = instrumentFilterEffect(*instrument);
        module = effect ? effect->module() : nullptr;
        settings = &instrument->filterFx.filter;
    } else if (const Group* g = instrument->group(group)) {
        module = g->filterHolder.holdsObject() ? g->filterHolder.object() : nullptr;
        settings = &g->filter;
    }
    if (!module || module->mKind != kKindVersatile || settings->type != kFilterVersatile)
        return false;
    // A module of our own with the level's settings: the instrument's runs
    // on the audio thread, and both hold what their settings give them.
    VersatileFilter filter;
    filter.setSampleRate(mEngine.sampleRate());
    applyTo(*settings, filter);
    switch (id) {
    case 2: value = filter.cutoffFrequency(); break;
    case 5: value = filter.mShiftB; break;
    case 6: value = filter.mShiftC; break;
    case 7: value = filter.mStageResonance[VersatileFilter::kStageB]; break;
    case 8: value = filter.mStageResonance[VersatileFilter::kStageC]; break;
    case 9: case 10: case 11: value = filter.mTypeBase[id - 9]; break;
    case 12: case 13: case 14: value = filter.mAmountBase[id - 12]; break;
    case 15: value = filter.mOutputLevel; break;
    default: return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Effect order and send effects

template <class Edit>
void EngineEditor::editGroupsSuspended(int slot, Instrument& instrument, Edit edit)
{
    // The groups' modules are rebuilt in place: the render must not be
    // copying them meanwhile.
    if (!mEngine.suspend()) {
        mEngine.resume();
        return;
    }
    for (int g = 0; g < instrument.numGroups; ++g) {
        Group* group = instrument.group(g);
        if (!group || !edit(g, *group))
            continue;
        group->validateModulationTargets(true, true, true, true, true, modelServices());
        rebuildGroupModules(slot, g);
    }
    mEngine.resume();
}

void EngineEditor::insertGroupEffectAfter(int slot, int kind, int afterKind, int filterType)
{
    Instrument* instrument = Multi::isValidSlot(slot) ? mEngine.multi().instrument(slot) : nullptr;
    if (!instrument || kind < 1 || kind > kLastInsertPlace)
        return;
    markSlotDirty(slot);
    editGroupsSuspended(slot, *instrument, [&](int, Group& group) {
        if (!group.selectedForEdit || !insertAfter([&group](int k) { return group.insertOrder(k); }, kind, afterKind))
            return false;
        if (kind == kInsertFilter)
            storeRelaxed(group.filter.type, static_cast<int32_t>(filterType));
        return true;
    });
}

void EngineEditor::insertInstrumentEffectAfter(int slot, int kind, int afterKind)
{
    Instrument* instrument = Multi::isValidSlot(slot) ? mEngine.multi().instrument(slot) : nullptr;
    if (!instrument || kind < 1 || kind > kLastInsertPlace)
        return;
    markSlotDirty(slot);
    // The chain runs places 1..7 only, so no effect is placed beyond them.
    const auto order = [instrument](int k) {
        InsertSettingsHead* head = instrument->insertSettings(k);
        return head ? &head->executionOrder : nullptr;
    };
    if (insertAfter(order, kind, afterKind))
        modelServices().updateInstrumentInsertEffects(slot);
    mEngine.markVoicesForRefresh(slot);
}

void EngineEditor::removeGroupInsertEffect(int slot, int kind, int group)
{
    Instrument* instrument = Multi::isValidSlot(slot) ? mEngine.multi().instrument(slot) : nullptr;
    if (!instrument)
        return;
    markSlotDirty(slot);
    editGroupsSuspended(slot, *instrument, [&](int g, Group& each) {
        if (!(group < 0 ? each.selectedForEdit != 0 : g == group))
            return false;
        each.removeInsertEffect(kind);
        return true;
    });
}

void EngineEditor::removeInstrumentInsertEffect(int slot, int kind)
{
    Instrument* instrument = Multi::isValidSlot(slot) ? mEngine.multi().instrument(slot) : nullptr;
    if (!instrument)
        return;
    markSlotDirty(slot);
    instrument->removeInsertEffect(kind);
    modelServices().updateInstrumentInsertEffects(slot);
    mEngine.markVoicesForRefresh(slot);
}

void EngineEditor::enableSendEffect(int slot, int which)
{
    Instrument* instrument = Multi::isValidSlot(slot) ? mEngine.multi().instrument(slot) : nullptr;
    if (!instrument)
        return;
    markSlotDirty(slot);
    uint8_t* on = nullptr;
    switch (which) {
    case 1: on = &instrument->phaser.on; break;
    case 2: on = &instrument->flanger.on; break;
    case 3: on = &instrument->chorus.on; break;
    case 4: on = &instrument->reverb.on; break;
    case 5: on = &instrument->delay.on; break;
    default: break;
    }
    if (on)
        storeRelaxed(*on, uint8_t{1});
    modelServices().updateSendEffects(slot);
}

// ---------------------------------------------------------------------------
// Retrigger settings

void EngineEditor::setZoneRetrigger(int slot, int zone, int active, int32_t clockCount)
{
    Instrument* instrument = Multi::isValidSlot(slot) ? mEngine.multi().instrument(slot) : nullptr;
    Zone* z = instrument && zone >= 0 && zone < instrument->numZones ? instrument->zone(zone) : nullptr;
    if (!z)
        return;
    if (active >= 0)
        storeRelaxed(z->mRetriggerInfo.active, static_cast<uint8_t>(active));
    if (clockCount >= 0)
        storeRelaxed(z->mRetriggerInfo.clockCount, clockCount);
}
