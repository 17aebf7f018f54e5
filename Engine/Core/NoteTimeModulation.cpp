/*
 * Bends one voice's filter, envelope, LFO and step settings by values fixed for its note.
 * captureNoteValues first copies the records' values into the voice's slab;
 * applyNoteTimeModulation then walks the records in order, and applyRecord works out each new
 * setting with one of the rule functions and pushes it into the voice's filter or modulators. The
 * settings kept here start again from the group's own on every pass, so reapplyNoteTimeModulation
 * can repeat the work without the changes piling up. Records driven by release velocity wait for a
 * pass of their own.
 */
#include "Engine/Core/NoteTimeModulation.h"

#include "Engine/Core/NoteTimeSignalModules.h"
#include "Engine/Core/VoiceModulation.h"
#include "Engine/Core/VoiceModules.h"
#include "Engine/Effects/Filters/DspModule.h"
#include "Engine/Modulation/Envelopes/AhdsrEnvelope.h"
#include "Engine/Modulation/Envelopes/DbdEnvelope.h"
#include "Engine/Modulation/Lfos/Lfo.h"
#include "Engine/Modulation/Envelopes/MultiStageEnvelope.h"
#include "Engine/Modulation/StepModulator.h"
#include "Engine/Model/Group.h"
#include "Engine/Render/Voice.h"
#include "gp/RelaxedAtomic.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace {

// Stages of the multi-stage envelope whose level and time records address.
constexpr int kModulatedStages = 8;
// Relies on the break and the second decay directly following the first decay in the target
// numbering.
constexpr int kTargetDbdBreak = kTargetDbdDecay1 + 1;
constexpr int kTargetDbdDecay2 = kTargetDbdDecay1 + 2;

// The envelope stages that a record may address, from the attack on.
enum AhdsrTarget : int {
    // The names below count up from here, so their order must match the target numbering.
    kAttack = kTargetAhdsrAttack,
    kHold,
    kDecay,
    kSustain,
    kRelease,
};

// At i = 0 the factor is 1. A positive i leaves v = 1 untouched and reduces lower values; a
// negative i leaves v = 0 untouched and reduces higher ones. With v = 0.5, both i = 1 and i = -1
// give 0.5 cubed, 0.125.
float cubeFactor(float v, float i) noexcept
{
    const float m = i >= 0.0f ? 1.0f - (1.0f - v) * i : 1.0f + i * v;
    return m * m * m;
}

// What the records of one note have made of the settings so far: several
// records on one value compose in record order. A modulator's settings are
// read from the group when a record first addresses it: most notes have
// few records, and a refresh runs this for every voice it reaches.
struct NoteSettings {
    const Group& group;
    const GroupRuntimeSet& set;
    bool loaded[kNumInternalModulators] = {};
    // This and the next two arrays hold nothing meaningful for a modulator until load has run for
    // it.
    float intensity[kNumInternalModulators];
    float frequencyPosition[kNumInternalModulators];
    float pulseWidth[kNumInternalModulators];
    std::optional<EnvelopeSettings> envelope[kNumInternalModulators];
    // The step values of a step modulator, copied when a record first needs them.
    float steps[kNumInternalModulators][kMaxSteps];
    bool stepsCopied[kNumInternalModulators] = {};
    float cutoff;
    float resonance;
    SignalModuleSettings modules;

    NoteSettings(const Group& noteGroup, const GroupRuntimeSet& noteSet) noexcept
        : group(noteGroup), set(noteSet), cutoff(noteGroup.filter.cutoff), resonance(noteGroup.filter.resonance)
    {
    }

    void load(int k) noexcept
    {
        // Loading again would throw away what earlier records made of these settings.
        if (loaded[k])
            return;
        loaded[k] = true;
        const InternalModulator& m = group.internalModulators[k];
        intensity[k] = set.routes[k].routes[0].intensity;
        // A rebuild of the group may be storing it meanwhile.
        frequencyPosition[k] = relaxedLoad(m.normalisedRate);
        pulseWidth[k] = m.pulseWidth;
        envelope[k] = m.envelope;
    }
};

// Sources that applyRecord accepts for signal modules, frequency, pulse width and the intensity of
// modulators that are not unipolar.
bool fromNote(uint8_t source) noexcept
{
    return source == kSourceKeyPos || source == kSourceVelocity || source == kSourceReleaseVelocity ||
           source == kSourceRlsTrigCounter;
}

void modulateEnvelope(AhdsrEnvelope& envelope, EnvelopeSettings& s, int target, float v, float i) noexcept
{
    // An intensity beyond 1 can turn the factor negative (v = 0, i = 2 gives -1), and a time must
    // not go below zero. The result is stored back so that the next record builds on it.
    const auto floored = [&](float b) { return std::max(cubeRule(b, v, i), 0.0f); };
    switch (target) {
    case kAttack: envelope.setAttackTime(s.attack = floored(s.attack)); break;
    case kHold: envelope.setHoldTime(s.hold = floored(s.hold)); break;
    case kDecay: envelope.setDecayTime(s.decay = floored(s.decay)); break;
    case kSustain:
        // The unclamped product is kept for later records; the envelope alone receives the value
        // limited to 0..1.
        s.sustain = cubeRule(s.sustain, v, i);
        envelope.setSustainLevel(std::clamp(s.sustain, 0.0f, 1.0f));
        break;
    case kRelease: envelope.setReleaseTime(s.release = floored(s.release)); break;
    default: break;
    }
}

