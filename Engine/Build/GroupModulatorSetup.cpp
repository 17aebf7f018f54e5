/*
 * Turns the stored settings of a group's internal modulators into configured Modulator objects.
 * chooseModulatorKind maps the settings to the kind of object they need, and
 * setupInternalModulator then writes the settings into an object of that kind. There the options
 * go in first, next the setup function for the object's kind, and the buffer mode last.
 * Note-synced times and rates are worked out from the group's song tempo, so they hold only for
 * the tempo read during that call. LFOs and step modulators also write their normalised rate back
 * into the settings, where note starts read it.
 */
#include "Engine/Build/GroupModulatorSetup.h"

#include "Engine/Model/Group.h"
#include "Engine/Modulation/Envelopes/AhdsrEnvelope.h"
#include "Engine/Modulation/Envelopes/DbdEnvelope.h"
#include "Engine/Modulation/Envelopes/EnvelopeFollower.h"
#include "Engine/Modulation/GlideModulator.h"
#include "Engine/Modulation/Lfos/Lfo.h"
#include "Engine/Modulation/Lfos/MultiLfo.h"
#include "Engine/Modulation/Envelopes/MultiStageEnvelope.h"
#include "Engine/Modulation/StepModulator.h"
#include "gp/RelaxedAtomic.h"

#include <algorithm>
#include <atomic>
#include <cmath>

// Automation stores the modulators' float settings on the audio thread
// while a rebuild reads them here: each is read with a relaxed load.

