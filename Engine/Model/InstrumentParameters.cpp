/*
 * Sets and reads the parameters of an instrument, its groups, modulators and effects by number,
 * each value travelling as a 32-bit word that the id's ParameterDef row interprets. set() gathers
 * an edit in a Call and sends it to the instrument, or through walkGroups to the groups selected
 * for editing; setOnTarget checks it and picks a family setter, then refreshGroup or
 * refreshInstrument has the services update what plays. Edits that need the engine silent pass
 * through holdEditLock, and set() resumes the engine at the end. get() goes the other way, and
 * syncAutomationTargets uses it to teach automation entries the current values.
 */
#include "Engine/Model/InstrumentParameters.h"

#include "Engine/Model/Group.h"
#include "Engine/Model/Instrument.h"
#include "Engine/Model/ParameterMapping.h"
#include "Engine/Model/ModelServices.h"
#include "gp/String.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>

namespace {

using F = ParameterFamily;
using K = ParameterKind;
using R = ParameterRule;
using T = ParameterText;

// The render reads these fields while the user-interface thread stores them.
template <class V>
void relaxedStore(void* field, V value)
{
    // The caller must pass a field whose real type is V, as the void pointer hides a mismatch from
    // the compiler. Relaxed order keeps a single store whole but orders nothing between two
    // fields, so a reader may see the second of two edits before the first.
    static_assert(std::atomic_ref<V>::required_alignment == alignof(V));
    std::atomic_ref<V>(*static_cast<V*>(field)).store(value, std::memory_order_relaxed);
}

template <class V>
V relaxedLoad(const void* field)
{
    // The const is cast away because atomic_ref is formed on a plain V here; loading leaves the
    // field unchanged.
    return std::atomic_ref<V>(*static_cast<V*>(const_cast<void*>(field))).load(std::memory_order_relaxed);
}

// Id ranges by which the refreshes go; they hold reserved ids too.
bool inRange(int id, int first, int last) { return id >= first && id <= last; }
// The ranges from here to sendRange do not overlap, so an id falls into at most one and the order
// of tests in the refreshes does not matter. For an id outside them refreshGroup and
// refreshInstrument do nothing.
bool filterRange(int id) { return inRange(id, 2, 27) || inRange(id, 184, 186); }
bool grainRange(int id) { return inRange(id, 30, 36) || inRange(id, 189, 196); }
// Also tells forEachGroupTarget to look the call's modulator index up among the internal
// modulators; without a valid index such an id reaches no group.
bool internalRange(int id) { return inRange(id, 121, 155) || inRange(id, 242, 264); }
bool externalRange(int id) { return id == 158 || inRange(id, 267, 275); }
bool insertRange(int id) { return inRange(id, 39, 68) || inRange(id, 212, 228); }
// Acted on by refreshGroup, while sendRange below is acted on by refreshInstrument: groups own the
// levels, the instrument owns the effects.
bool sendLevelRange(int id) { return inRange(id, 109, 113); }
bool sendRange(int id) { return inRange(id, 71, 106) || inRange(id, 231, 239); }

constexpr float kSliceSensitivity = 0.25f;
// This and the rate and speed limits below bound the plain value when a stored time, rate or speed
// is converted back through its note value.
constexpr float kMaxTimeMs = 25000.0f;
constexpr float kMinRate = 0.02f;
constexpr float kMaxRate = 210.0f;
constexpr float kMinSpeed = 0.125f;
constexpr float kMaxSpeed = 8.0f;
// What get() reports for a stored bit count below 1, which means off. It lies just above 15, the
// highest setting setEffect keeps, so it cannot be mistaken for one.
constexpr float kBitsOff = 15.1f;
// The same for down-sampling, where 15999 is the highest setting kept.
constexpr float kDownSampleOff = 16000.0f;

bool filterClassAllows(uint8_t filterClass, int32_t type)
{
    // The bounds are exclusive for cutoff and inclusive for the equaliser, so kFilterEq1Band falls
    // to the equaliser and not to cutoff. A class without a case here accepts whatever type is
    // set.
    switch (filterClass) {
    case kFilterClassCutoff:
        return type > kFilterNone && type < kFilterEq1Band;
    case kFilterClassVersatile:
        return type == kFilterVersatile;
    case kFilterClassEqualiser:
        return type >= kFilterEq1Band && type <= kFilterEq3Band;
    default:
        return true;
    }
}

// The target index an id reads its field with must lie in its table.
bool indexAllowed(const ParameterDef& d, int index)
{
    // The index comes straight from the caller, so setOnTarget and get() ask this before they
    // compute a field address; otherwise it could reach past the criteria, the steps or the table.
    // Other rows pass with whatever index they bring.
    if (d.family == ParameterFamily::StartCriteria)
        return index >= 0 && index < kNumStartCriteria;
    if (d.rule == R::StepValue)
        return index >= 0 && index < kMaxSteps;
    if (d.rule == R::TablePoint || d.rule == R::TablePointClear)
        return index >= 0 && index < kModTableSize;
    return true;
}

// The guards every level applies: filter class, grain mode, modulator kind.
bool guardAllows(const ParameterDef& d, const ParameterTarget& t)
{
    if (d.filterClass != kFilterClassAny
        && !filterClassAllows(d.filterClass, relaxedLoad<int32_t>(&parameterFilter(t)->type)))
        return false;
    // grainModes is a bit set indexed by grain type, with 0 for no restriction: binary 0110 allows
    // types 1 and 2. The range test comes first because shifting by a negative or too large count
    // is undefined.
    if (d.grainModes) {
        const int32_t mode = t.group->grain.type;
        if (mode < 0 || mode > kGrainTypeLast || !(d.grainModes & (1u << mode)))
            return false;
    }
    // Follows t.internal without a null test, so a target for a row that names a modulator kind
    // must have it filled in beforehand.
    if (d.modulatorType != 0) {
        const InternalModulator& m = *t.internal;
        if (m.modulatorType != d.modulatorType)
            return false;
        // A negative subtype in the row accepts each variant of the kind; otherwise an LFO is
        // compared by waveform and another kind by envelope type.
        if (d.modulatorSubtype >= 0) {
            const int32_t sub = m.modulatorType == kModulatorLfo ? m.lfo.waveform : m.envelope.envelopeType;
            if (sub != d.modulatorSubtype)
                return false;
        }
    }
    return true;
}

template <class V>
V clampTo(double v, const ParameterDef& d)
{
    // Clamping is done in double, which holds int32 and float values exactly, and before
    // narrowing: with a row of 0 to 127, 70000 becomes 127 instead of wrapping in an int16. The
    // row's limits must fit V, and v must not be NaN, which storeWord turns away.
    return V(std::clamp(v, double(d.low), double(d.high)));
}

// Stores the word into the field as the row's kind says; false, and nothing
// stored, for a float that is not a number or infinite.
bool storeWord(const ParameterDef& d, void* field, uint32_t word)
{
    switch (d.kind) {
    case K::Float: {
        const float f = parameterFloat(word);
        if (!std::isfinite(f))
            return false;
        relaxedStore<float>(field, clampTo<float>(f, d));
        return true;
    }
    case K::FloatToInt: {
        const float f = parameterFloat(word);
        if (!std::isfinite(f))
            return false;
        // Truncation goes toward zero and comes before the clamp: 2.9 gives 2 and -2.9 gives -2,
        // which the row's range may then still move.
        relaxedStore<int32_t>(field, clampTo<int32_t>(std::trunc(double(f)), d));
        return true;
    }
    case K::Int:
        relaxedStore<int32_t>(field, clampTo<int32_t>(int32_t(word), d));
        return true;
    case K::Int16:
        relaxedStore<int16_t>(field, clampTo<int16_t>(int32_t(word), d));
        return true;
    // The low eight bits alone count: 0x1FF is taken as 255 and then clamped, 0x100 as 0.
    case K::Byte:
        relaxedStore<uint8_t>(field, clampTo<uint8_t>(word & 0xffu, d));
        return true;
    // The low byte is read as signed before the clamp, so 0xFF means -1.
    case K::SignedByte:
        relaxedStore<int8_t>(field, clampTo<int8_t>(int8_t(word & 0xffu), d));
        return true;
    case K::Bool:
        relaxedStore<bool>(field, (word & 0xffu) != 0);
        return true;
    // A row without storage reports false like a refused float; setLevelAndSettings and
    // setExternalModulator test that result before doing their follow-up work.
    case K::None:
        break;
    }
    return false;
}

// The field as a word: floats as their bits, integers and bytes extended to
// the whole word (sign-extended for signed fields).
uint32_t loadWord(const ParameterDef& d, const void* field)
{
    switch (d.kind) {
    case K::Float:
        return parameterWord(relaxedLoad<float>(field));
    // Comes back as an integer although storeWord took a float for this kind, so get() converts it
    // before it forms a normalised value or a text.
    case K::FloatToInt:
    case K::Int:
        return uint32_t(relaxedLoad<int32_t>(field));
    case K::Int16:
        return uint32_t(int32_t(relaxedLoad<int16_t>(field)));
    case K::Byte:
        return relaxedLoad<uint8_t>(field);
    // Sign extension makes -1 come back as 0xFFFFFFFF, which a cast to int32_t turns into -1
    // again.
    case K::SignedByte:
        return uint32_t(int32_t(relaxedLoad<int8_t>(field)));
    case K::Bool:
        return relaxedLoad<bool>(field) ? 1u : 0u;
    case K::None:
        break;
    }
    return 0;
}

// The nearest twelfth, halves away from zero: semitone steps of a pitch route.
float snapToSemitone(float v)
{
    // 0.3 gives 3.6 steps, rounds to 4 and returns 0.3333; -0.3 returns -0.3333. The half is added
    // or subtracted by sign because trunc cuts toward zero.
    constexpr float kTwelfth = 1.0f / 12.0f;
    const float steps = v >= 0.0f ? std::trunc(12.0f * v + 0.5f) : std::trunc(12.0f * v - 0.5f);
    return steps * kTwelfth;
}

InsertSettingsHead* insertHead(const ParameterTarget& t, int kind)
{
    // A group's insert order is reached through Group::insertOrder instead, so a group target gets
    // null here.
    return t.group ? nullptr : t.instrument->insertSettings(kind);
}

} // namespace

