/*
 * Turns the modulators' numeric ids into names, turns target names back into ids, and holds the
 * rules the modulator records share: defaults, comparison, use tests and the transfer table. Both
 * record kinds build on the same route block, so their use and likeness tests check their own type
 * or source first and then ask the routes. Likeness concerns structure, not values: intensities,
 * times and levels may differ between alike modulators. Nothing here locks or allocates; the
 * methods work only on the records they are called on or given.
 */
#include "Engine/Model/ModulationSettings.h"
#include "Engine/Model/PatchValue.h"

#include <algorithm>
#include <cstring>

namespace {

// The position in this table is the target id, so a name added or dropped in the middle renames
// every later target. The null entries keep unused ids in step: without the one at 38, "playPos"
// would no longer sit at 39.
const char* const kTargetNames[kTargetLast + 1] = {
    nullptr,
    "volume", "pan", "pitch", "filterCutoff", "filterQ",
    "formantShift", "grainSize", "grainSpeed", "loopStart", "loopLength",
    "intensity", "intensity_upper", "frequency", "pulseWidth",
    "eqFreq1", "eqBandWidth1", "eqGain1", "eqFreq2", "eqBandWidth2", "eqGain2",
    "eqFreq3", "eqBandWidth3", "eqGain3",
    "vfShift", "vfType", "vfBypass",
    "sendLevelDelay", "sendLevelChorus", "sendLevelReverb", "sendLevelFlanger", "sendLevelPhaser",
    "distortionIntensity", "stereoSpreadIntensity", "shaper", "bitdepth", "downsample", "noiselevel",
    nullptr,
    "playPos", "playDirection",
    nullptr,
    "ahdsr_attack", "ahdsr_hold", "ahdsr_decay", "ahdsr_sustain", "ahdsr_release",
    "dbd_decay1", "dbd_break", "dbd_decay2",
    "kx9_level1", "kx9_level2", "kx9_level3", "kx9_level4",
    "kx9_level5", "kx9_level6", "kx9_level7", "kx9_level8",
    "kx9_time1", "kx9_time2", "kx9_time3", "kx9_time4",
    "kx9_time5", "kx9_time6", "kx9_time7", "kx9_time8",
    "arp32step_v1", "arp32step_v2", "arp32step_v3", "arp32step_v4",
    "arp32step_v5", "arp32step_v6", "arp32step_v7", "arp32step_v8",
    "arp32step_v9", "arp32step_v10", "arp32step_v11", "arp32step_v12",
    "arp32step_v13", "arp32step_v14", "arp32step_v15", "arp32step_v16",
    "arp32step_v17", "arp32step_v18", "arp32step_v19", "arp32step_v20",
    "arp32step_v21", "arp32step_v22", "arp32step_v23", "arp32step_v24",
    "arp32step_v25", "arp32step_v26", "arp32step_v27", "arp32step_v28",
    "arp32step_v29", "arp32step_v30", "arp32step_v31", "arp32step_v32",
};

const float kDefaultSteps[8] = {0.25f, -0.5f, 0.5f, 0.0f, 0.8f, -0.8f, -0.25f, 0.5f};

// The intensity is left out, and targetModIdx counts only where the target uses it: two volume
// routes with indices 2 and 5 are alike, two frequency routes with those indices are not.
bool routeAlike(const ModulationRoute& a, const ModulationRoute& b)
{
    if (a.target != b.target)
        return false;
    return !targetAddressesModulator(a.target) || a.targetModIdx == b.targetModIdx;
}

} // namespace

const char* modulationTargetName(int target)
{
    return target >= 0 && target <= kTargetLast ? kTargetNames[target] : nullptr;
}

bool modulationTargetFromName(const char* name, int& id)
{
    if (!name)
        return false;
    // An alias that is not in the table, so it reads as id 11 but that id is always named
    // "intensity" on the way back.
    if (std::strcmp(name, "intensity_nc") == 0) {
        id = kTargetIntensity;
        return true;
    }
    for (int i = 1; i <= kTargetLast; ++i) {
        // Unused ids have a null name, which strcmp must not be given.
        if (kTargetNames[i] && std::strcmp(kTargetNames[i], name) == 0) {
            id = i;
            return true;
        }
    }
    return false;
}

bool targetAddressesModulator(int target)
{
    return (target >= kTargetIntensity && target <= kTargetPulseWidth)
        || (target >= kTargetAhdsrAttack && target <= kTargetLast);
}

int sendIndexOfTarget(int target)
{
    // The ids and the send order differ, so subtracting 27 would not do: reverb is id 29 but index
    // 4, flanger is id 30 but index 2.
    switch (target) {
    case kTargetSendLevelDelay:
        return 0;
    case kTargetSendLevelChorus:
        return 1;
    case kTargetSendLevelFlanger:
        return 2;
    case kTargetSendLevelPhaser:
        return 3;
    case kTargetSendLevelReverb:
        return 4;
    default:
        return -1;
    }
}