namespace {

// ModulatorChoice takes the kind as a plain int, with 0 written where no kind fits, so the enum
// value is converted explicitly here.
constexpr int kind(ModulatorKind k) noexcept
{
    return static_cast<int>(k);
}

// Targets read once per 32 frames when a modulator's single route drives them.
bool isSlowTarget(int target) noexcept
{
    // The default branch tests ranges, so the order of the target constants matters. A target
    // inserted between two of these bounds, or anywhere from kTargetAhdsrAttack up, becomes slow
    // without being named here.
    switch (target) {
    case kTargetFilterCutoff:
    case kTargetFilterQ:
    case kTargetLoopStart:
    case kTargetLoopLength:
    case kTargetIntensity:
    case kTargetIntensityUpper:
    case kTargetFrequency:
    case kTargetPulseWidth:
        return true;
    default:
        // The equaliser and vowel-filter targets, the insert targets, and the
        // stage, time and step values of other modulators.
        return (target >= kTargetEqFreq1 && target <= kTargetVfBypass) ||
               (target >= kTargetDistortionIntensity && target <= kTargetNoiselevel) ||
               target >= kTargetAhdsrAttack;
    }
}

// The settings every kind shares: bypass, whether it serves several routes,
// and whether its one route drives another modulator's upper intensity
// (then its output is turned upside down). Set before any amount.
void applyOptions(Modulator& modulator, const InternalModulator& settings) noexcept
{
    // The count decides two options that exclude each other: two or more routes give MultiRoute,
    // exactly one may give Inverted, and none gives neither. Bypass combines with either of them.
    const int routes = settings.activeRouteCount();
    ModulatorOption options = settings.bypass ? ModulatorOption::Bypass : ModulatorOption::None;
    if (routes > 1)
        options = options | ModulatorOption::MultiRoute;
    if (routes == 1 && settings.routes[0].target == kTargetIntensityUpper)
        options = options | ModulatorOption::Inverted;
    modulator.setOptions(options);
}

// The single route's depth, when there is exactly one route.
void applySingleRouteAmount(Modulator& modulator, const InternalModulator& settings, float scale = 1.0f) noexcept
{
    // With no route or several, the modulator's amount is left as it was. The depth is read from
    // routes[0], so a lone active route is expected in the first slot.
    if (settings.activeRouteCount() == 1)
        modulator.setAmount(relaxedLoad(settings.routes[0].intensity) * scale, false);
}

// The rate in Hz from the stored frequency, the note value and the tempo, with kMinSyncedRateHz
// and kMaxSyncedRateHz passed as its limits. LFOs and step modulators share it, so both follow the
// tempo alike.
float syncedRate(const InternalModulator& s, float tempo) noexcept
{
    return s.frequencyNoteValue.rateFactor(relaxedLoad(s.frequency), tempo, kMinSyncedRateHz, kMaxSyncedRateHz);
}

// The settings are not const because the normalised rate is stored back into them. It comes from
// the synced rate, not from the stored frequency, so it changes with the tempo too.
void setupLfo(Lfo& lfo, InternalModulator& s, float tempo) noexcept
{
    const float hz = syncedRate(s, tempo);
    lfo.setFrequency(hz);
    // Note starts read it while a rebuild stores it.
    const float normalised = normalisedFrequency(hz);
    std::atomic_ref<float>(s.normalisedRate).store(normalised, std::memory_order_relaxed);
    lfo.setNormalizedFrequency(normalised);
    lfo.setDelay(s.lfo.delayNoteValue.timeFactor(relaxedLoad(s.lfo.delay), tempo, 0.0f, kMaxLfoDelayMs));
    // LFOs have always taken the first route's depth, whatever the route
    // count; a modulator of several routes sets each route's as it renders.
    lfo.setAmount(s.activeRouteCount() > 0 ? relaxedLoad(s.routes[0].intensity) : 1.0f, true);
    lfo.setPulseWidth(relaxedLoad(s.pulseWidth));
    // Only a MultiLfo has the five waveform levels, so the kind is checked before the cast.
    // Casting another LFO to it would be undefined behaviour.
    if (lfo.kind() == ModulatorKind::MultiLfo)
        static_cast<MultiLfo&>(lfo).setLevels(relaxedLoad(s.lfo.levelSine), relaxedLoad(s.lfo.levelRectangle),
                                              relaxedLoad(s.lfo.levelTriangle), relaxedLoad(s.lfo.levelSawtooth),
                                              relaxedLoad(s.lfo.levelRandom));
}

void setupStep(StepModulator& step, InternalModulator& s, float tempo) noexcept
{
    // Bounds both step loops below to 0 up to kMaxSteps; a count of zero or less writes no step
    // values.
    const int count = std::clamp(s.step.numSteps, 0, kMaxSteps);
    step.setStepCount(s.step.numSteps);
    step.setSingleTrigger(s.step.singleTrigger);
    const float hz = syncedRate(s, tempo);
    step.setFrequency(hz);
    const float normalised = normalisedFrequency(hz);
    std::atomic_ref<float>(s.normalisedRate).store(normalised, std::memory_order_relaxed);
    step.setNormalizedFrequency(normalised);
    const int routes = s.activeRouteCount();
    // A single pitch route on a retriggered modulator gets a pitch amount and has each step stored
    // with its ratio. The amount goes in before the steps. Without retrigger, or with more routes,
    // the plain amount and step values further down are used instead.
    if (routes == 1 && s.routes[0].target == kTargetPitch && s.retrigger) {
        step.setPitchAmount(relaxedLoad(s.routes[0].intensity));
        for (int i = 0; i < count; ++i)
            step.setStepValueAndRatio(i, s.step.steps[i]);
        return;
    }
    if (routes == 1)
        step.setAmount(relaxedLoad(s.routes[0].intensity), false);
    for (int i = 0; i < count; ++i)
        step.setStepValue(i, s.step.steps[i]);
}

void setupAhdsr(AhdsrEnvelope& envelope, const InternalModulator& s, float tempo) noexcept
{
    const EnvelopeSettings& e = s.envelope;
    // The amount of a single route; the envelope of several routes plays
    // each at its route's depth, and with none it runs at full depth.
    envelope.setAmount(s.activeRouteCount() > 0 ? relaxedLoad(s.routes[0].intensity) : 1.0f, true);
    envelope.setSustainLevel(relaxedLoad(e.sustain));
    envelope.setAttackCurve(relaxedLoad(e.atkCurving));
    // Each stage has its own note value, so one can follow the tempo while another does not.
    // Attack and hold share one upper limit, decay and release another.
    envelope.setAttackTime(e.attackNoteValue.timeFactor(relaxedLoad(e.attack), tempo, 0.0f, kMaxAttackHoldMs));
    envelope.setHoldTime(e.holdNoteValue.timeFactor(relaxedLoad(e.hold), tempo, 0.0f, kMaxAttackHoldMs));
    envelope.setDecayTime(e.decayNoteValue.timeFactor(relaxedLoad(e.decay), tempo, 0.0f, kMaxDecayReleaseMs));
    envelope.setReleaseTime(e.releaseNoteValue.timeFactor(relaxedLoad(e.release), tempo, 0.0f, kMaxDecayReleaseMs));
}

void setupMultiStage(MultiStageEnvelope& envelope, const InternalModulator& s, float tempo) noexcept
{
    const EnvelopeSettings& e = s.envelope;
    applySingleRouteAmount(envelope, s);
    // releaseEnd is the index of the last stage, not a count, so the loop includes it: a value of
    // 3 writes stages 0 to 3. The limit keeps the index below kMaxEnvelopeStages, and a negative
    // value writes none.
    const int last = std::min(e.releaseEnd, kMaxEnvelopeStages - 1);
    // All stage times share the one grid note value, unlike the AHDSR envelope with a note value
    // for each stage.
    for (int i = 0; i <= last; ++i)
        envelope.setStage(i, e.gridNoteValue.timeFactor(e.times[i], tempo, 0.0f, kMaxStageTimeMs), e.levels[i],
                          e.slopes[i]);
    envelope.setLoop(e.loopStart, e.loopEnd, e.releaseEnd);
}

void setupDbd(DbdEnvelope& envelope, const InternalModulator& s, float tempo) noexcept
{
    const EnvelopeSettings& e = s.envelope;
    // Depth and break level are scaled by the same factor, so they stay in one unit; changing one
    // alone would shift the break point against the depth. The break level is set whatever the
    // route count, the depth only for a single route.
    applySingleRouteAmount(envelope, s, kDbdOctavesPerUnit);
    envelope.setBreakLevel(relaxedLoad(e.breakLevel) * kDbdOctavesPerUnit, false);
    envelope.setDecay1Time(e.decay1NoteValue.timeFactor(relaxedLoad(e.decay1), tempo, 0.0f, kMaxDecayReleaseMs));
    envelope.setDecay2Time(e.decay2NoteValue.timeFactor(relaxedLoad(e.decay2), tempo, 0.0f, kMaxDecayReleaseMs));
}

void setupFollower(EnvelopeFollower& follower, const InternalModulator& s) noexcept
{
    const EnvelopeFollowerSettings& f = s.follower;
    const float attack = relaxedLoad(f.attack);
    const float decay = relaxedLoad(f.decay);
    // Only the first type takes an adaption speed. An unknown type returns early, leaving the
    // follower's times, gain and amount untouched.
    if (f.followerType == 0)
        follower.setTypeA(attack, decay, relaxedLoad(f.adaptionSpeed), relaxedLoad(f.gain));
    else if (f.followerType == 1)
        follower.setTypeB(attack, decay, relaxedLoad(f.gain));
    else
        return;
    applySingleRouteAmount(follower, s);
}

void setupGlide(GlideModulator& glide, const InternalModulator& s, float tempo) noexcept
{
    const GlideSettings& g = s.glide;
    // Type 1 sets the time for the whole glide, type 0 the time per semitone. Any other type keeps
    // the glide time already set, but the route's depth is still applied.
    if (g.glideType == 0 || g.glideType == 1)
        glide.setGlideTime(g.coefNoteValue.timeFactor(relaxedLoad(g.coef), tempo, 0.0f, kMaxDecayReleaseMs),
                           g.glideType == 1 ? GlideTiming::Whole : GlideTiming::PerSemitone);
    applySingleRouteAmount(glide, s);
}

// Envelopes, LFOs and step modulators that do not restart with each note
// run once for the whole group: the voices share one rendered buffer.
void applyBufferMode(Modulator& modulator, const InternalModulator& s) noexcept
{
    const ModulatorCategory family = modulator.category();
    const bool freeRunning = !s.retrigger && (family == ModulatorCategory::Envelope ||
                                              family == ModulatorCategory::Lfo || family == ModulatorCategory::Step);
    // The buffer is requested only for free-running modulators. If memory runs out, control falls
    // through and the modulator renders directly instead of sharing.
    if (freeRunning && modulator.ensureBuffer() != BufferResult::OutOfMemory) {
        modulator.setBufferMode(BufferMode::Shared);
        return;
    }
    // Also reached when retrigger has been switched on for a modulator that was shared until now.
    // Modes other than Shared are left alone.
    if (modulator.bufferMode() == BufferMode::Shared)
        modulator.setBufferMode(BufferMode::Direct);
}

} // namespace