// Keeps the bits, so 1.0f becomes 0x3F800000, while the int32_t overload keeps the number. The
// argument's type thus decides the word: an integer 1 sent to a float row would be read as a value
// close to zero.
uint32_t parameterWord(float value) { return std::bit_cast<uint32_t>(value); }
uint32_t parameterWord(int32_t value) { return uint32_t(value); }
float parameterFloat(uint32_t word) { return std::bit_cast<float>(word); }

// The state of one set() call, passed by reference through the setters so that a lock taken or an
// analysis cancelled for one group still counts for the groups after it. named stays null for an
// instrument-level call.
struct InstrumentParameters::Call {
    int slot = 0;
    int id = 0;
    // The word as the caller gave it, or the table's result once a normalised value has been
    // converted.
    uint32_t value = 0;
    int modulatorIndex = -1;
    int groupIndex = -1;
    int targetIndex = 0;
    Instrument* instrument = nullptr;
    Group* named = nullptr;
    const ParameterDef* def = nullptr;
    // The edit lock over the whole call: not asked yet, held, or refused.
    enum class Lock { None, Held, Refused } lock = Lock::None;
    // Playback-engine change: the sample analysis of the selected groups.
    bool analysisCancelled = false;
    // The number of selected groups to analyse and the position among them, both handed to
    // analyzeGroupSamples.
    int analysisGroups = 0;
    int analysisIndex = 0;
    // Per group: slicing to do after the playback-engine rebuild.
    int autoSliceZone = -1;
    // Makes runSliceSteps reload the group's samples before it slices the zone.
    bool cameFromStreaming = false;
};

InstrumentParameters::InstrumentParameters(ModelServices& services, AutomationParameterTable& table)
    : mServices(services), mTable(table)
{
}

ParameterResult InstrumentParameters::set(int slot, int id, uint32_t value, int modulatorIndex, int groupIndex,
                                          int targetIndex)
{
    Instrument* instrument = mServices.instrument(slot);
    if (!instrument)
        return ParameterResult::NoInstrument;
    // A negative index means the instrument itself, so the upper end alone is tested.
    if (groupIndex >= instrument->numGroups)
        return ParameterResult::NoGroup;
    mServices.markSlotDirty(slot);
    // Ids from kNormalisedParameterBase up carry a normalised value for the id that many lower:
    // base + 2 with 0.5 becomes id 2 with the table's value for 0.5. Where the table has no
    // mapping the word is passed on unconverted.
    if (id >= kNormalisedParameterBase) {
        id -= kNormalisedParameterBase;
        if (mTable.mapping(id))
            value = parameterWord(mTable.setValue(id, parameterFloat(value)));
    }
    // Tested after the base is taken off, so a normalised id with too high a remainder is caught
    // too, and before parameterDef looks up the row.
    if (id < 0 || id >= kNumParameterIds)
        return ParameterResult::UnknownId;

    Call call;
    call.slot = slot;
    call.id = id;
    call.value = value;
    call.modulatorIndex = modulatorIndex;
    call.groupIndex = groupIndex;
    call.targetIndex = targetIndex;
    call.instrument = instrument;
    call.def = &parameterDef(id);
    // The named group is the model by which the modulators of the other selected groups are
    // matched; the edit itself goes to the selected ones.
    if (groupIndex >= 0) {
        call.named = instrument->group(groupIndex);
        walkGroups(call);
    } else {
        ParameterTarget target;
        target.instrument = instrument;
        target.index = targetIndex;
        // The two -1 stand for no group and no modulator. When the lock is refused the refresh is
        // skipped along with the store, since nothing has changed.
        if (!needsEditLock(call, target, -1, -1) || holdEditLock(call)) {
            setOnTarget(call, target, -1, -1);
            refreshInstrument(call);
        }
    }
    // One resume answers the single suspend a call can make, a refused one included. It comes
    // after the refreshes, so rebuilds and slicing in this call still run under the lock.
    if (call.lock != Call::Lock::None)
        mServices.resume();
    // Done says that the call ran its course, not that a value was stored: an edit dropped by a
    // guard, or a float that is not finite, ends here as well.
    return call.lock == Call::Lock::Refused ? ParameterResult::EditLocked : ParameterResult::Done;
}

