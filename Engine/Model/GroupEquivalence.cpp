/*
 * Decides whether two groups' settings are alike enough for one group to take the other's zones,
 * and finds the first such group in an instrument. The comparison runs from cheap scalar settings
 * through start criteria and modulators to filter and inserts, and ends at the first difference.
 * Tables are compared slot by slot, so the same modulator in another slot makes two groups differ.
 * Three kinds of tolerance are used: a tiny absolute one for plain values, a ratio for times and a
 * coarse absolute one for the filter. Nothing is changed in either group.
 */
#include "Engine/Model/Group.h"
#include "Engine/Model/Instrument.h"

#include <cmath>

namespace {

// An absolute limit, whatever the size of the values; it absorbs rounding but no audible step.
constexpr float kValueTolerance = 0.000001f;
constexpr float kTimeFloor = 0.01f;
constexpr float kTimeRatioLow = 0.95f;
constexpr float kTimeRatioHigh = 1.05f;
constexpr float kFilterTolerance = 0.05f;

bool near(float a, float b) { return std::fabs(a - b) < kValueTolerance; }

// Times are compared by the ratio of a to b, so the permitted difference grows with the time: 100
// against 104 gives about 0.96 and is alike, 100 against 106 gives about 0.94 and is not.
bool timeEqual(float a, float b)
{
    // Near zero a ratio would part times that hardly differ: 0.002 and 0.008 have a ratio of 0.25
    // but count as alike. Both must lie under the floor; 0.005 against 0.02 still goes to the
    // ratio and fails.
    if (std::fabs(a) < kTimeFloor && std::fabs(b) < kTimeFloor)
        return true;
    // Here a is at least the floor in size, so a zero b is a real difference, and the division
    // below must not see it.
    if (b == 0.0f)
        return false;
    const float ratio = a / b;
    return ratio >= kTimeRatioLow && ratio <= kTimeRatioHigh;
}

// Routes are compared by position, so the same routes in another order count as different. Target
// modulators are compared by index, which works because the modulator tables are compared index by
// index too.
bool routesEqual(const ModulatorRoutes& a, const ModulatorRoutes& b)
{
    if (a.routeCount != b.routeCount || a.bypass != b.bypass)
        return false;
    // The counts are equal by now, so a's count serves both; the second bound keeps a count beyond
    // the array from reading past it.
    for (int r = 0; r < a.routeCount && r < kMaxModulationRoutes; ++r) {
        const ModulationRoute& x = a.routes[r];
        const ModulationRoute& y = b.routes[r];
        if (x.target != y.target || x.targetModIdx != y.targetModIdx || !near(x.intensity, y.intensity))
            return false;
    }
    return true;
}

bool envelopesEqual(const EnvelopeSettings& a, const EnvelopeSettings& b)
{
    if (a.envelopeType != b.envelopeType)
        return false;
    // Only the fields of the shared envelope type are looked at; values left over from another
    // type don't keep groups apart.
    switch (a.envelopeType) {
    case kEnvelopeAhdsr:
        return timeEqual(a.attack, b.attack) && timeEqual(a.hold, b.hold) && timeEqual(a.decay, b.decay)
            && timeEqual(a.release, b.release) && near(a.sustain, b.sustain) && near(a.atkCurving, b.atkCurving);
    case kEnvelopeKx9:
        // With releaseEnd equal, one bound fits both envelopes. The stage at releaseEnd is
        // included: a releaseEnd of 3 compares stages 0 to 3, and later stages don't count.
        if (a.releaseEnd != b.releaseEnd || a.loopStart != b.loopStart || a.loopEnd != b.loopEnd)
            return false;
        for (int s = 0; s <= a.releaseEnd && s < kMaxEnvelopeStages; ++s)
            if (!timeEqual(a.times[s], b.times[s]) || !near(a.levels[s], b.levels[s]))
                return false;
        return true;
    case kEnvelopeDbd:
        return timeEqual(a.decay1, b.decay1) && timeEqual(a.decay2, b.decay2) && near(a.breakLevel, b.breakLevel);
    default: return true;
    }
}

bool noteValuesEqual(const NoteValue& a, const NoteValue& b)
{
    // The length matters only while synced: two unsynced values with lengths 1 and 4 are alike,
    // two synced ones are not.
    return a.sync == b.sync && (!a.sync || near(a.length, b.length));
}

bool lfosEqual(const InternalModulator& a, const InternalModulator& b)
{
    const LfoSettings& x = a.lfo;
    const LfoSettings& y = b.lfo;
    // The level of every waveform is compared whichever waveform is chosen, so a difference in a
    // level keeps the groups apart even when the waveforms match.
    return near(a.frequency, b.frequency) && noteValuesEqual(a.frequencyNoteValue, b.frequencyNoteValue)
        && near(a.pulseWidth, b.pulseWidth) && a.retrigger == b.retrigger && x.waveform == y.waveform
        && timeEqual(x.delay, y.delay) && noteValuesEqual(x.delayNoteValue, y.delayNoteValue)
        && near(x.levelSine, y.levelSine) && near(x.levelRectangle, y.levelRectangle)
        && near(x.levelTriangle, y.levelTriangle) && near(x.levelSawtooth, y.levelSawtooth)
        && near(x.levelRandom, y.levelRandom);
}

bool stepsEqual(const StepSettings& a, const StepSettings& b)
{
    if (a.stepType != b.stepType || a.numSteps != b.numSteps || a.singleTrigger != b.singleTrigger)
        return false;
    // Runs over the whole table and not just the first numSteps entries, so differing values
    // beyond the last step in use also keep groups apart.
    for (int s = 0; s < kMaxSteps; ++s)
        if (!near(a.steps[s], b.steps[s]))
            return false;
    return true;
}

bool followersEqual(const EnvelopeFollowerSettings& a, const EnvelopeFollowerSettings& b)
{
    return a.followerType == b.followerType && timeEqual(a.attack, b.attack) && timeEqual(a.decay, b.decay)
        && near(a.gain, b.gain) && near(a.adaptionSpeed, b.adaptionSpeed);
}

bool glidesEqual(const GlideSettings& a, const GlideSettings& b)
{
    return a.glideType == b.glideType && near(a.coef, b.coef) && noteValuesEqual(a.coefNoteValue, b.coefNoteValue);
}

// Every kind's own settings count: groups that differ in an LFO's rate or a
// glide's speed sound different, and merging them would lose one of them.
bool internalEqual(const InternalModulator& a, const InternalModulator& b)
{
    if (a.modulatorType != b.modulatorType)
        return false;
    // Both are unused here, and whatever routes or settings remain in the slots are ignored.
    if (a.modulatorType == kModulatorNone)
        return true;
    if (!routesEqual(a, b))
        return false;
    switch (a.modulatorType) {
    case kModulatorEnvelope: return a.retrigger == b.retrigger && envelopesEqual(a.envelope, b.envelope);
    case kModulatorLfo: return lfosEqual(a, b);
    case kModulatorStep: return near(a.frequency, b.frequency) && stepsEqual(a.step, b.step);
    case kModulatorEnvelopeFollower: return followersEqual(a.follower, b.follower);
    case kModulatorGlide: return glidesEqual(a.glide, b.glide);
    // The followed modulator is compared by index; what sits at that index is compared when the
    // caller reaches that slot.
    case kModulatorXSync: return a.modIdx == b.modIdx;
    default: return true;
    }
}

bool externalEqual(const ExternalModulator& a, const ExternalModulator& b)
{
    if (a.enabled != b.enabled)
        return false;
    // Both are switched off, so their remaining settings don't count.
    if (!a.enabled)
        return true;
    if (a.routeCount != b.routeCount || a.bypass != b.bypass)
        return false;
    // Source, controller number and delay belong to the modulator but are tested inside the loop,
    // so they count only when there is at least one route. The controller number matters only for
    // a MIDI controller source.
    for (int r = 0; r < a.routeCount && r < kMaxModulationRoutes; ++r) {
        const ModulationRoute& x = a.routes[r];
        const ModulationRoute& y = b.routes[r];
        if (x.target != y.target || x.targetModIdx != y.targetModIdx || a.source != b.source
            || (a.source == kSourceMidiCC && a.ccNumber != b.ccNumber) || !timeEqual(a.delay, b.delay)
            || !near(x.intensity, y.intensity))
            return false;
    }
    if (a.useModTable != b.useModTable)
        return false;
    // The flags are equal by now, so testing a's is enough. The point words must match exactly,
    // the table values only within the tolerance; a table that is not in use is ignored.
    if (a.useModTable) {
        for (int w = 0; w < kModTablePointWords; ++w)
            if (a.modTablePoints[w] != b.modTablePoints[w])
                return false;
        for (int i = 0; i < kModTableSize; ++i)
            if (!near(a.modTable[i], b.modTable[i]))
                return false;
    }
    return true;
}

bool criteriaEqual(const StartCriteria& a, const StartCriteria& b)
{
    if (a.mode != b.mode)
        return false;
    // Only the parameters of the shared mode are compared, so leftovers from another mode do no
    // harm. Modes without a case here are alike as soon as the mode matches.
    switch (a.mode) {
    case kStartOnKey: return a.key_min == b.key_min && a.key_max == b.key_max;
    // Groups switched by different controllers must stay apart, or the
    // second's zones would answer the first's controller.
    case kStartOnController:
        return a.controller == b.controller && a.cc_min == b.cc_min && a.cc_max == b.cc_max;
    case kStartCycleRoundRobin: return a.cycleClass == b.cycleClass;
    default: return true;
    }
}

// Each record's own difference test, and the bypass it leaves out: a
// bypassed effect sounds unlike a running one. The inverter's test looks at
// its switches only, so its place in the chain and its level count here.
template <class Settings>
bool insertEqual(const Settings& a, const Settings& b)
{
    return !differs(a, b) && a.bypass == b.bypass;
}

bool insertsEqual(const Group& a, const Group& b)
{
    // The inverter's place and level are compared exactly, without the tolerance used for other
    // values: levels of 0.5 and 0.5000005 differ here.
    return insertEqual(a.lofi, b.lofi) && insertEqual(a.shaper, b.shaper) && insertEqual(a.stereo, b.stereo)
        && insertEqual(a.compressor, b.compressor) && insertEqual(a.distortion, b.distortion)
        && insertEqual(a.inverter, b.inverter) && a.inverter.executionOrder == b.inverter.executionOrder
        && a.inverter.outLevel == b.inverter.outLevel;
}

bool filterIsEqualiser(int type) { return type == kFilterEq1Band || type == kFilterEq2Band || type == kFilterEq3Band; }

} // namespace