// The DBD envelope's decays and break (the break and the amount count three
// octaves per unit).
void modulateDbd(DbdEnvelope& envelope, EnvelopeSettings& s, int target, float v, float i) noexcept
{
    switch (target) {
    case kTargetDbdDecay1: envelope.setDecay1Time(s.decay1 = std::max(cubeRule(s.decay1, v, i), 0.0f)); break;
    case kTargetDbdBreak:
        s.breakLevel = productRule(s.breakLevel, v, i);
        envelope.setBreakLevel(kDbdOctavesPerUnit * s.breakLevel, true);
        break;
    case kTargetDbdDecay2: envelope.setDecay2Time(s.decay2 = std::max(cubeRule(s.decay2, v, i), 0.0f)); break;
    default: break;
    }
}

// A level or time of one of the multi-stage envelope's first eight stages;
// the stage is rebuilt from its modulated settings.
void modulateStages(MultiStageEnvelope& envelope, EnvelopeSettings& s, int target, float v, float i) noexcept
{
    int k = 0;
    if (target >= kTargetKx9Level1 && target < kTargetKx9Level1 + kModulatedStages) {
        k = target - kTargetKx9Level1;
        s.levels[k] = std::clamp(cubeRule(s.levels[k], v, i), 0.0f, 1.0f);
    } else if (target >= kTargetKx9Time1 && target < kTargetKx9Time1 + kModulatedStages) {
        k = target - kTargetKx9Time1;
        s.times[k] = std::max(cubeRule(s.times[k], v, i), 0.0f);
    } else {
        return;
    }
    // Time, level and slope go in together, so the two that this record left alone are passed
    // again as they stand.
    envelope.setStage(k, s.times[k], s.levels[k], s.slopes[k]);
}

void modulateStep(StepModulator& step, const ModulatorRoutes& routes, float (&values)[kMaxSteps], int target,
                  float v, float i) noexcept
{
    const int k = target - kTargetArpStep1;
    // Targets that are no step of this modulator end up here too and are ignored.
    if (k < 0 || k >= kMaxSteps)
        return;
    values[k] = productRule(values[k], v, i);
    // When pitch is the single active route, the step's ratio has to follow its value.
    if (routes.activeRouteCount() == 1 && routes.routes[0].target == kTargetPitch)
        step.setStepValueAndRatio(k, values[k]);
    else
        step.setStepValue(k, values[k]);
}

void applyRecord(Voice& voice, const Group& group, const GroupRuntimeSet& set, const NoteTimeModulation& record,
                 float v, NoteSettings& s) noexcept
{
    const float i = record.intensity;
    const int target = record.target;
    if (target == kTargetFilterCutoff || target == kTargetFilterQ) {
        // Filter records end here when the voice has no filter or its filter is an equaliser.
        if (!voice.filter || voice.filter->mIsEqualiser)
            return;
        if (target == kTargetFilterCutoff)
            s.cutoff = spanRule(s.cutoff, v, i);
        else
            s.resonance = spanRule(s.resonance, v, i);
        // Both values are passed each time, so a cutoff record keeps the resonance that an earlier
        // record set.
        voice.filter->updateCoefficients(s.cutoff, s.resonance);
        return;
    }
    if (fromNote(record.source) &&
        applySignalModuleRecord(voice, group, record, v, s.cutoff, s.resonance, s.modules))
        return;
    const int k = record.targetModulator;
    if (k >= kNumInternalModulators)
        return;
    Modulator* modulator = voiceModulatorOfHolder(voice, k);
    if (!modulator)
        return;
    const InternalModulator& settings = group.internalModulators[k];
    const ModulatorRoutes& routes = set.routes[k];
    // Must come before the switch: the cases read intensities and positions that are otherwise
    // unset, and dereference the optional envelope.
    s.load(k);
    switch (target) {
    case kTargetIntensity:
    case kTargetIntensityUpper:
        if (modulator->polarity() != ModulatorPolarity::Unipolar && !fromNote(record.source))
            return;
        s.intensity[k] = target == kTargetIntensity ? productRule(s.intensity[k], v, i) : scaleRule(s.intensity[k], v, i);
        // The new intensity reaches the modulator only with exactly one active route; a DBD
        // envelope takes it in octaves.
        if (routes.activeRouteCount() == 1)
            modulator->setAmount(modulator->kind() == ModulatorKind::DbdEnvelope ? kDbdOctavesPerUnit * s.intensity[k]
                                                                                  : s.intensity[k],
                                 true);
        return;
    case kTargetFrequency:
        if (!modulator->hasFrequency() || !fromNote(record.source))
            return;
        s.frequencyPosition[k] = spanRule(s.frequencyPosition[k], v, i);
        static_cast<PeriodicModulator*>(modulator)->setNormalizedFrequency(s.frequencyPosition[k]);
        // An exponential map: position 0 gives about 0.008, 0.5 about 1.7 and 1 about 356.
        static_cast<PeriodicModulator*>(modulator)->setFrequency(
            0.125f * std::exp(10.695f * s.frequencyPosition[k] - 2.74f));
        return;
    case kTargetPulseWidth:
        if (!modulator->hasPulseWidth() || !fromNote(record.source))
            return;
        s.pulseWidth[k] = spanRule(s.pulseWidth[k], v, i);
        static_cast<Lfo*>(modulator)->setPulseWidth(s.pulseWidth[k]);
        return;
    default:
        // The kind decides which cast is valid, so each case must match the modulator's real
        // class.
        switch (modulator->kind()) {
        case ModulatorKind::AhdsrEnvelope:
            modulateEnvelope(static_cast<AhdsrEnvelope&>(*modulator), *s.envelope[k], target, v, i);
            break;
        case ModulatorKind::DbdEnvelope:
            modulateDbd(static_cast<DbdEnvelope&>(*modulator), *s.envelope[k], target, v, i);
            break;
        case ModulatorKind::MultiStageEnvelope:
            modulateStages(static_cast<MultiStageEnvelope&>(*modulator), *s.envelope[k], target, v, i);
            break;
        case ModulatorKind::StepModulator:
            // Copied once per pass, so that a second record on the same modulator continues from
            // the steps already changed.
            if (!s.stepsCopied[k]) {
                std::copy(std::begin(settings.step.steps), std::end(settings.step.steps), s.steps[k]);
                s.stepsCopied[k] = true;
            }
            modulateStep(static_cast<StepModulator&>(*modulator), routes, s.steps[k], target, v, i);
            break;
        default:
            break;
        }
        return;
    }
}

} // namespace