bool InstrumentParameters::holdEditLock(Call& call)
{
    // The services are asked once and the answer is kept, so setters may call this again at no
    // cost and a refusal also holds for the groups that follow.
    if (call.lock == Call::Lock::None)
        call.lock = mServices.suspend() ? Call::Lock::Held : Call::Lock::Refused;
    return call.lock == Call::Lock::Held;
}

// Whether the value on t will need the edit lock, so that the call takes it
// before anything changes.
bool InstrumentParameters::needsEditLock(const Call& call, const ParameterTarget& t, int groupIndex, int modulator) const
{
    const ParameterDef& d = *call.def;
    const bool groupLevel = t.group != nullptr;
    // These are the tests setOnTarget makes, so an edit it would drop does not silence the engine
    // for nothing.
    if (d.isReserved() || !d.atLevel(groupLevel) || d.rule == R::ReadOnly || d.rule == R::Subtype
        || !indexAllowed(d, t.index) || !guardAllows(d, t))
        return false;
    // Apart from Reverse, whose setter reloads samples without asking for the lock itself, the
    // cases repeat the condition under which a setter calls holdEditLock. The two places must
    // change together, or a refusal could come after some groups were already edited.
    switch (d.rule) {
    case R::Transpose:
        return true;
    case R::AnalysisGrainSize:
        return t.group->grain.type == kGrainTimeMachine2;
    case R::Retrigger:
        return t.group->modulatorNeedsBuffer(modulator, (call.value & 0xffu) != 0, mServices);
    case R::LfoWave:
        // Compared after clamping, as setInternalModulator does, so an out-of-range word that
        // lands on the present waveform takes no lock.
        return std::clamp(int32_t(call.value), int32_t(kWaveSine), int32_t(kWaveMulti)) != t.internal->lfo.waveform;
    case R::Reverse:
        // A streaming group's samples are read again.
        return t.group->grain.type == kGrainStreaming && ((call.value & 0xffu) != 0) != (t.group->reverse != 0);
    case R::GrainMode:
        // Time machine 2 analyses the samples' transients.
        if (std::clamp(int32_t(call.value), int32_t(kGrainSampler), int32_t(kGrainTypeLast)) == kGrainTimeMachine2)
            return true;
        break;
    default:
        break;
    }
    // Mode changes other than to time machine 2 arrive here too, since entering the slice machine
    // can move zone loops.
    return groupLevel && grainRange(call.id) && sliceStepsNeedLock(call, *t.group, groupIndex);
}

// Whether the slice steps after a playback change of a slice machine's group
// will reslice or snap its zones.
bool InstrumentParameters::sliceStepsNeedLock(const Call& call, const Group& group, int groupIndex) const
{
    // Nothing has been stored yet, so a mode change is judged by the mode it is about to set and
    // other ids by the mode the group has now.
    const bool sliceMachine
        = call.id == ParameterId::grain_mode
              ? std::clamp(int32_t(call.value), int32_t(kGrainSampler), int32_t(kGrainTypeLast)) == kGrainSliceMachine
              : group.grain.type == kGrainSliceMachine;
    if (!sliceMachine)
        return false;
    // A slice machine without auto play is resliced after a speed change.
    if (call.id == ParameterId::speed && !group.grain.sliceAutoPlay)
        return true;
    // Switching auto play off makes runSliceSteps reslice the zones; switching it on does not.
    if (call.id == ParameterId::slice_auto_play && (call.value & 0xffu) == 0)
        return true;
    // Note starts read the zones' loops and slice loops that snapping writes.
    return call.instrument->groupZoneLoopsOffMarkers(groupIndex);
}

void InstrumentParameters::walkGroups(Call& call)
{
    Instrument& inst = *call.instrument;
    const int id = call.id;
    if (id == ParameterId::grain_mode) {
        const int32_t mode = int32_t(call.value);
        if (mode == kGrainToneMachine || mode == kGrainTimeMachine) {
            // Counted before the walk because the first call of analyzeGroupSamples already needs
            // the total.
            for (int g = 0; g < inst.numGroups; ++g) {
                const Group* group = inst.group(g);
                call.analysisGroups += group && group->selectedForEdit;
            }
        }
    }
    // Edits that need the engine silent take the lock before any group
    // changes, so a refused lock leaves every group as it was.
    bool needsLock = false;
    // A dry pass over the same targets the second pass will edit; it stops asking once one of them
    // needs the lock.
    forEachGroupTarget(call, [&](const ParameterTarget& target, int g, int modulator) {
        needsLock = needsLock || needsEditLock(call, target, g, modulator);
    });
    if (needsLock && !holdEditLock(call))
        return;
    forEachGroupTarget(call, [&](const ParameterTarget& target, int g, int modulator) {
        // These marks belong to one group. Left standing, they would make the next group slice a
        // zone that is not its own; the lock and the analysis fields carry over on purpose.
        call.autoSliceZone = -1;
        call.cameFromStreaming = false;
        // The refresh follows at once, not after the walk, because runSliceSteps uses the marks
        // changeGrainMode has just left in the call.
        setOnTarget(call, target, g, modulator);
        refreshGroup(call, g, modulator);
    });
}

template <class Visit>
void InstrumentParameters::forEachGroupTarget(Call& call, Visit&& visit)
{
    Instrument& inst = *call.instrument;
    const int id = call.id;
    // The named group goes last: position groupIndex takes the last group and
    // the last position takes the named group.
    for (int i = 0; i < inst.numGroups; ++i) {
        // With four groups and groupIndex 1 the order is 0, 3, 2, 1. The other groups are thus
        // matched against the named group's modulator before the edit changes it; were the named
        // group first, the search for a like modulator would compare with the new state.
        const int last = inst.numGroups - 1;
        if (call.groupIndex > last)
            break;
        const int g = i == call.groupIndex ? last : (i == last ? call.groupIndex : i);
        Group* group = inst.group(g);
        // extmod_flag reaches unselected groups too. For other ids an unselected group is passed
        // over, even when it is the named one.
        if (!group || (!group->selectedForEdit && id != ParameterId::extmod_flag))
            continue;
        int modulator = -1;
        if (internalRange(id)) {
            const int k = call.modulatorIndex;
            if (!call.named || k < 0 || k >= kNumInternalModulators)
                continue;
            // Another group may hold the matching modulator in a different slot, so it is searched
            // by likeness and by its ordinal in the named group. A group without a match is left
            // alone.
            modulator = group == call.named
                            ? k
                            : group->findInternalModulatorLike(*call.named, k, call.named->internalModulatorOrdinal(k));
            // A kModulatorXSync modulator is passed over as well, even in the named group.
            if (modulator < 0 || group->internalModulators[modulator].modulatorType == kModulatorXSync)
                continue;
        } else if (externalRange(id)) {
            const int k = call.modulatorIndex;
            if (!call.named || k < 0 || k >= kNumExternalModulators)
                continue;
            modulator = group == call.named
                            ? k
                            : group->findExternalModulatorLike(call.named->externalModulators[k],
                                                               call.named->externalModulatorOrdinal(k));
            if (modulator < 0)
                continue;
        }
        // Built anew for each group. One modulator pointer at most is filled, and setters shared
        // by both kinds, such as setRouteTarget, tell them apart by testing internal.
        ParameterTarget target;
        target.instrument = &inst;
        target.group = group;
        target.index = call.targetIndex;
        if (internalRange(id))
            target.internal = &group->internalModulators[modulator];
        else if (externalRange(id))
            target.external = &group->externalModulators[modulator];
        visit(target, g, modulator);
    }
}

