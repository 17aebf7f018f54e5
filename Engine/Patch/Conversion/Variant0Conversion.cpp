/*
 * Converts an instrument to a fixed layout: each group gets an allowed filter and playback mode,
 * LoFi and distortion inserts, five internal modulator slots and six external ones, and the
 * instrument keeps a master filter and a delay. convertInstrumentVariant0 converts the groups
 * first, then the instrument's own effects, then splits the zones and adds host automation. Within
 * a group the modulators that fit are swapped into their slots, the remaining routed ones are
 * reset, and the slots still open are filled. The two placed arrays carry that state from step to
 * step, so the steps cannot be reordered.
 */
#include "Engine/Patch/Conversion/Variant0Conversion.h"

#include "Engine/Model/Group.h"
#include "Engine/Model/Instrument.h"
#include "Engine/Model/ModelServices.h"
#include "Engine/Patch/Conversion/ConversionRules.h"
#include "Engine/Patch/Conversion/PatchConversion.h"
#include "Engine/Samples/StreamingExtension.h"

#include <cmath>
#include <cstdio>

namespace {

using namespace conversion;

constexpr int kLayoutInternal = 5;

// The modulators of one layout slot are searched among those not placed
// yet, so that a later slot never takes an earlier slot's modulator.
int findInternal(const Group& g, int type, int envelopeKind, const Route& route, const bool* placed)
{
    for (int k = 0; k < kNumInternalModulators; ++k) {
        const InternalModulator& m = g.internalModulators[k];
        // A placed modulator is skipped even when it matches. The two LFO slots and the repeated
        // velocity searches rely on this to end up with different modulators.
        if (placed[k] || m.modulatorType != type)
            continue;
        if (type == kModulatorEnvelope && m.envelope.envelopeType != envelopeKind)
            continue;
        if (routesTo(m, route.target, route.targetModulator))
            return k;
    }
    return -1;
}

int findExternal(const Group& g, int source, int controller, const Route& route, const bool* placed)
{
    for (int k = 0; k < kNumExternalModulators; ++k) {
        const ExternalModulator& m = g.externalModulators[k];
        if (placed[k] || !m.enabled || m.source != source || (controller != -1 && m.ccNumber != controller))
            continue;
        if (routesTo(m, route.target, route.targetModulator))
            return k;
    }
    return -1;
}

// Fills the slots in ascending order and sets placed[slot] for each one found. A slot without a
// match stays unmarked, and whatever sits there remains a candidate for later slots: an LFO at
// index 1 can still move to slot 2 when no DBD envelope was found.
void placeInternalModulators(Group& g, bool* placed, ModelServices& services, ConversionLog* log)
{
    struct Search {
        int type;
        int envelopeKind;
        std::initializer_list<Route> routes;
    };
    // The routes of a slot are in order of preference, and each is tried on all modulators before
    // the next. With an AHDSR envelope to pan at index 0 and one to volume at index 3, slot 0
    // takes the one at 3, because volume is listed first. The swap puts the pan envelope at 3,
    // where it is reset later unless another slot claims it.
    const Search searches[kLayoutInternal] = {
        {kModulatorEnvelope, kEnvelopeAhdsr,
         {{kTargetVolume, -1}, {kTargetPan, -1}, {kTargetPitch, -1}, {kTargetFilterCutoff, -1}, {kTargetFilterQ, -1},
          {kTargetIntensity, 2}, {kTargetIntensity, 3}, {kTargetFrequency, 2}, {kTargetFrequency, 3}}},
        {kModulatorEnvelope, kEnvelopeDbd, {{kTargetPitch, -1}}},
        {kModulatorLfo, 0, {{kTargetVolume, -1}, {kTargetPan, -1}, {kTargetPitch, -1}}},
        {kModulatorLfo, 0, {{kTargetFilterCutoff, -1}, {kTargetFilterQ, -1}}},
        {kModulatorEnvelopeFollower, 0,
         {{kTargetFilterCutoff, -1}, {kTargetFilterQ, -1}, {kTargetVolume, -1}, {kTargetPan, -1}, {kTargetPitch, -1}}},
    };
    for (int slot = 0; slot < kLayoutInternal; ++slot) {
        int found = -1;
        for (const Route& r : searches[slot].routes) {
            found = findInternal(g, searches[slot].type, searches[slot].envelopeKind, r, placed);
            if (found >= 0)
                break;
        }
        if (found < 0)
            continue;
        LfoSettings& lfo = g.internalModulators[found].lfo;
        // Must run before the swap, because lfo refers to the modulator at index found, and after
        // the swap that index holds a different one.
        if ((slot == 2 || slot == 3) && lfo.waveform != kWaveSine && lfo.waveform != kWaveRectangle
            && lfo.waveform != kWaveSawtooth) {
            lfo.waveform = kWaveSine;
            logRule(log, slot == 2 ? "changed volume LFO type to <sine>!" : "changed filter LFO type to <sine>!", true);
        }
        if (found != slot)
            g.swapInternalModulators(found, slot, services);
        // Marks the slot and not found, since the modulator now sits at slot. The swap cannot
        // disturb earlier results: found is an unplaced index, and slot has not been filled
        // before.
        placed[slot] = true;
    }
}

void placeExternalModulators(Group& g, bool* placed, ModelServices& services, ConversionLog* log)
{
    (void)log;
    struct Search {
        int slot;
        int source;
        int controller;
        std::initializer_list<Route> routes;
    };
    // Velocity is searched three times and told apart by target alone. The mod wheel is the only
    // search with a controller number, 1, and its intensity routes name modulators 2 and 3, the
    // LFO slots of the internal layout.
    const Search searches[] = {
        {0, kSourcePitchBend, -1, {{kTargetPitch, -1}}},
        {1, kSourceVelocity, -1, {{kTargetVolume, -1}}},
        {2, kSourceVelocity, -1, {{kTargetFilterCutoff, -1}}},
        {3, kSourceKeyPos, -1, {{kTargetFilterCutoff, -1}}},
        {4, kSourceVelocity, -1, {{kTargetAhdsrAttack, -1}}},
        {kModWheelSlot, kSourceMidiCC, 1,
         {{kTargetVolume, -1}, {kTargetPan, -1}, {kTargetFilterCutoff, -1}, {kTargetFilterQ, -1}, {kTargetIntensity, 2},
          {kTargetIntensity, 3}, {kTargetSendLevelDelay, -1}}},
    };
    for (const Search& s : searches) {
        int found = -1;
        for (const Route& r : s.routes) {
            found = findExternal(g, s.source, s.controller, r, placed);
            if (found >= 0)
                break;
        }
        if (found < 0)
            continue;
        if (found != s.slot)
            g.swapExternalModulators(found, s.slot, services);
        placed[s.slot] = true;
    }
}

// Sets up the modulator for a slot that had no match. It starts bypassed with a single route at
// full intensity, so the slot has its role without acting on the sound yet.
void createInternal(InternalModulator& m, int slot)
{
    static const int kTargets[kLayoutInternal] = {kTargetVolume, kTargetPitch, kTargetVolume, kTargetFilterCutoff,
                                                  kTargetFilterCutoff};
    switch (slot) {
    case 0:
        m.modulatorType = kModulatorEnvelope;
        setVolumeEnvelope(m.envelope);
        break;
    case 1:
        m.modulatorType = kModulatorEnvelope;
        m.envelope.envelopeType = kEnvelopeDbd;
        break;
    case 2:
    case 3:
        m.modulatorType = kModulatorLfo;
        m.lfo.waveform = kWaveSine;
        m.retrigger = false;
        break;
    default:
        m.modulatorType = kModulatorEnvelopeFollower;
        m.follower = EnvelopeFollowerSettings();
        m.retrigger = false;
        break;
    }
    m.routeCount = 1;
    // kTargets is indexed with a run-time slot, and braces do not allow an implicit narrowing from
    // int to int16_t, hence the cast.
    m.routes[0] = {static_cast<int16_t>(kTargets[slot]), -1, 1.0f};
    m.bypass = true;
}

void createExternal(ExternalModulator& m, int slot)
{
    struct Made {
        uint8_t source;
        int16_t target;
        int16_t targetModulator;
        float intensity;
    };
    // Only pitch bend and the mod wheel start with an amount; the others get a route at intensity
    // 0. The attack route names modulator 0, which is the slot of the AHDSR volume envelope. The
    // last case serves any slot above 4, and the caller passes just kModWheelSlot there.
    const Made made = slot == 0   ? Made{kSourcePitchBend, kTargetPitch, -1, 1.0f / 6.0f}
                      : slot == 1 ? Made{kSourceVelocity, kTargetVolume, -1, 0.0f}
                      : slot == 2 ? Made{kSourceVelocity, kTargetFilterCutoff, -1, 0.0f}
                      : slot == 3 ? Made{kSourceKeyPos, kTargetFilterCutoff, -1, 0.0f}
                      : slot == 4 ? Made{kSourceVelocity, kTargetAhdsrAttack, 0, 0.0f}
                                  : Made{kSourceMidiCC, kTargetFilterCutoff, -1, 1.0f};
    m.enabled = true;
    m.source = made.source;
    // Controller 1 is the number placeExternalModulators searches for, so a created mod wheel is
    // found again when the group is converted once more.
    if (slot == kModWheelSlot)
        m.ccNumber = 1;
    m.routeCount = 1;
    m.routes[0] = {made.target, made.targetModulator, made.intensity};
}

} // namespace