// Only reads the settings and creates nothing. Where a kind is found, just the first value is
// given and the others keep their defaults. Unknown waveforms, envelope types and step types give
// kind 0 with both flags false.
ModulatorChoice chooseModulatorKind(const InternalModulator& settings) noexcept
{
    if (!settings.inUse())
        return {};
    switch (settings.modulatorType) {
    case kModulatorLfo:
        switch (settings.lfo.waveform) {
        case kWaveSine: return {kind(ModulatorKind::SineLfo)};
        case kWaveRectangle: return {kind(ModulatorKind::RectangleLfo)};
        case kWaveTriangle: return {kind(ModulatorKind::TriangleLfo)};
        case kWaveSawtooth: return {kind(ModulatorKind::SawtoothLfo)};
        case kWaveRandom: return {kind(ModulatorKind::RandomLfo)};
        case kWaveMulti: return {kind(ModulatorKind::MultiLfo)};
        default: return {0, false, false};
        }
    case kModulatorEnvelope:
        switch (settings.envelope.envelopeType) {
        case kEnvelopeAhdsr: return {kind(ModulatorKind::AhdsrEnvelope)};
        case kEnvelopeKx9: return {kind(ModulatorKind::MultiStageEnvelope)};
        case kEnvelopeDbd: return {kind(ModulatorKind::DbdEnvelope)};
        default: return {0, false, false};
        }
    case kModulatorStep:
        return settings.step.stepType == 0 ? ModulatorChoice{kind(ModulatorKind::StepModulator)}
                                           : ModulatorChoice{0, false, false};
    case kModulatorEnvelopeFollower: return {kind(ModulatorKind::EnvelopeFollower)};
    case kModulatorGlide: return {kind(ModulatorKind::GlideModulator)};
    // XSync has no modulator kind here; it is told apart from an unknown type by the second value
    // being true.
    case kModulatorXSync: return {0, true, false};
    default: return {};
    }
}