// The frame every level shares: the automation entries' value, then the
// checks every id passes, then the case of the id's kind.
void InstrumentParameters::setOnTarget(Call& call, const ParameterTarget& t, int groupIndex, int modulator)
{
    const ParameterDef& d = *call.def;
    // Comes before the index and guard checks because here the call's target index is an
    // automation tag and not a place in a table.
    if (d.rule == R::AutomationValue) {
        tellAutomationEntries(call, t);
        return;
    }
    // Read-only and subtype rows can be read through get() but not set; an id used at the wrong
    // level is dropped without an error.
    if (d.isReserved() || !d.atLevel(t.group != nullptr) || d.rule == R::ReadOnly || d.rule == R::Subtype)
        return;
    if (!indexAllowed(d, t.index))
        return;
    if (!guardAllows(d, t)) {
        // A note-value change still lets the engine recheck its tempo sync.
        if (d.rule == R::NoteValueTime || d.rule == R::NoteValueRate)
            mServices.updateTempoSyncFlag();
        return;
    }
    // From here on the index is in range and the filter, grain and modulator guards hold, so the
    // setters do not test them again.
    switch (d.family) {
    case F::Filter:
        setFilter(call, t);
        break;
    case F::Grain:
        setPlayback(call, t, groupIndex);
        break;
    case F::Settings:
        setLevelAndSettings(call, t, groupIndex);
        break;
    case F::StartCriteria:
        setStartCriterion(call, t);
        break;
    case F::Insert:
    case F::Send:
    case F::SendLevel:
        setEffect(call, t);
        break;
    case F::InternalModulator:
        setInternalModulator(call, t, modulator);
        break;
    case F::ExternalModulator:
        setExternalModulator(call, t);
        break;
    case F::Automation:
    case F::Reserved:
        break;
    }
}

// The entries of the call's target tag learn the parameter's value, for
// soft takeover and their echo; no field changes.
void InstrumentParameters::tellAutomationEntries(Call& call, const ParameterTarget& t)
{
    AutomationList& list = t.group ? t.group->automation : t.instrument->automation;
    const float v = parameterFloat(call.value);
    // std::clamp returns a NaN unchanged, hence the finite test before it; entries therefore
    // receive values from 0 to 1.
    if (std::isfinite(v))
        list.setTargetValue(call.targetIndex, kAutomationAnySource, call.modulatorIndex, std::clamp(v, 0.0f, 1.0f));
}

// Filter and equaliser: the field, then what its type or bypass concerns.
void InstrumentParameters::setFilter(Call& call, const ParameterTarget& t)
{
    const ParameterDef& d = *call.def;
    storeWord(d, d.field(t), call.value);
    // Runs after the store so that the modulation targets are checked against the new filter type.
    if (d.rule == R::FilterType && t.group)
        t.group->validateModulationTargets(true, true, true, true, true, mServices);
    // At instrument level the bypass is kept in two places, and get() reads the one in filterFx,
    // so both must be written.
    if (d.rule == R::FilterBypass && !t.group) {
        // The instrument's filter effect bypasses as an insert too.
        storeWord(d, &t.instrument->filterFx.bypass, call.value);
        mServices.refreshVoiceMix(call.slot, -1);
    }
}

// A group's playback engine: its mode, its tempo-synced speed and the
// transient analysis of time machine 2.
void InstrumentParameters::setPlayback(Call& call, const ParameterTarget& t, int groupIndex)
{
    const ParameterDef& d = *call.def;
    switch (d.rule) {
    case R::GrainMode:
        changeGrainMode(call, *t.group, groupIndex);
        break;
    case R::GrainSpeed:
        storeSynced(call, t);
        break;
    // The order matters: the factor is taken while the old note value still stands, then the new
    // note value is set and the factor turned back into a speed. With the steps swapped, the old
    // speed would be read by the new note length.
    case R::SpeedNoteValue: {
        void* field = d.field(t);
        const float tempo = mServices.songTempo();
        NoteValue& nv = *d.note(t);
        const float factor = nv.speedFactor(relaxedLoad<float>(field), tempo, kMinSpeed, kMaxSpeed);
        nv.setFromMenuIndex(std::clamp(int32_t(call.value), 0, NoteValue::kMenuEntries - 1));
        relaxedStore<float>(field, nv.speedAtTempo(factor, tempo));
        mServices.updateTempoSyncFlag();
        break;
    }
    case R::AnalysisGrainSize:
        // Under time machine 2 the size and the transient analysis belong together: both change
        // under the lock, and after a refusal the old size stays with the old analysis. In other
        // modes the value is merely stored.
        if (t.group->grain.type != kGrainTimeMachine2) {
            storeWord(d, d.field(t), call.value);
        } else if (holdEditLock(call)) {
            storeWord(d, d.field(t), call.value);
            t.instrument->analyseGroupTransients(groupIndex);
        }
        break;
    default:
        storeWord(d, d.field(t), call.value);
        break;
    }
}

// Level, pan, tune, direction, transpose and the other settings of a group
// or the instrument.
void InstrumentParameters::setLevelAndSettings(Call& call, const ParameterTarget& t, int groupIndex)
{
    const ParameterDef& d = *call.def;
    void* field = d.field(t);
    switch (d.rule) {
    case R::VoiceMix:
        // A refused float skips the voice refresh. The index -1 addresses the instrument's own mix
        // instead of a group's.
        if (storeWord(d, field, call.value))
            mServices.refreshVoiceMix(call.slot, t.group ? groupIndex : -1);
        break;
    case R::Transpose:
        // The lock was normally taken already, as needsEditLock asks for it on each transpose
        // edit; this call then just confirms that it is held.
        if (holdEditLock(call))
            storeWord(d, field, call.value);
        break;
    case R::Reverse: {
        // A reversed voice plays from memory, a forward one of a streaming
        // group streams: the group's samples are read again, whole or as
        // heads.
        const bool was = t.group->reverse != 0;
        // The old direction is read before this store, since a reload is needed when the direction
        // flips and not when the same value is sent again.
        storeWord(d, field, call.value);
        if (t.group->grain.type == kGrainStreaming && was != (t.group->reverse != 0))
            mServices.reloadSamples(call.slot, groupIndex, false);
        break;
    }
    default:
        storeWord(d, field, call.value);
        break;
    }
}

