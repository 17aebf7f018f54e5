/*
 * Writes the live parameter values of one watched voice into the value trackers of its instrument.
 * watchVoice picks that voice and clears the trackers when a voice starts; from then on the render
 * calls the monitor functions at fixed points of each sub-block: modulators first, then playback
 * engine, pitch, filter and inserts, and levels last. They take just the first value of a control
 * buffer, so a tracker sees one value per sub-block. None of them asks whether the voice is
 * watched: the caller does, which also ensures that voice.instrument is set.
 */
#include "Engine/Core/VoiceMonitor.h"

#include "Engine/Core/VoiceModulation.h"
#include "Engine/Effects/Inserts/DistortionEffect.h"
#include "Engine/Effects/EffectModulation.h"
#include "Engine/Effects/Filters/EqualiserFilter.h"
#include "Engine/Effects/Inserts/LofiEffect.h"
#include "Engine/Effects/Inserts/ShaperEffect.h"
#include "Engine/Effects/Filters/VersatileFilter.h"
#include "Engine/Model/Instrument.h"
#include "Engine/Modulation/ControllerModulator.h"
#include "Engine/Modulation/Lfos/Lfo.h"
#include "Engine/Render/Machines/TimeMachine.h"
#include "Engine/Render/Machines/TimeMachine2.h"
#include "Engine/Render/Voice.h"

#include <algorithm>
#include <cmath>

namespace {

// A table because the tracker numbers don't follow the send order: send 0 (delay) is tracker 37,
// while sends 1 to 4 are 33 to 36.
constexpr MonitorTracker kSendTrackers[kNumSendEffects] = {kMonitorSendDelay, kMonitorSendChorus,
                                                           kMonitorSendFlanger, kMonitorSendPhaser,
                                                           kMonitorSendReverb};

// Calls visit(modulator) once for every route of the voice to target.
template <class Visit>
void forEachRouteTo(const Voice& voice, int target, Visit&& visit) noexcept
{
    // A modulator with two routes to the target is visited twice, so its value counts twice in a
    // product or sum. Empty modulator places are skipped.
    for (int m = 0; m < voice.modulatorCount; ++m)
        for (int r = 0; r < voice.routes[m].routeCount; ++r)
            if (voice.routes[m].routes[r].target == target && voice.modulators[m])
                visit(*voice.modulators[m]);
}

bool feedsSendItself(const Instrument& instrument, int k) noexcept
{
    return instrument.sendModes[k] == kSendPerGroup;
}

// Must give the same answer as the render's sendsPerVoice, because monitorLevels uses it to tell
// where the steady pan went.
bool anySendPerVoice(const Instrument& instrument) noexcept
{
    for (int k = 0; k < kNumSendEffects; ++k)
        if (feedsSendItself(instrument, k))
            return true;
    return false;
}

// The envelope values of the watched voice's copies, for the editor's
// drawing of each internal modulator.
void writeSnapshots(Instrument& instrument, const Voice& voice) noexcept
{
    for (int m = 0; m < voice.modulatorCount; ++m) {
        // m counts the voice's own copies, k is the place in the instrument's internal modulators.
        // Copies with k from kNumInternalModulators upwards have no snapshot to write.
        const int k = voice.modulatorSource[m];
        if (voice.modulators[m] && k < kNumInternalModulators)
            voice.modulators[m]->writeSnapshot(instrument, k);
    }
}

// The first value of an attached modulation input, 0 without one.
float firstValue(const float* modulation) noexcept
{
    return modulation ? modulation[0] : 0.0f;
}

void monitorEqualiser(ValueRangeTracker* trackers, const EqualiserFilter& eq) noexcept
{
    // Each group of equaliser trackers has three places, so a fourth band would write into the
    // group after it.
    for (int b = 0; b < eq.mBandCount; ++b) {
        const EqualizerBand& band = eq.mBands[b];
        // The centre is shown on a scale that keeps the lowest tenth apart.
        const float v = band.effectivePosition + 0.1f * (1.0f - band.effectivePosition);
        // Both branches meet at v = 0.2. Position 0 gives v = 0.1 and shows as 0; position 0.05
        // gives 0.145 and shows as 0.09; position 0.5 shows as 0.55.
        trackers[kMonitorEqFrequency + b].update(v < 0.2f ? 2.0f * v - 0.2f : v);
        trackers[kMonitorEqBandWidth + b].update(band.effectiveBandWidth);
        trackers[kMonitorEqGain + b].update(band.effectiveGain);
    }
}

void monitorVersatile(ValueRangeTracker* trackers, const VersatileFilter& f) noexcept
{
    using F = VersatileFilter;
    // Shifts are kept in semitones up to 80; the display takes them as 0..1.
    constexpr float kShiftScale = 0.0125f;
    // One shift input moves the second and third stages alike: 40 semitones scale to 0.5, and an
    // input of 0.25 shows them at 0.75.
    const float shift = firstValue(attachedFilterModulation(f, kTargetVfShift));
    trackers[kMonitorShiftB].update(f.mShiftB * kShiftScale + shift);
    trackers[kMonitorShiftC].update(f.mShiftC * kShiftScale + shift);
    trackers[kMonitorResonance].update(f.mStageResonance[F::kStageA]);
    trackers[kMonitorResonanceB].update(f.mStageResonance[F::kStageB]);
    trackers[kMonitorResonanceC].update(f.mStageResonance[F::kStageC]);
    const float type = firstValue(attachedFilterModulation(f, kTargetVfType));
    for (int s = 0; s < F::kStages; ++s) {
        trackers[kMonitorTypeA + s].update(f.mTypeBase[s] + type);
        trackers[kMonitorAmountA + s].update(f.mAmount[s]);
    }
}

} // namespace