int controlStepFor(const InternalModulator& settings) noexcept
{
    // One route to kTargetFilterCutoff gives kSlowTargetControlStep. Adding a second route gives
    // 1, whatever its target, since the routes may then need different rates.
    return settings.activeRouteCount() == 1 && isSlowTarget(settings.routes[0].target) ? kSlowTargetControlStep : 1;
}

// Maps a rate to 0 to 1 on a logarithmic scale, so equal ratios of Hz are equal distances. For 1
// Hz, ln(8) is about 2.079, plus 2.74 is 4.819, divided by 10.695 gives about 0.451. Rates below
// about 0.008 Hz clamp to 0 and those above about 356 Hz to 1.
float normalisedFrequency(float hz) noexcept
{
    // Written as a negated test so that NaN returns 0 as well, along with zero and negative rates,
    // before the logarithm is taken.
    if (!(hz > 0.0f))
        return 0.0f;
    const double n = (std::log(8.0 * static_cast<double>(hz)) + 2.74) / 10.695;
    return static_cast<float>(std::clamp(n, 0.0, 1.0));
}

// The casts follow the object's own kind, not the settings, so the caller must pass an object that
// matches what chooseModulatorKind gives for them. k must be a valid index into the group's
// internal modulators.
void setupInternalModulator(Group& group, int k, Modulator& modulator, bool recreated) noexcept
{
    InternalModulator& s = group.internalModulators[k];
    const float tempo = group.songTempo;
    applyOptions(modulator, s);
    switch (modulator.kind()) {
    case ModulatorKind::SineLfo:
    case ModulatorKind::RectangleLfo:
    case ModulatorKind::TriangleLfo:
    case ModulatorKind::SawtoothLfo:
    case ModulatorKind::RandomLfo:
    case ModulatorKind::MultiLfo:
        setupLfo(static_cast<Lfo&>(modulator), s, tempo);
        if (recreated)
            modulator.reset();
        break;
    case ModulatorKind::StepModulator:
        // A new step modulator is reset before its settings are written, the reverse of the LFO
        // order above, so no reset follows what setupStep stores.
        if (recreated)
            modulator.reset();
        setupStep(static_cast<StepModulator&>(modulator), s, tempo);
        break;
    case ModulatorKind::AhdsrEnvelope:
        modulator.setControlStep(controlStepFor(s));
        setupAhdsr(static_cast<AhdsrEnvelope&>(modulator), s, tempo);
        break;
    case ModulatorKind::MultiStageEnvelope:
        modulator.setControlStep(controlStepFor(s));
        setupMultiStage(static_cast<MultiStageEnvelope&>(modulator), s, tempo);
        break;
    case ModulatorKind::DbdEnvelope:
        modulator.setControlStep(controlStepFor(s));
        setupDbd(static_cast<DbdEnvelope&>(modulator), s, tempo);
        break;
    case ModulatorKind::EnvelopeFollower:
        modulator.setControlStep(controlStepFor(s));
        setupFollower(static_cast<EnvelopeFollower&>(modulator), s);
        break;
    case ModulatorKind::GlideModulator:
        modulator.setControlStep(controlStepFor(s));
        setupGlide(static_cast<GlideModulator&>(modulator), s, tempo);
        break;
    default:
        break;
    }
    // Runs for every kind, after the setup; kinds outside the three free-running families can only
    // be moved from Shared back to Direct.
    applyBufferMode(modulator, s);
}