// Both groups are read only through their settings, so the run-time objects need not be built. A
// true result means that no test below found a difference.
bool Group::isEquivalentTo(const Group& other) const
{
    // The volume counts too: a merged group would play every zone at the
    // first group's level.
    if (importKey != other.importKey || !near(tune, other.tune) || !near(pan, other.pan)
        || !near(volume, other.volume))
        return false;
    // The release trigger counter counts only when release triggering is on; with it off in both
    // groups, counters of 1 and 3 don't matter.
    if (keyTracking != other.keyTracking || reverse != other.reverse || midiChannel != other.midiChannel
        || output != other.output || voiceGroup != other.voiceGroup || releaseTrigger != other.releaseTrigger
        || (releaseTrigger && rlsTrigCounter != other.rlsTrigCounter))
        return false;
    // Criteria are compared slot by slot, so the same criteria in another order keep the groups
    // apart.
    for (int c = 0; c < kNumStartCriteria; ++c)
        if (!criteriaEqual(startCriteria[c], other.startCriteria[c]))
            return false;
    // A group that streams or plays through a grain engine plays its zones
    // unlike one that reads them from memory.
    if (grain.type != other.grain.type)
        return false;
    if (!near(playPosOffset.offset, other.playPosOffset.offset)
        || playPosOffset.snapToZero != other.playPosOffset.snapToZero)
        return false;
    for (int k = 0; k < kNumInternalModulators; ++k)
        if (!internalEqual(internalModulators[k], other.internalModulators[k]))
            return false;
    for (int k = 0; k < kNumExternalModulators; ++k)
        if (!externalEqual(externalModulators[k], other.externalModulators[k]))
            return false;
    if (filter.type != other.filter.type || filter.bypass != other.filter.bypass
        || filter.executionOrder != other.filter.executionOrder)
        return false;
    // Cutoff and resonance count only for a filter that is present and no equaliser. The limit is
    // absolute: cutoffs of 0.50 and 0.54 are alike, 0.50 and 0.56 are not.
    if (filter.type != kFilterNone && !filterIsEqualiser(filter.type)
        && (std::fabs(filter.cutoff - other.filter.cutoff) >= kFilterTolerance
            || std::fabs(filter.resonance - other.filter.resonance) >= kFilterTolerance))
        return false;
    return insertsEqual(*this, other);
}

// Answers the lowest matching index, or -1 when there is none. The given group may itself belong
// to the instrument.
int Instrument::findEquivalentGroup(const Group& group) const
{
    for (int g = 0; g < numGroups; ++g) {
        const Group* other = this->group(g);
        // Empty slots are passed over, and so is the group itself, recognised by its address,
        // since it would otherwise match itself.
        if (other && other != &group && group.isEquivalentTo(*other))
            return g;
    }
    return -1;
}