// A positive i moves b towards 1, a negative one towards 0. From b = 0.2, v = 0.5 with i = 1 gives
// 0.2 + 0.5 * 0.8 = 0.6, while v = 0.25 with i = -1 gives 0.2 - 0.75 * 0.2 = 0.05.
float spanRule(float b, float v, float i) noexcept
{
    return i >= 0.0f ? b + v * (1.0f - b) * i : b + (1.0f - v) * b * i;
}

// For b = 2, v = 0.5 and i = 0.5 the factor is 0.75 cubed, about 0.42, which gives about 0.84.
float cubeRule(float b, float v, float i) noexcept
{
    return b * cubeFactor(v, i);
}

float productRule(float b, float v, float i) noexcept
{
    const float r = i >= 0.0f ? b * v * i : b * (1.0f - v) * -i;
    return std::clamp(r, -1.0f, 1.0f);
}

// The same factor as the cube rule but not cubed: b = 0.8, v = 0 and i = 0.5 give 0.4.
float scaleRule(float b, float v, float i) noexcept
{
    const float m = i >= 0.0f ? 1.0f - (1.0f - v) * i : 1.0f + i * v;
    return std::clamp(b * m, -1.0f, 1.0f);
}

void applyNoteTimeModulation(Voice& voice, const Group& group, bool atRelease) noexcept
{
    if (!voice.moduleSlab)
        return;
    const GroupRuntimeSet& runtime = voiceRuntime(voice, group);
    const auto applies = [&runtime, atRelease](int k) {
        const uint8_t source = runtime.noteTimeModulation[k].source;
        // The two passes share no record: release velocity belongs to the release pass, every
        // other source to the start.
        return source != kSourceNone && (source == kSourceReleaseVelocity) == atRelease;
    };
    int first = 0;
    while (first < kNumExternalModulators && !applies(first))
        ++first;
    // Most groups have no record to apply: their notes skip setting up the record state.
    if (first == kNumExternalModulators)
        return;
    NoteSettings settings(group, runtime);
    for (int k = first; k < kNumExternalModulators; ++k) {
        // Uses the value captured in the slab, not the record's current one, which may have
        // changed since the note was captured.
        if (applies(k))
            applyRecord(voice, group, runtime, runtime.noteTimeModulation[k], voice.moduleSlab->noteValue[k], settings);
    }
}

void captureNoteValues(Voice& voice, const Group& group, bool atRelease) noexcept
{
    if (!voice.moduleSlab)
        return;
    VoiceModuleSlab& slab = *voice.moduleSlab;
    const GroupRuntimeSet& runtime = voiceRuntime(voice, group);
    for (int k = 0; k < kNumExternalModulators; ++k) {
        const NoteTimeModulation& record = runtime.noteTimeModulation[k];
        // At release the other records keep the values taken at the start of the note.
        if (!atRelease || record.source == kSourceReleaseVelocity)
            slab.noteValue[k] = record.value;
    }
    // Tells reapplyNoteTimeModulation whether the release pass is due as well.
    slab.released = atRelease;
}

void reapplyNoteTimeModulation(Voice& voice, const Group& group) noexcept
{
    if (!voice.moduleSlab)
        return;
    // Start records go first and release records second, the order in which a note meets them.
    applyNoteTimeModulation(voice, group, false);
    if (voice.moduleSlab->released)
        applyNoteTimeModulation(voice, group, true);
}