// One of a group's start criteria, the call's target index.
void InstrumentParameters::setStartCriterion(Call& call, const ParameterTarget& t)
{
    const ParameterDef& d = *call.def;
    switch (d.rule) {
    // The store must come before compactStartCriteria, because the index names a slot in the order
    // that held when the call was made.
    case R::StartMode:
        storeWord(d, d.field(t), call.value);
        t.group->compactStartCriteria();
        // The instrument's flag is raised and not lowered here, as another group may still have
        // controller criteria.
        if (t.group->controllerCriteria.load() && call.instrument)
            call.instrument->controllerCriteria = 1;
        break;
    // The class matters to round robin alone; under another mode the edit is dropped, and get()
    // gives no reading either.
    case R::CycleClass:
        if (t.group->startCriteria[t.index].mode == kStartCycleRoundRobin)
            storeWord(d, d.field(t), call.value);
        break;
    default:
        storeWord(d, d.field(t), call.value);
        break;
    }
}

// Insert and send effects and a group's send levels.
void InstrumentParameters::setEffect(Call& call, const ParameterTarget& t)
{
    const ParameterDef& d = *call.def;
    void* field = d.field(t);
    switch (d.rule) {
    // A group's bypass reaches its voices through the insert rebuild in refreshGroup; the
    // instrument's also needs the voice mix refreshed.
    case R::InsertBypass:
        storeWord(d, field, call.value);
        if (!t.group)
            mServices.refreshVoiceMix(call.slot, -1);
        break;
    // A value above the top is stored as 0, which means off: 15 bits stay 15, while 15.1 becomes 0
    // and is read back as 15.1. Negative values become 0 too. The top stands in for the row's own
    // range, which is not applied here.
    case R::LofiBits:
    case R::LofiDownSample: {
        const float v = parameterFloat(call.value);
        if (!std::isfinite(v))
            break;
        const float top = d.rule == R::LofiBits ? 15.0f : 15999.0f;
        relaxedStore<float>(field, v > top ? 0.0f : std::max(v, 0.0f));
        break;
    }
    case R::SyncedTime:
    case R::SyncedRate:
        storeSynced(call, t);
        break;
    case R::NoteValueTime:
    case R::NoteValueRate:
        storeNoteValue(call, t);
        break;
    default:
        storeWord(d, field, call.value);
        break;
    }
}

// An internal modulator of a group: its fields, routes, waveform, retrigger
// and the copies from the named group's modulator.
void InstrumentParameters::setInternalModulator(Call& call, const ParameterTarget& t, int modulator)
{
    const ParameterDef& d = *call.def;
    switch (d.rule) {
    case R::SyncedTime:
    case R::SyncedRate:
        storeSynced(call, t);
        break;
    case R::NoteValueTime:
    case R::NoteValueRate:
        storeNoteValue(call, t);
        break;
    case R::RouteIntensity:
        setRouteIntensity(call, t);
        break;
    case R::RouteTarget:
        setRouteTarget(call, t);
        break;
    case R::RouteTargetModulator:
        setRouteTargetModulator(call, t);
        break;
    // The lock is asked for just when the change needs a buffer; otherwise the switch is made
    // while the engine runs. The slot passed on is this group's own, which can differ from the
    // caller's modulator index.
    case R::Retrigger: {
        const bool on = (call.value & 0xffu) != 0;
        if (!t.group->modulatorNeedsBuffer(modulator, on, mServices) || holdEditLock(call))
            t.group->setModulatorRetrigger(modulator, on, mServices);
        break;
    }
    case R::LfoWave: {
        const int32_t wave = std::clamp(int32_t(call.value), int32_t(kWaveSine), int32_t(kWaveMulti));
        // Sending the present waveform again is stored without a lock, while a real change needs
        // it; after a refusal the old waveform stays.
        if (wave == t.internal->lfo.waveform || holdEditLock(call))
            storeWord(d, d.field(t), call.value);
        break;
    }
    case R::MultiStageCopy:
        copyMultiStageEnvelope(call, t);
        break;
    // Stores no field; the services just work out their tempo-sync flag again.
    case R::TempoSyncRefresh:
        mServices.updateTempoSyncFlag();
        break;
    // A step edit spreads to modulators with the same number of steps: with 16 steps in the named
    // one, an 8-step sequence in another group stays as it is. The named group is compared with
    // itself and passes.
    case R::StepValue:
        if (call.named->internalModulators[call.modulatorIndex].step.numSteps == t.internal->step.numSteps)
            storeWord(d, d.field(t), call.value);
        break;
    default:
        storeWord(d, d.field(t), call.value);
        break;
    }
}

// An external modulator of a group: its source, routes and table points.
void InstrumentParameters::setExternalModulator(Call& call, const ParameterTarget& t)
{
    const ParameterDef& d = *call.def;
    switch (d.rule) {
    case R::RouteIntensity:
        setRouteIntensity(call, t);
        break;
    case R::ExtRouteTarget:
        setRouteTarget(call, t);
        break;
    case R::RouteTargetModulator:
        setRouteTargetModulator(call, t);
        break;
    case R::TablePoint:
    case R::TablePointClear: {
        ExternalModulator& m = *t.external;
        // The first edit of a table not yet valid resets it according to whether the source is
        // bipolar, so the points the edit does not touch start from a known shape.
        if (!m.modTableValid)
            m.resetModTable(ExternalModulator::isBipolarSource(m.source));
        m.modTableValid = true;
        if (d.rule == R::TablePoint) {
            // A refused value leaves before setPoint, so a point is marked as set just when its
            // value was stored.
            if (!storeWord(d, d.field(t), call.value))
                break;
            m.setPoint(t.index, true);
        } else {
            m.setPoint(t.index, false);
        }
        break;
    }
    // The enabled flag follows the source: word 0 switches the modulator off, another word
    // switches it on.
    case R::ExtSource:
        storeWord(d, d.field(t), call.value);
        relaxedStore<bool>(&t.external->enabled, call.value != 0);
        break;
    default:
        storeWord(d, d.field(t), call.value);
        break;
    }
}

// A time, rate or speed that may count note lengths at the song's tempo.
void InstrumentParameters::storeSynced(Call& call, const ParameterTarget& t)
{
    const ParameterDef& d = *call.def;
    const float v = parameterFloat(call.value);
    if (!std::isfinite(v))
        return;
    const float tempo = mServices.songTempo();
    const NoteValue& nv = *d.note(t);
    // The caller gives the plain value and the field keeps what results from it at the song's
    // tempo; get() goes back through the matching factor function for a normalised reading. The
    // result still passes the row's clamp in storeWord.
    const float stored = d.rule == R::GrainSpeed ? nv.speedAtTempo(v, tempo)
                         : d.rule == R::SyncedTime ? nv.timeAtTempo(v, tempo)
                                                   : nv.rateAtTempo(v, tempo);
    storeWord(d, d.field(t), parameterWord(stored));
}

// A note value of a synced time or rate: the time or rate keeps what it
// plays at the song's tempo.
void InstrumentParameters::storeNoteValue(Call& call, const ParameterTarget& t)
{
    const ParameterDef& d = *call.def;
    void* field = d.field(t);
    const float tempo = mServices.songTempo();
    NoteValue& nv = *d.note(t);
    // The stored value is turned into its plain form while the old note value still stands, and
    // set to the tempo again once the new one is in place. What survives the change is the plain
    // value, so these steps cannot trade places.
    const float stored = relaxedLoad<float>(field);
    const bool time = d.rule == R::NoteValueTime;
    const float plain = time ? nv.timeFactor(stored, tempo, 0.0f, kMaxTimeMs)
                             : nv.rateFactor(stored, tempo, kMinRate, kMaxRate);
    // An index outside the menu is moved to its nearest end instead of being refused.
    nv.setFromMenuIndex(std::clamp(int32_t(call.value), 0, NoteValue::kMenuEntries - 1));
    relaxedStore<float>(field, time ? nv.timeAtTempo(plain, tempo) : nv.rateAtTempo(plain, tempo));
    mServices.updateTempoSyncFlag();
}