const char* internalModulatorTypeName(int type)
{
    switch (type) {
    case kModulatorLfo:
        return "lfo";
    case kModulatorEnvelope:
        return "envelope";
    case kModulatorStep:
        return "step-mod";
    case kModulatorEnvelopeFollower:
        return "envelope follower";
    case kModulatorGlide:
        return "glide";
    case kModulatorXSync:
        return "sync to other";
    case kModulatorNone:
        return "";
    default:
        return "<unknown>";
    }
}

const char* lfoWaveformName(int waveform)
{
    static const char* const names[] = {"sine", "rectangle", "triangle", "sawtooth", "random", "multi"};
    return waveform >= 0 && waveform <= kWaveMulti ? names[waveform] : nullptr;
}

const char* envelopeTypeName(int type)
{
    static const char* const names[] = {"ahdsr", "kx9", "dbd"};
    return type >= 0 && type <= kEnvelopeDbd ? names[type] : nullptr;
}

const char* externalSourceName(int source)
{
    static const char* const names[] = {
        "pitchbend", "poly. aftertouch", "mono aftertouch", "midi controller",
        "key position", "velocity", "rls. velocity", "release trigger counter"};
    // Sources count from 1 because 0 means none, hence the shift by one: velocity, 6, reads
    // names[5].
    return source >= kSourcePitchBend && source <= kSourceRlsTrigCounter ? names[source - 1] : "<unknown>";
}

const char* externalSourcePatchName(int source)
{
    static const char* const names[] = {
        "pitchBend", "polyAfterTouch", "monoAfterTouch", "midiCC",
        "keyPos", "velocity", "releaseVelocity", "rlsTrigCounter"};
    return source >= kSourcePitchBend && source <= kSourceRlsTrigCounter ? names[source - 1] : nullptr;
}

int ModulatorRoutes::activeRouteCount() const
{
    // Every loop over the routes takes its bound from here, which keeps it inside the array: a
    // stored count of 40 gives 16, and -3 gives 0.
    return std::clamp<int32_t>(routeCount, 0, kMaxModulationRoutes);
}

bool ModulatorRoutes::hasTarget() const
{
    const int n = activeRouteCount();
    for (int i = 0; i < n; ++i) {
        // Only routes within the count are looked at; a target left in a slot beyond it does not
        // make the modulator count as in use.
        if (routes[i].target != kTargetNone)
            return true;
    }
    return false;
}

bool ModulatorRoutes::routesAlike(const ModulatorRoutes& other) const
{
    // The stored counts are compared before clamping, so 16 and 20 differ although both walk 16
    // routes.
    if (routeCount != other.routeCount)
        return false;
    const int n = activeRouteCount();
    for (int i = 0; i < n; ++i) {
        if (!routeAlike(routes[i], other.routes[i]))
            return false;
    }
    return true;
}

void ModulatorRoutes::resetRoutes()
{
    for (ModulationRoute& route : routes)
        route = ModulationRoute();
    // One route stays in use but has no target, so hasTarget answers false after a reset.
    routeCount = 1;
    bypass = false;
}

EnvelopeSettings::EnvelopeSettings()
{
    // Three stages, matching the default releaseEnd of 2; the stages after them stay at zero.
    const float levels0[3] = {1.0f, 0.3f, 0.0f};
    const float times0[3] = {250.0f, 800.0f, 1250.0f};
    const float slopes0[3] = {0.125f, 0.9f, 0.7f};
    for (int i = 0; i < 3; ++i) {
        levels[i] = levels0[i];
        times[i] = times0[i];
        slopes[i] = slopes0[i];
    }
    gridNoteValue.round = false;
}

StepSettings::StepSettings()
{
    // The eight-value pattern repeats over all 32 steps, not just the 16 in use by default, so
    // step index 10 gets entry 2, 0.5, and raising numSteps reveals filled steps.
    for (int i = 0; i < kMaxSteps; ++i)
        steps[i] = kDefaultSteps[i % 8];
}

void InternalModulator::setDefaults()
{
    // The assignment below replaces the whole record, routes included, so whatever must survive is
    // saved first. Besides the two versions that is modIdx, the modulator an XSync follows.
    const uint16_t version = elementVersion;
    const uint16_t stepVersion = step.elementVersion;
    const int32_t followed = modIdx;
    *this = InternalModulator();
    elementVersion = version;
    step.elementVersion = stepVersion;
    modIdx = followed;
}

bool InternalModulator::inUse() const
{
    return modulatorType != kModulatorNone && hasTarget();
}