// Applies the group rules in a fixed order and returns 1 for a group that exists, whether or not a
// rule fired, and 0 for a missing one.
int convertGroupVariant0(Instrument& in, int groupIndex, ModelServices& services, ConversionLog* log)
{
    Group* group = in.group(groupIndex);
    if (!group)
        return 0;
    Group& g = *group;
    if (log)
        log->groupHeader(groupIndex, g.name.c_str());

    // G1, G2: an allowed filter, a playback mode the product has.
    const int32_t t = g.filter.type;
    // kHp4Pole is not in this list although ensureMasterFilter accepts it, so a group filter of
    // that type becomes a bypassed LP2.
    if (t != kLp2Pole && t != kHp2Pole && t != kLp4Pole && t != kBp4Pole && t != kBr4Pole && t != kLp6Pole) {
        g.filter.type = kLp2Pole;
        g.filter.bypass = 1;
        logRule(log, "wrong or no filter present. Setting it to LP2", true);
    }
    // Streaming is part of this edition's feature set while it is switched
    // on (a stream buffer size): a streamed group, as the importers and the
    // patch loader make it, keeps its mode. Without streaming it plays from
    // memory; its samples were then loaded whole.
    const bool streamingOff = hsxBufferSize() <= 0;
    // Tone machine is replaced in either case, streaming only while the stream buffer size is 0 or
    // less.
    if (g.grain.type == kGrainToneMachine || (g.grain.type == kGrainStreaming && streamingOff)) {
        g.grain.type = kGrainSampler;
        logRule(log, "streaming/tone_machine playback mode not allowed. Setting it to <sampler>", true);
    }

    // G3: LoFi and distortion after the filter; no compressor, shaper or
    // stereo effect.
    auto orderOf = [&g](int kind) { return g.insertOrder(kind); };
    if (g.lofi.executionOrder <= 0) {
        g.lofi.outLevel = 1.0f;
        g.lofi.bits = g.lofi.downSample = g.lofi.noiseLevel = g.lofi.noiseColor = 0.0f;
        g.lofi.bypass = 0;
        // Takes the place after the filter, or place 1 when the filter has none. With the filter
        // at 1 and a compressor at 2, LoFi gets 2 and the compressor moves to 3.
        insertAfter(orderOf, kInsertLofi, kInsertFilter);
        g.lofi.bypass = 1;
        logRule(log, "(group) insert EFX.", true);
    }
    if (g.distortion.executionOrder <= 0) {
        g.distortion.outLevel = 1.0f;
        g.distortion.drive = 0.25f;
        g.distortion.damping = 0.0f;
        g.distortion.type = 0;
        g.distortion.bypass = 0;
        // Needs LoFi in the chain already, because the place is derived from LoFi's order: with
        // LoFi at 2, distortion gets 3. Inserted before LoFi, it would land at place 1, ahead of
        // the filter.
        insertAfter(orderOf, kInsertDistortion, kInsertLofi);
        g.distortion.bypass = 1;
        logRule(log, "(group) insert EFX.", true);
    }
    for (int kind : {kInsertCompressor, kInsertShaper, kInsertStereo}) {
        const int32_t* order = g.insertOrder(kind);
        if (order && *order > 0) {
            g.removeInsertEffect(kind);
            logRule(log, "(group) insert EFX not allowed. Killing it.", true);
        }
    }

    // G4 to G7: the modulator layout; what is not part of it goes.
    bool internalPlaced[kNumInternalModulators] = {};
    bool externalPlaced[kNumExternalModulators] = {};
    // Internal modulators go first, because the mod wheel search that follows refers to modulators
    // 2 and 3 by index.
    placeInternalModulators(g, internalPlaced, services, log);
    placeExternalModulators(g, externalPlaced, services, log);
    char line[96];
    for (int k = 0; k < kNumInternalModulators; ++k) {
        InternalModulator& m = g.internalModulators[k];
        // An unplaced modulator without a used target is passed over here. If it sits in a layout
        // slot, the creation step below takes it over.
        if (internalPlaced[k] || m.modulatorType == kModulatorNone || !hasUsedTarget(m))
            continue;
        // The line is built before setDefaults, while the modulator still has the type to be
        // named.
        std::snprintf(line, sizeof line, "killing unused modulator (type: %s)!", typeName(m.modulatorType));
        logRule(log, line, true);
        m.setDefaults();
    }
    for (int k = 0; k < kNumExternalModulators; ++k) {
        ExternalModulator& m = g.externalModulators[k];
        if (externalPlaced[k] || !m.enabled || m.source == kSourceNone || !hasUsedTarget(m))
            continue;
        std::snprintf(line, sizeof line, "killing unused modulator (source: %s)!", sourceName(m.source));
        logRule(log, line, true);
        m.setDefaults();
        m.bypass = false;
    }

    // G8, G9: create the internal slots that were not found.
    static const char* const kCreatedInternal[kLayoutInternal]
        = {"creating volume envelope", "creating pitch envelope", "creating volume LFO", "creating filter LFO",
           "creating envelope follower"};
    // Has to come after the loops that reset modulators. createInternal does not set
    // internalPlaced, so a modulator created earlier would count as unplaced with a used target
    // and be reset at once.
    for (int slot = 0; slot < kLayoutInternal; ++slot) {
        if (internalPlaced[slot])
            continue;
        createInternal(g.internalModulators[slot], slot);
        logRule(log, kCreatedInternal[slot], true);
    }
    static const char* const kInverted[] = {"inverting pitch envelope intensity", "inverting LFO1 intensity",
                                            "inverting LFO2 intensity", "inverting envelope follower intensity"};
    // Slot 0, the volume envelope, is left out, which is why the text index is slot - 1. Created
    // slots start at 1.0, so this fires only for modulators taken over from the patch, and only
    // their first route is looked at.
    for (int slot = 1; slot < kLayoutInternal; ++slot) {
        float& intensity = g.internalModulators[slot].routes[0].intensity;
        if (intensity < 0.0f) {
            intensity = -intensity;
            logRule(log, kInverted[slot - 1], true);
        }
    }

    // G10 to G12: the external slots.
    const struct {
        int slot;
        const char* line;
    } created[] = {{0, "creating pitch bend"},
                   {1, "creating [velocity -> volume]"},
                   {2, "creating [velocity -> cutoff]"},
                   {3, "creating [key -> cutoff]"},
                   {4, "creating [velocity -> ahdsr attack]"},
                   {kModWheelSlot, "creating [modwheel -> any]"}};
    for (const auto& c : created) {
        if (externalPlaced[c.slot])
            continue;
        createExternal(g.externalModulators[c.slot], c.slot);
        logRule(log, c.line, true);
    }
    ExternalModulator& bend = g.externalModulators[0];
    // Runs after creation, so found and created modulators both end with the layout's delay. The
    // tolerance keeps a value that is already right from being logged as fixed.
    if (std::fabs(bend.delay - kPitchBendDelayMs) >= 1e-6f) {
        bend.delay = kPitchBendDelayMs;
        logRule(log, "fixing pitchbend delay", true);
    }
    ExternalModulator& wheel = g.externalModulators[kModWheelSlot];
    if (std::fabs(wheel.delay - kModWheelDelayMs) >= 1e-6f) {
        wheel.delay = kModWheelDelayMs;
        logRule(log, "fixing modwheel delay", true);
    }
    if (bend.routes[0].intensity < 0.0f) {
        bend.routes[0].intensity = -bend.routes[0].intensity;
        logRule(log, "fixing pitchbend intensity", true);
    }

    return 1;
}