// A route's intensity, snapped to semitones on a formant route and, when
// asked, on a pitch route.
void InstrumentParameters::setRouteIntensity(Call& call, const ParameterTarget& t)
{
    const ParameterDef& d = *call.def;
    const float v = parameterFloat(call.value);
    if (!std::isfinite(v))
        return;
    const ModulationRoute* routes = t.internal ? t.internal->routes : t.external->routes;
    const int16_t target = routes[parameterRoute(t.index)].target;
    // An index of kMaxModulationRoutes or more is how the caller asks for semitones on a pitch
    // route; parameterRoute turns it into the route's slot. On a formant route snapping happens
    // whichever index is used.
    const bool snap = target == kTargetFormantShift || (target == kTargetPitch && t.index >= kMaxModulationRoutes);
    storeWord(d, d.field(t), parameterWord(snap ? snapToSemitone(v) : v));
}

// A route's target; the group's counts of routes to its send levels and the
// instrument's send modes follow.
void InstrumentParameters::setRouteTarget(Call& call, const ParameterTarget& t)
{
    const ParameterDef& d = *call.def;
    ModulatorRoutes* routes = t.internal ? static_cast<ModulatorRoutes*>(t.internal)
                                         : static_cast<ModulatorRoutes*>(t.external);
    // Speed is accepted as a target in the tone machine and the two time machines; in other modes
    // the edit is dropped before anything is stored. External modulators use the ExtRouteTarget
    // rule and pass by this test.
    if (d.rule == R::RouteTarget && int32_t(call.value) == kTargetGrainSpeed) {
        const int32_t mode = t.group->grain.type;
        if (mode != kGrainToneMachine && mode != kGrainTimeMachine && mode != kGrainTimeMachine2)
            return;
    }
    // Copied before the store because recountSendTargets compares the old routes with the new. The
    // instrument's effect states come last, once the group's counts are right.
    const ModulatorRoutes before = *routes;
    storeWord(d, d.field(t), call.value);
    t.group->recountSendTargets(before, *routes);
    t.instrument->updateEffectStates();
}

// A route's link to another internal modulator, which must be in use.
void InstrumentParameters::setRouteTargetModulator(Call& call, const ParameterTarget& t)
{
    // The range is tested before the array is touched. A negative, too large or unused modulator
    // leaves the old link in place.
    const int32_t m = int32_t(call.value);
    if (m >= 0 && m < kNumInternalModulators && t.group->internalModulators[m].inUse())
        storeWord(*call.def, call.def->field(t), call.value);
}

// Another group's multi-stage envelope takes the named group's stages.
void InstrumentParameters::copyMultiStageEnvelope(Call& call, const ParameterTarget& t)
{
    if (t.group == call.named)
        return;
    // For ids in the internal range forEachGroupTarget has already checked that a group is named
    // and that the index is valid, so neither is tested again.
    const InternalModulator& source = call.named->internalModulators[call.modulatorIndex];
    if (source.modulatorType != kModulatorEnvelope || source.envelope.envelopeType != kEnvelopeKx9)
        return;
    EnvelopeSettings& to = t.internal->envelope;
    for (int s = 0; s < kMaxEnvelopeStages; ++s) {
        relaxedStore<float>(&to.levels[s], source.envelope.levels[s]);
        relaxedStore<float>(&to.times[s], source.envelope.times[s]);
        relaxedStore<float>(&to.slopes[s], source.envelope.slopes[s]);
    }
    relaxedStore<int32_t>(&to.loopEnd, source.envelope.loopEnd);
    relaxedStore<int32_t>(&to.loopStart, source.envelope.loopStart);
    relaxedStore<int32_t>(&to.releaseEnd, source.envelope.releaseEnd);
    to.gridNoteValue = source.envelope.gridNoteValue;
}

// Reloads samples when streaming begins or ends, analyses them for the tone and time machines,
// stores the mode, and returns to the old one if the analysis was cancelled or no zone can be
// sliced. A fallback must restore grain.type, because refreshGroup rebuilds the playback engine
// next and goes by that field.
void InstrumentParameters::changeGrainMode(Call& call, Group& group, int g)
{
    const int slot = call.slot;
    const int32_t old = group.grain.type;
    const int32_t mode = std::clamp(int32_t(call.value), int32_t(kGrainSampler), int32_t(kGrainTypeLast));
    const bool analysed = mode == kGrainToneMachine || mode == kGrainTimeMachine;
    // True when exactly one of the two modes streams. The new mode stands in the field just while
    // the samples are reloaded; the old one then returns until the analysis is through.
    if ((mode == kGrainStreaming) != (old == kGrainStreaming)) {
        relaxedStore<int32_t>(&group.grain.type, mode);
        mServices.reloadSamples(slot, g, analysed && !call.analysisCancelled);
        relaxedStore<int32_t>(&group.grain.type, old);
    }
    // After one cancelled analysis the groups that follow are not analysed, and the test below
    // puts them back to their old mode as well.
    if (analysed && !call.analysisCancelled) {
        if (!mServices.analyzeGroupSamples(slot, g, call.analysisGroups, call.analysisIndex))
            call.analysisCancelled = true;
        ++call.analysisIndex;
    }
    relaxedStore<int32_t>(&group.grain.type, mode);
    group.validateModulationTargets(true, true, true, true, true, mServices);
    // The samples of a group that was streaming have been reloaded for the new mode by now, so
    // they are reloaded once more under the old one.
    if (call.analysisCancelled) {
        relaxedStore<int32_t>(&group.grain.type, old);
        if (old == kGrainStreaming)
            mServices.reloadSamples(slot, g, false);
        return;
    }
    // In state 2 the group's one zone is marked for slicing, which waits for runSliceSteps because
    // the playback engine is rebuilt first. A group without a sole zone goes back to its old mode.
    if (mode == kGrainSliceMachine && mServices.groupSliceState(slot, g) == 2) {
        const int zone = mServices.soleZoneOfGroup(slot, g);
        if (zone < 0) {
            relaxedStore<int32_t>(&group.grain.type, old);
        } else {
            call.autoSliceZone = zone;
            call.cameFromStreaming = old == kGrainStreaming;
        }
    }
    // Looks at the stored type and not at mode, since the slice step above may have put the old
    // mode back.
    if (group.grain.type == kGrainTimeMachine2 && holdEditLock(call))
        call.instrument->analyseGroupTransients(g);
}