bool InternalModulator::isAlike(const InternalModulator& other) const
{
    if (modulatorType != other.modulatorType)
        return false;
    switch (modulatorType) {
    case kModulatorLfo:
        if (lfo.waveform != other.lfo.waveform)
            return false;
        break;
    case kModulatorEnvelope:
        if (envelope.envelopeType != other.envelope.envelopeType)
            return false;
        break;
    case kModulatorStep:
    case kModulatorEnvelopeFollower:
    case kModulatorGlide:
    case kModulatorXSync:
        break;
    // Type none and unknown types are never alike, so two empty modulators do not match, nor does
    // an empty one match itself.
    default:
        return false;
    }
    return routesAlike(other);
}

bool InternalModulator::usesTempoSync() const
{
    // A sync flag left on a modulator without a type or target does not count.
    if (!inUse())
        return false;
    // Tested before the type, so a synced frequency is enough for any kind of modulator; the
    // envelope and glide times are asked only after it.
    if (frequencyNoteValue.sync)
        return true;
    if (modulatorType == kModulatorEnvelope) {
        switch (envelope.envelopeType) {
        case kEnvelopeAhdsr:
            return envelope.attackNoteValue.sync || envelope.holdNoteValue.sync
                || envelope.decayNoteValue.sync || envelope.releaseNoteValue.sync;
        case kEnvelopeKx9:
            return envelope.gridNoteValue.sync;
        case kEnvelopeDbd:
            return envelope.decay1NoteValue.sync || envelope.decay2NoteValue.sync;
        default:
            return false;
        }
    }
    if (modulatorType == kModulatorGlide)
        return glide.coefNoteValue.sync;
    return false;
}

void ExternalModulator::setDefaults()
{
    // Fields are reset one by one because assigning a fresh record would also wipe modTable, its
    // points and elementVersion.
    resetRoutes();
    useModTable = false;
    modTableValid = false;
    spareFlag = false;
    enabled = false;
    source = kSourceNone;
    ccNumber = 0;
    delay = 0.0f;
}

bool ExternalModulator::inUse() const
{
    return source != kSourceNone && hasTarget();
}

bool ExternalModulator::isAlike(const ExternalModulator& other) const
{
    if (enabled != other.enabled || source != other.source)
        return false;
    // The controller number matters only for the MIDI controller source; for others a differing
    // leftover number is ignored.
    if (source == kSourceMidiCC && ccNumber != other.ccNumber)
        return false;
    return routesAlike(other);
}

void ExternalModulator::resetModTable(bool bipolar)
{
    // The steps are 1/64 or 1/128, so the last entry stops just short of 1: bipolar runs from -1
    // through 0 at entry 64 to 0.984375, unipolar from 0 to 0.9921875.
    for (int i = 0; i < kModTableSize; ++i)
        modTable[i] = bipolar ? -1.0f + i / 64.0f : i / 128.0f;
    for (uint32_t& word : modTablePoints)
        word = 0;
    setPoint(0, true);
    setPoint(kModTableSize - 1, true);
}

bool ExternalModulator::isPoint(int entry) const
{
    if (entry < 0 || entry >= kModTableSize)
        return false;
    // 32 entries share a word: entry 37 is bit 5 of word 1.
    return (modTablePoints[entry / 32] >> (entry % 32)) & 1u;
}

void ExternalModulator::setPoint(int entry, bool on)
{
    if (entry < 0 || entry >= kModTableSize)
        return;
    const uint32_t bit = 1u << (entry % 32);
    if (on)
        modTablePoints[entry / 32] |= bit;
    else
        modTablePoints[entry / 32] &= ~bit;
}

bool ExternalModulator::isBipolarSource(int source)
{
    return source == kSourcePitchBend || source == kSourceKeyPos;
}

void ExternalModulator::upgradeInvertedTable()
{
    // Neither the version nor the intensity is changed below, so a second call on the same record
    // would turn the table back; run it once per loaded element.
    if (elementVersion >= kPatchVersion060 || !enabled)
        return;
    if (source != kSourceVelocity && source != kSourceReleaseVelocity && source != kSourceRlsTrigCounter)
        return;
    // The first route alone decides, though the table serves all routes of the modulator.
    const ModulationRoute& first = routes[0];
    // Written as a negation so that a NaN intensity also leaves the table alone.
    if (!(first.intensity < 0.0f))
        return;
    if (first.target == kTargetPan || first.target == kTargetLoopStart || first.target == kTargetLoopLength
        || first.target == kTargetPlayPos)
        return;
    // A table not in use may hold anything, as setDefaults does not clear it, so the inversion
    // starts from the plain ramp. That ramp is unipolar because the sources let through above are
    // not bipolar ones.
    if (!useModTable)
        resetModTable(false);
    modTableValid = true;
    useModTable = true;
    // Mirrors each entry within 0..1: on the fresh ramp entry 0 becomes 1 and entry 127 becomes
    // 0.0078125.
    for (float& entry : modTable)
        entry = 1.0f - entry;
}