int convertInstrumentVariant0(Instrument& in, int slot, const ConversionContext& context, ConversionLog* log)
{
    ModelServices none;
    // Without services in the context a default-made object is used, so the calls below can take a
    // reference either way.
    ModelServices& services = context.services ? *context.services : none;
    int changed = 0;
    // I1.
    for (int g = 0; g < in.numGroups; ++g)
        changed += convertGroupVariant0(in, g, services, log);

    // I2, I3: no instrument inserts but the inverter and a master EQ.
    for (int kind : {kInsertCompressor, kInsertLofi, kInsertShaper, kInsertStereo, kInsertDistortion}) {
        // A kind without settings returns null and is skipped, as is one whose order of 0 or less
        // says it is not in the chain.
        InsertSettingsHead* head = in.insertSettings(kind);
        if (head && head->executionOrder > 0) {
            in.removeInsertEffect(kind);
            ++changed;
            logRule(log, "(instrument) insert EFX not allowed. Killing it.", false);
        }
    }
    if (ensureMasterFilter(in, log))
        ++changed;

    // I4, I5: the delay send, and no other.
    if (!in.delay.on) {
        in.delay.bypass = 0;
        in.delay.returnLevel = 1.0f;
        in.delay.time = 500.0f;
        in.delay.feedback = 0.4f;
        in.delay.damping = 0.2f;
        in.delay.panning = 0.2f;
        // Makes the 500 set above count as a free-running time by clearing the tempo sync.
        unsync(in.delay.noteValue_time);
        in.delay.on = 1;
        in.delay.bypass = 1;
        ++changed;
        logRule(log, "inserting delay.", false);
    }
    if (in.chorus.on) {
        in.chorus.reset();
        unsync(in.chorus.noteValue_speed);
        ++changed;
        logRule(log, "chorus not allowed: killing it.", false);
    }
    if (killFlangerAndPhaser(in, log))
        ++changed;
    if (in.reverb.on) {
        in.reverb.reset();
        ++changed;
        logRule(log, "reverb not allowed: killing it.", false);
    }

    // I6: one group per zone.
    for (int z = 0; z < in.numZones; ++z)
        in.zones[z]->selected = 1;
    // Comes after the group loop, so groups made by the split are not run through
    // convertGroupVariant0 themselves.
    if (in.splitZonesIntoGroups(context.sampleRate, in.songTempo))
        ++changed;

    // I7: the host parameters.
    if (context.automatableParameters != 0) {
        // The loop index is both the position in kHostParameterTags and the host parameter number,
        // 0 to 14, so the order of the tags decides which parameter drives what. The entries carry
        // -1 for group and modulator. A null result is ignored, and added entries do not count
        // towards changed.
        for (int i = 0; i < 15; ++i)
            addHostAutomation(in.automation, context.createAutomation, kHostParameterTags[i], i, slot, -1, -1);
    }
    return changed;
}