void InstrumentParameters::refreshGroup(Call& call, int g, int modulator)
{
    // Goes by the id's range and not by whether setOnTarget stored something, so the setters need
    // not report back.
    const int id = call.id;
    const int slot = call.slot;
    Group& group = *call.instrument->group(g);
    // The group's sounding voices follow its objects: a rebuild's new set
    // or the values taken in place.
    if (filterRange(id)) {
        mServices.rebuildGroup(group, kGroupFilter);
    } else if (grainRange(id)) {
        mServices.rebuildGroup(group, kGroupPlaybackEngine);
        // Reads the type after a possible fallback, so the automation entries suit the mode that
        // is really in force.
        group.automation.enableGrainEntries(group.grain.type);
        if (group.grain.type == kGrainSliceMachine)
            runSliceSteps(call, group, g);
    } else if ((internalRange(id) || externalRange(id)) && modulator >= 0) {
        mServices.rebuildGroup(group, kGroupModulators);
    } else if (insertRange(id)) {
        mServices.rebuildGroup(group, kGroupInserts);
    } else if (sendLevelRange(id)) {
        // The instrument's effect states are brought up to date before the voices copy the group's
        // send levels.
        call.instrument->updateEffectStates();
        mServices.copySendLevelsToVoices(slot, g);
    }
}

// A slice machine after its playback engine's rebuild: its zones' loops
// snap to their markers, a speed or auto-play change without auto play
// reslices them, and a zone the mode change marked is sliced.
void InstrumentParameters::runSliceSteps(Call& call, Group& group, int g)
{
    Instrument& inst = *call.instrument;
    // The lock is normally held from walkGroups by now. If it has to be asked for here and is
    // refused, the loops stay where they are.
    if (inst.groupZoneLoopsOffMarkers(g) && holdEditLock(call))
        inst.validateGroupZoneLoops(g);
    // Tests the flag as stored, so turning auto play off reslices, turning it on does not, and a
    // speed change reslices just while it is off.
    if ((call.id == ParameterId::slice_auto_play || call.id == ParameterId::speed) && !group.grain.sliceAutoPlay
        && holdEditLock(call))
        inst.resliceGroupZones(g, mServices);
    if (call.autoSliceZone >= 0) {
        // Zones of a group that was streaming are loaded again first, so that slicing works on
        // samples read under the new mode.
        if (call.cameFromStreaming)
            mServices.reloadSamples(call.slot, g, false);
        mServices.applyZoneParameter(call.slot, call.autoSliceZone, kSliceSensitivity);
    }
}

void InstrumentParameters::refreshInstrument(Call& call)
{
    const int id = call.id;
    // Filter ids take the insert path too, because the instrument's filter has a place among its
    // insert effects through filterFx.
    if (filterRange(id) || insertRange(id)) {
        mServices.updateInstrumentInsertEffects(call.slot);
        mServices.markVoicesForRefresh(call.slot, -1);
    } else if (sendRange(id)) {
        // The result is a mask of sends to switch off, bit s belonging to on[s] below: 0x12 has
        // bits 1 and 4 and clears chorus and reverb. The order of that array must therefore match
        // the order of the bits.
        const unsigned off = mServices.updateSendEffects(call.slot);
        Instrument& inst = *call.instrument;
        uint8_t* on[kNumSendEffects] = {&inst.delay.on, &inst.chorus.on, &inst.flanger.on, &inst.phaser.on,
                                        &inst.reverb.on};
        for (int s = 0; s < kNumSendEffects; ++s) {
            if (off & (1u << s))
                relaxedStore<uint8_t>(on[s], 0);
        }
        // A send built just now is heard at the groups' send levels.
        inst.updateEffectStates();
        mServices.markVoicesForRefresh(call.slot, -1);
    }
}

const char* InstrumentParameters::copyText(const char* text)
{
    // strncpy writes no terminator when the text fills its limit, so the last byte is set by hand;
    // longer text is cut and null counts as empty. The pointer returned leads to the object's one
    // buffer, which the next text reading overwrites.
    std::strncpy(mText, text ? text : "", kTextSize - 1);
    mText[kTextSize - 1] = '\0';
    return mText;
}

const char* InstrumentParameters::numberText(float value)
{
    // The String ends with this function, so its characters are copied into mText before the
    // pointer is handed out.
    String s;
    s.formatFrequency(value);
    return copyText(s.c_str());
}

