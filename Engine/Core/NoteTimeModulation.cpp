#include "Engine/Core/NoteTimeModulation.h"

#include "Engine/Core/VoiceModules.h"
#include "Engine/Effects/DspModule.h"
#include "Engine/Modulation/AhdsrEnvelope.h"
#include "Engine/Modulation/Lfo.h"
#include "Engine/Model/Group.h"
#include "Engine/Render/Voice.h"

#include <algorithm>
#include <cmath>

namespace {

// The envelope stages that a record may address, from the attack on.
enum AhdsrTarget : int {
    kAttack = kTargetAhdsrAttack,
    kHold,
    kDecay,
    kSustain,
    kRelease,
};

float cubeFactor(float v, float i) noexcept
{
    const float m = i >= 0.0f ? 1.0f - (1.0f - v) * i : 1.0f + i * v;
    return m * m * m;
}

// What the records of one note have made of the settings so far: several
// records on one value compose in record order.
struct NoteSettings {
    float intensity[kNumInternalModulators];
    float frequencyPosition[kNumInternalModulators];
    float pulseWidth[kNumInternalModulators];
    EnvelopeSettings envelope[kNumInternalModulators];
    float cutoff;
    float resonance;

    explicit NoteSettings(const Group& group) noexcept : cutoff(group.filter.cutoff), resonance(group.filter.resonance)
    {
        for (int k = 0; k < kNumInternalModulators; ++k) {
            const InternalModulator& m = group.internalModulators[k];
            intensity[k] = m.routes[0].intensity;
            frequencyPosition[k] = m.normalisedRate;
            pulseWidth[k] = m.pulseWidth;
            envelope[k] = m.envelope;
        }
    }
};

bool fromNote(uint8_t source) noexcept
{
    return source == kSourceKeyPos || source == kSourceVelocity || source == kSourceReleaseVelocity ||
           source == kSourceRlsTrigCounter;
}

void modulateEnvelope(AhdsrEnvelope& envelope, EnvelopeSettings& s, int target, float v, float i) noexcept
{
    const auto floored = [&](float b) { return std::max(cubeRule(b, v, i), 0.0f); };
    switch (target) {
    case kAttack: envelope.setAttackTime(s.attack = floored(s.attack)); break;
    case kHold: envelope.setHoldTime(s.hold = floored(s.hold)); break;
    case kDecay: envelope.setDecayTime(s.decay = floored(s.decay)); break;
    case kSustain:
        s.sustain = cubeRule(s.sustain, v, i);
        envelope.setSustainLevel(std::clamp(s.sustain, 0.0f, 1.0f));
        break;
    case kRelease: envelope.setReleaseTime(s.release = floored(s.release)); break;
    default: break;
    }
}

void applyRecord(Voice& voice, const Group& group, const NoteTimeModulation& record, NoteSettings& s) noexcept
{
    const float v = record.value;
    const float i = record.intensity;
    const int target = record.target;
    if (target == kTargetFilterCutoff || target == kTargetFilterQ) {
        if (!voice.filter || voice.filter->mIsEqualiser)
            return;
        if (target == kTargetFilterCutoff)
            s.cutoff = spanRule(s.cutoff, v, i);
        else
            s.resonance = spanRule(s.resonance, v, i);
        voice.filter->updateCoefficients(s.cutoff, s.resonance);
        return;
    }
    const int k = record.targetModulator;
    if (k >= kNumInternalModulators)
        return;
    Modulator* modulator = voiceModulatorOfHolder(voice, k);
    if (!modulator)
        return;
    const InternalModulator& settings = group.internalModulators[k];
    switch (target) {
    case kTargetIntensity:
    case kTargetIntensityUpper:
        if (modulator->polarity() != ModulatorPolarity::Unipolar && !fromNote(record.source))
            return;
        s.intensity[k] = target == kTargetIntensity ? productRule(s.intensity[k], v, i) : scaleRule(s.intensity[k], v, i);
        if (settings.activeRouteCount() == 1)
            modulator->setAmount(s.intensity[k], true);
        return;
    case kTargetFrequency:
        if (!modulator->hasFrequency() || !fromNote(record.source))
            return;
        s.frequencyPosition[k] = spanRule(s.frequencyPosition[k], v, i);
        static_cast<PeriodicModulator*>(modulator)->setNormalizedFrequency(s.frequencyPosition[k]);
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
        if (modulator->kind() == ModulatorKind::AhdsrEnvelope)
            modulateEnvelope(static_cast<AhdsrEnvelope&>(*modulator), s.envelope[k], target, v, i);
        return;
    }
}

} // namespace

float spanRule(float b, float v, float i) noexcept
{
    return i >= 0.0f ? b + v * (1.0f - b) * i : b + (1.0f - v) * b * i;
}

float cubeRule(float b, float v, float i) noexcept
{
    return b * cubeFactor(v, i);
}

float productRule(float b, float v, float i) noexcept
{
    const float r = i >= 0.0f ? b * v * i : b * (1.0f - v) * -i;
    return std::clamp(r, -1.0f, 1.0f);
}

float scaleRule(float b, float v, float i) noexcept
{
    const float m = i >= 0.0f ? 1.0f - (1.0f - v) * i : 1.0f + i * v;
    return std::clamp(b * m, -1.0f, 1.0f);
}

void applyNoteTimeModulation(Voice& voice, const Group& group, bool atRelease) noexcept
{
    if (!voice.moduleSlab)
        return;
    NoteSettings settings(group);
    for (const NoteTimeModulation& record : group.noteTimeModulation) {
        if (record.source == kSourceNone || (record.source == kSourceReleaseVelocity) != atRelease)
            continue;
        applyRecord(voice, group, record, settings);
    }
}