void monitorFilter(Voice& voice, const DspModule& filter) noexcept
{
    ValueRangeTracker* trackers = voice.instrument->valueTrackers;
    if (filter.mIsEqualiser) {
        monitorEqualiser(trackers, static_cast<const EqualiserFilter&>(filter));
        return;
    }
    // Asks the inputs still attached from the filter's last pass, so this has to run after process
    // and before the next clearFilterModulation.
    const bool cutoffModulated = attachedFilterModulation(filter, kTargetFilterCutoff) != nullptr;
    trackers[kMonitorCutoff].update(cutoffModulated ? filter.mModulatedCutoff : filter.mCurrentCutoff);
    // Returns before the plain resonance below, which would overwrite the first stage's value in
    // the same tracker.
    if (filter.mKind == kKindVersatile) {
        monitorVersatile(trackers, static_cast<const VersatileFilter&>(filter));
        return;
    }
    const bool resonanceModulated = attachedFilterModulation(filter, kTargetFilterQ) != nullptr;
    trackers[kMonitorResonance].update(resonanceModulated ? filter.mModulatedResonance : filter.mResonance);
}

void monitorInsert(Voice& voice, const InsertEffect& effect) noexcept
{
    ValueRangeTracker* trackers = voice.instrument->valueTrackers;
    auto moved = [&](int32_t target) { return firstValue(attachedInsertModulation(effect, target)); };
    switch (effect.mKind) {
    case kKindDistortion: {
        const float p = static_cast<const DistortionEffect&>(effect).mDrive;
        // Modulation covers the room left above the drive, so full modulation ends at 1: a drive
        // of 0.4 with modulation 0.5 gives 0.4 + 0.6 * 0.5 = 0.7.
        trackers[kMonitorDistortion].update(p + (1.0f - p) * moved(kTargetDistortionIntensity));
        break;
    }
    case kKindStereo: {
        const float p = static_cast<const ModulatedValueEffect&>(effect).mValue;
        // Centred on 0: a value of 0.5 without modulation shows as 0, and 0.75 with modulation 0.5
        // shows as 0.5.
        trackers[kMonitorStereoSpread].update(p - 0.5f + 0.5f * moved(kTargetStereoSpreadIntensity));
        break;
    }
    case kKindShaper: {
        const float p = static_cast<const ModulatedValueEffect&>(effect).mValue;
        trackers[kMonitorShaper].update(p + 0.5f * moved(kTargetShaper));
        break;
    }
    case kKindLofi: {
        // A depth or rate that switches its stage off shows as the top of
        // its range.
        const auto& lofi = static_cast<const LofiEffect&>(effect);
        // The threshold is tested on the modulated depth, so a set depth of 0 shows as 16 when
        // unmodulated, but modulation of 0.25 lifts it to a quarter of kMaxBits.
        const float bits = lofi.mBits + (LofiEffect::kMaxBits - lofi.mBits) * moved(kTargetBitdepth);
        trackers[kMonitorLofiBits].update(bits < 0.5f ? 16.0f : bits);
        const float rate =
            lofi.mDownSample + (LofiEffect::kMaxDownSample - lofi.mDownSample) * moved(kTargetDownsample);
        trackers[kMonitorLofiRate].update(rate < 25.0f ? LofiEffect::kMaxDownSample : rate);
        trackers[kMonitorLofiNoise].update(lofi.mNoiseLevel + (1.0f - lofi.mNoiseLevel) * moved(kTargetNoiselevel));
        break;
    }
    default:
        break;
    }
}