// Resolves the target, turns away what cannot be read there, answers the rules that have a raw
// form alone, and then shapes the value by mode. Where a step turns the id away, the default-made
// none comes back.
ParameterReading InstrumentParameters::get(int slot, int id, int mode, int modulatorIndex, int groupIndex,
                                           int targetIndex)
{
    ParameterReading none;
    Instrument* instrument = mServices.instrument(slot);
    if (!instrument || id < kFirstTaggedParameter || id >= kNumParameterIds)
        return none;
    const ParameterDef& d = parameterDef(id);
    const bool groupLevel = groupIndex >= 0;
    ParameterTarget t;
    t.instrument = instrument;
    t.index = targetIndex;
    if (groupLevel) {
        t.group = instrument->group(groupIndex);
        if (!t.group)
            return none;
        // One index may fill both pointers, as the two kinds of modulator have arrays of their
        // own; the row's family decides later which one is read.
        if (modulatorIndex >= 0 && modulatorIndex < kNumInternalModulators)
            t.internal = &t.group->internalModulators[modulatorIndex];
        if (modulatorIndex >= 0 && modulatorIndex < kNumExternalModulators)
            t.external = &t.group->externalModulators[modulatorIndex];
    }
    if (d.isReserved() || !d.atLevel(groupLevel) || d.text == T::None || !indexAllowed(d, targetIndex))
        return none;
    // Must come before guardAllows, which follows t.internal without a null test.
    if ((d.family == ParameterFamily::InternalModulator && !t.internal)
        || (d.family == ParameterFamily::ExternalModulator && !t.external))
        return none;
    if (!guardAllows(d, t))
        return none;
    // An execution order below 1 means the effect is not in use, so its settings give no reading.
    if (d.insertKind != 0) {
        const InsertSettingsHead* head = groupLevel ? nullptr : insertHead(t, d.insertKind);
        const int32_t order = head ? head->executionOrder : *t.group->insertOrder(d.insertKind);
        if (order < 1)
            return none;
    }
    // A send that is switched off gives no reading, although set() can still store its settings.
    if (d.sendIndex >= 0) {
        const uint8_t on[kNumSendEffects] = {instrument->delay.on, instrument->chorus.on, instrument->flanger.on,
                                             instrument->phaser.on, instrument->reverb.on};
        if (!on[d.sendIndex])
            return none;
    }

    void* field = d.field ? d.field(t) : nullptr;
    ParameterReading r;
    // Values without a normalised or text form.
    switch (d.rule) {
    // The variant is read from the part of the modulator that its type makes current; a type
    // without variants reads -1.
    case R::Subtype: {
        const InternalModulator& m = *t.internal;
        const int32_t sub = m.modulatorType == kModulatorLfo               ? m.lfo.waveform
                            : m.modulatorType == kModulatorEnvelope        ? m.envelope.envelopeType
                            : m.modulatorType == kModulatorStep            ? m.step.stepType
                            : m.modulatorType == kModulatorEnvelopeFollower ? m.follower.followerType
                                                                            : -1;
        r.word = parameterWord(sub);
        return r;
    }
    case R::SpeedNoteValue:
    case R::NoteValueTime:
    case R::NoteValueRate:
        r.word = parameterWord(int32_t(d.note(t)->menuIndex()));
        return r;
    // A link is reported while the modulator that owns the route is in use.
    case R::RouteTargetModulator: {
        const bool inUse = d.family == ParameterFamily::InternalModulator ? t.internal->inUse() : t.external->inUse();
        return inUse ? ParameterReading{loadWord(d, field), nullptr} : none;
    }
    case R::TablePoint:
        return t.external->modTableValid ? ParameterReading{loadWord(d, field), nullptr} : none;
    case R::CycleClass:
        return t.group->startCriteria[targetIndex].mode == kStartCycleRoundRobin
                   ? ParameterReading{loadWord(d, field), nullptr}
                   : none;
    case R::FilterType:
    case R::FilterBypass:
        if (!groupLevel && instrument->filterFx.executionOrder <= 0)
            return none;
        // Read from the copy setFilter keeps in filterFx, and returned as a plain word whichever
        // mode was asked for.
        if (d.rule == R::FilterBypass && !groupLevel)
            return ParameterReading{relaxedLoad<uint8_t>(&instrument->filterFx.bypass), nullptr};
        break;
    default:
        break;
    }
    r.word = loadWord(d, field);
    if (d.text == T::RawOnly)
        return r;

    // From here on the word is treated as float bits, except for FloatToInt, whose word is an
    // integer and is converted: a stored 3 becomes 3.0.
    float v = d.kind == K::FloatToInt ? float(int32_t(r.word)) : parameterFloat(r.word);
    // The lift from below 1 to the off value happens before the modes part, so raw, normalised and
    // text readings agree on it.
    if (d.text == T::Bits && v < 1.0f)
        v = kBitsOff;
    if (d.text == T::DownSample && v < 1.0f)
        v = kDownSampleOff;
    const float tempo = mServices.songTempo();
    switch (mode) {
    case kReadRaw:
        r.word = parameterWord(v);
        return r;
    // The note value's share is taken out first, so the table sees the same kind of plain value
    // that storeSynced accepts and a normalised reading can be sent back through set().
    case kReadNormalised: {
        float plain = v;
        if (d.rule == R::SyncedTime)
            plain = d.note(t)->timeFactor(v, tempo, 0.0f, kMaxTimeMs);
        else if (d.rule == R::SyncedRate)
            plain = d.note(t)->rateFactor(v, tempo, kMinRate, kMaxRate);
        else if (d.rule == R::GrainSpeed)
            plain = d.note(t)->speedFactor(v, tempo, kMinSpeed, kMaxSpeed);
        r.word = parameterWord(mTable.normalizedOf(id, plain, false));
        return r;
    }
    case kReadText:
        break;
    default:
        return none;
    }

    // A text reading carries its result in text alone, so the word is cleared.
    r.word = 0;
    switch (d.text) {
    case T::Table:
        r.text = copyText(mTable.valueText(id, v));
        break;
    case T::Number:
        r.text = numberText(v);
        break;
    case T::Cutoff: {
        // Types 11 to 13 show the value times 100, so 0.5 reads as 50. For the others the services
        // supply the number; shown starts at 0 in case versatileFilterValue leaves it untouched.
        const int32_t type = parameterFilter(t)->type;
        float shown = 0.0f;
        if (type >= 11 && type <= 13)
            shown = v * 100.0f;
        else if (type == kFilterVersatile)
            mServices.versatileFilterValue(slot, groupIndex, ParameterId::cutoff, shown);
        else
            shown = mServices.filterDisplayValue(slot, groupIndex);
        r.text = numberText(shown);
        break;
    }
    case T::Versatile: {
        float held = 0.0f;
        mServices.versatileFilterValue(slot, groupIndex, id, held);
        // The three bypass ids show percent. Gain is shown in decibels: 1 gives 0 and 0.5 about
        // -6, while 0 or less gives -100 because the logarithm has no value there.
        if (id >= ParameterId::filter_bypA && id <= ParameterId::filter_bypC)
            held *= 100.0f;
        else if (id == ParameterId::filter_gain)
            held = held > 0.0f ? 20.0f * std::log10(held) : -100.0f;
        r.text = numberText(held);
        break;
    }
    // A stored off has become 15.1 above, so one comparison with 15 tells it from a real bit
    // count.
    case T::Bits:
        r.text = v <= 15.0f ? copyText(mTable.valueText(id, v)) : copyText("off");
        break;
    case T::DownSample:
        r.text = v < kDownSampleOff ? copyText(mTable.valueText(id, v)) : copyText("off");
        break;
    // The test leaves a small margin above -1, so a value that rounding moved slightly still reads
    // as mono.
    case T::Spread:
        r.text = v < -0.999f ? copyText("mono") : copyText(mTable.valueText(id, v));
        break;
    // The reciprocal is shown: 0.25 reads as 4. Zero and negative values read as 0, which avoids
    // the division.
    case T::Ratio:
        r.text = numberText(v > 0.0f ? 1.0f / v : 0.0f);
        break;
    // A synced speed is shown as stored, a free one as percent: 1.5 reads as 150.
    case T::Speed:
        r.text = numberText(d.note(t)->sync ? v : v * 100.0f);
        break;
    case T::Intensity: {
        const int k = targetIndex >= 0 && targetIndex < kMaxModulationRoutes ? targetIndex : 0;
        const ModulationRoute& route = d.family == ParameterFamily::InternalModulator ? t.internal->routes[k]
                                                                                       : t.external->routes[k];
        // For pitch and formant routes a full intensity of 1 is twelve semitones, so 0.5 reads as
        // 6; on other targets it reads as 50 percent.
        const bool semitones = route.target == kTargetPitch || route.target == kTargetFormantShift;
        r.text = numberText(semitones ? 12.0f * v : 100.0f * v);
        break;
    }
    case T::RawOnly:
    case T::None:
        break;
    }
    return r;
}

void InstrumentParameters::syncAutomationTargets(int slot)
{
    Instrument* inst = mServices.instrument(slot);
    if (!inst)
        return;
    // The instrument's list passes -1 and a group's list its own index, so that get() looks up an
    // entry's modulator in the group that owns the entry.
    auto learn = [&](AutomationList& list, int groupIndex) {
        for (int i = 0; i < list.count(); ++i) {
            AutomationEntry* e = list.entryAt(i);
            if (!e)
                continue;
            // Send-effect entries of a group drive the instrument's effect.
            const bool instrumentTarget = parameterDef(e->tag).family == ParameterFamily::Send;
            const ParameterReading r =
                get(slot, e->tag, kReadNormalised, e->modIdx, instrumentTarget ? -1 : groupIndex, 0);
            // Clamped like the values of tellAutomationEntries, so both ways leave the entry with
            // a value from 0 to 1.
            e->learnLoadedValue(std::clamp(r.asFloat(), 0.0f, 1.0f));
            e->echoArmed = 1;
        }
    };
    learn(inst->automation, -1);
    for (int g = 0; g < inst->numGroups; ++g) {
        if (Group* group = inst->group(g))
            learn(group->automation, g);
    }
}