void monitorPlaybackEngine(Voice& voice, const float* shape, const float* speed) noexcept
{
    using Kind = render::PlaybackEngineKind;
    ValueRangeTracker* trackers = voice.instrument->valueTrackers;
    render::PlaybackEngineModule& engine = *voice.playbackEngine;
    if (engine.kind == Kind::TimeMachine2) {
        trackers[kMonitorSpeed].update(static_cast<render::TimeMachine2&>(engine).speedRatio());
        return;
    }
    const bool tone = engine.kind == Kind::ToneMachine || engine.kind == Kind::ToneMachineFiltered;
    // Keeps the cast below to the kinds that are grain engines; other kinds leave the trackers
    // untouched.
    if (!tone && engine.kind != Kind::TimeMachine)
        return;
    const auto& grain = static_cast<const render::GrainEngine&>(engine);
    // The shape buffer holds formant ratios for a tone machine but grain sizes for a time machine,
    // so only the former may scale the formant.
    trackers[kMonitorFormant].update(grain.formantShift * (tone && shape ? shape[0] : 1.0f));
    const float frames = engine.kind == Kind::TimeMachine && shape
                             ? static_cast<const render::TimeMachine&>(engine).effectiveGrainLength
                             : static_cast<float>(grain.state.grainLength);
    // Frames to milliseconds: 2205 frames at a rate of 44100 show as 50.
    trackers[kMonitorGrainLength].update(frames * 1000.0f / engine.mSampleRate);
    trackers[kMonitorSpeed].update(static_cast<float>(speed ? grain.step : grain.speed));
}

void watchVoice(Instrument& instrument, Voice& voice) noexcept
{
    if (voice.isPreview())
        return;
    // Clearing comes before the group test, so a voice of a group that isn't displayed clears the
    // trackers too. A preview has already returned and changes nothing.
    for (ValueRangeTracker& tracker : instrument.valueTrackers)
        tracker.reset();
    for (ValueRangeTracker& tracker : instrument.modulatorTrackersA)
        tracker.reset();
    for (ValueRangeTracker& tracker : instrument.modulatorTrackersB)
        tracker.reset();
    if (instrument.displayGroupIdx == -1 || instrument.displayGroupIdx == voice.group) {
        instrument.displayVoice = &voice;
        // Rises even when displayVoice already pointed to this voice, so a restart shows in the
        // count though the pointer stays the same.
        ++instrument.displayVoiceCount;
        writeSnapshots(instrument, voice);
    }
}

void monitorPitch(Voice& voice, const float* pitchRatios) noexcept
{
    // The read puts voice.tune back to its unmodulated value before this runs, so the steady
    // routes have to be multiplied in again here.
    double factor = voice.tune;
    bool perFrame = false;
    forEachRouteTo(voice, kTargetPitch, [&](const Modulator& modulator) {
        // The exponent counts octaves: input 1 at amount 1 doubles the factor, input 0 leaves it
        // alone.
        if (const ControllerModulator* steady = steadyController(modulator))
            factor *= std::exp2(static_cast<double>(steady->input()) * steady->appliedAmount());
        else
            perFrame = true;
    });
    // The buffer already combines the per-frame routes, hence one multiplication however many
    // there are. It later serves the pan routes as well, so this must run before the pan stage.
    if (perFrame)
        factor *= pitchRatios[0];
    voice.instrument->valueTrackers[kMonitorPitch].update(static_cast<float>(factor));
}

void monitorLevels(Voice& voice, const float* panValues, bool pannedPerFrame) noexcept
{
    Instrument& instrument = *voice.instrument;
    float volume = std::max(voice.targetGain[0], voice.targetGain[1]);
    forEachRouteTo(voice, kTargetVolume, [&](const Modulator& modulator) { volume *= modulator.currentValue(); });
    instrument.valueTrackers[kMonitorVolume].update(volume);

    // Without a right output there is no pan stage, and the tracker stays as it was.
    if (voice.outputRight >= 0) {
        float steadySum = 0.0f;
        // With a send fed per voice, the steady controllers are rendered into the per-frame pan
        // values too; summing them here would count them twice.
        if (!anySendPerVoice(instrument))
            forEachRouteTo(voice, kTargetPan, [&](const Modulator& modulator) {
                if (const ControllerModulator* steady = steadyController(modulator))
                    steadySum += steady->input() * steady->appliedAmount();
            });
        const float offset = steadySum + (pannedPerFrame ? panValues[0] : 0.0f);
        // Offsets span -1 to 1 around a pan of 0 to 1, hence the half: pan 0.5 with offset 0.4
        // shows as 0.7.
        instrument.valueTrackers[kMonitorPan].update(std::clamp(voice.pan + 0.5f * offset, 0.0f, 1.0f));
    }

    for (int k = 0; k < kNumSendEffects; ++k) {
        float level = voice.sendLevel[k];
        // Level routes shape the signal only for sends the voice feeds itself; for the others the
        // plain level is shown.
        if (feedsSendItself(instrument, k)) {
            forEachRouteTo(voice, sendLevelTarget(k), [&](const Modulator& modulator) { level *= modulator.currentValue(); });
        }
        instrument.valueTrackers[kSendTrackers[k]].update(level);
    }
}

void monitorModulators(Voice& voice, const ModulatorInputs* inputs) noexcept
{
    Instrument& instrument = *voice.instrument;
    // Note-time modulation and edits may have moved the envelope times.
    writeSnapshots(instrument, voice);
    for (int m = 0; m < voice.modulatorCount; ++m) {
        const Modulator* modulator = voice.modulators[m];
        const int k = voice.modulatorSource[m];
        // The trackers are indexed by k, the inputs by m, so inputs needs an entry for each of the
        // voice's modulators, cleared where no route drives it.
        if (!modulator || k >= kNumInternalModulators)
            continue;
        if (modulator->hasFrequency()) {
            const auto& periodic = static_cast<const PeriodicModulator&>(*modulator);
            float f = periodic.normalizedFrequency();
            if (inputs[m].frequency)
                f += inputs[m].frequency[0];
            f = std::clamp(f, 0.0f, 1.0f);
            // Maps the normalized 0..1 exponentially: 0 gives about 0.008, 0.5 about 1.7 and 1
            // about 356. The clamp before it keeps modulation within these ends.
            instrument.modulatorTrackersA[k].update(0.125f * std::exp(10.695f * f - 2.74f));
        }
        if (modulator->hasPulseWidth()) {
            float width = static_cast<const Lfo&>(*modulator).pulseWidth();
            if (inputs[m].pulseWidth)
                width += inputs[m].pulseWidth[0];
            instrument.modulatorTrackersB[k].update(std::clamp(width, 0.0f, 1.0f));
        }
    }
}
