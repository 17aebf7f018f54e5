/*
 * Converts the coded envelopes, filter, LFOs and velocity settings of one dimension region into
 * fixed modulator places of a group. The release-trigger part sets the counter early; the main
 * conversion then reads group.releaseTrigger, so the caller has to set that flag first. The cutoff
 * passes through group.filter on its way into the intensity of the filter envelope. External
 * modulators are taken one after another through the caller's `next`, and those that no longer fit
 * are dropped.
 */
#include "Engine/Import/Giga/GigaArticulationConversion.h"

#include "Engine/Import/Giga/DlsReader.h"
#include "Engine/Model/Group.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr uint32_t kNoCounterDecay = 8;
constexpr float kGigaMinFilterAttackMs = 7.5f;
constexpr float kMaxVelocityToCutoffSum = 0.85f;
constexpr uint32_t kFullVelocityScale = 100;
constexpr float kResonanceScale = 220.0f;
constexpr float kPitchEnvelopeCents = 3600.0f;
constexpr float kLfoDepthCents = 1200.0f;

enum GigaFilterType : uint32_t { kGigaLowPass = 0, kGigaBandPass = 1, kGigaHighPass = 2, kGigaBandReject = 3 };

// This system's filter types the GigaStudio filters become.
enum : int32_t { kLp2Pole = 3, kHp2Pole = 4, kBp2Pole = 5, kLp4Pole = 6, kBr4Pole = 9 };

// A coded 0 is one second and gives 1000 ms; -78643200, which is -1200 * 65536, gives 500 ms.
float milliseconds(int32_t coded) { return static_cast<float>(1000.0 * gigaExpDecode(coded)); }

// Fills one route at full intensity but leaves its target to the caller, which for the filter
// envelope also replaces the intensity.
void setEnvelope(InternalModulator& m, const GigaEnvelope& e, bool filter)
{
    m.routeCount = 1;
    m.routes[0].intensity = 1.0f;
    m.modulatorType = kModulatorEnvelope;
    EnvelopeSettings& s = m.envelope;
    s.envelopeType = kEnvelopeAhdsr;
    s.attack = milliseconds(e.attack);
    // A filter attack of 5 ms becomes 0 while one of 7.5 ms stays; the amplitude envelope keeps
    // its short attacks.
    if (filter && s.attack < kGigaMinFilterAttackMs)
        s.attack = 0.0f;
    s.hold = 0.0f;
    s.decay = milliseconds(e.decay1);
    s.release = milliseconds(e.release);
    // Sustain arrives in percent and is bounded before scaling: 70 gives 0.7 and 130 gives 1.
    s.sustain = static_cast<float>(std::clamp(e.sustain, 0, 100) * 0.01);
}

int32_t filterTypeOf(const GigaFilter& f)
{
    switch (f.type) {
    case kGigaLowPass: return f.lowpassTurbo ? kLp4Pole : kLp2Pole;
    case kGigaBandPass: return kBp2Pole;
    case kGigaHighPass: return kHp2Pole;
    // Band reject and type codes outside the enum both end here.
    default: return kBr4Pole;
    }
}

} // namespace

int32_t gigaReleaseTriggerCounter(uint32_t decay)
{
    if (decay == kNoCounterDecay)
        return -1;
    // Decay 0 gives 2 * e^5.3, cut to 400, and decay 7 gives 26719. Decay 9 would give about
    // 88700, so the cap applies; it is taken on the double, before a large value could overflow
    // the cast.
    const double value = 2.0 * std::exp(decay * (1.0 / 7.0) * 4.2 + 5.3);
    return static_cast<int32_t>(std::min(value, double(kMaxReleaseTriggerCounter)));
}

ExternalModulator* addGigaExternalModulator(Group& group, int& next, int source, int target, float intensity)
{
    if (next < 0 || next >= kNumExternalModulators)
        return nullptr;
    // The position moves on only once a modulator is really taken. Defaults go in first because
    // they would overwrite the values set below.
    ExternalModulator& m = group.externalModulators[next++];
    m.setDefaults();
    m.enabled = true;
    m.source = static_cast<uint8_t>(source);
    m.routeCount = 1;
    m.routes[0].target = static_cast<int16_t>(target);
    m.routes[0].intensity = intensity;
    return &m;
}

void convertGigaReleaseTrigger(Group& group, const GigaArticulation& articulation)
{
    const int32_t counter = gigaReleaseTriggerCounter(articulation.velocity.releaseTriggerDecay);
    // A result of -1 leaves the counter the group already has.
    if (counter >= 0)
        group.rlsTrigCounter = counter;
}

void convertGigaArticulation(Group& group, const GigaArticulation& a, const DlsSampleInfo& sample,
                             const GigaConversionSettings& settings, int& next)
{
    group.keyTracking = sample.pitchTrackFlag ? 0 : 1;

    FilterSettings& filter = group.filter;
    // With the file's filter off, the group keeps its present filter type, and that type decides
    // below whether modulator 1 receives an envelope.
    if (a.filter.enabled) {
        filter.cutoff = static_cast<float>(gigaCutoffToNormal(static_cast<int32_t>(a.filter.cutoff)));
        filter.resonance = static_cast<float>(a.filter.resonance) / kResonanceScale;
        filter.bypass = settings.bypassFilter ? 1 : 0;
        filter.type = filterTypeOf(a.filter);
    }

    InternalModulator& amplitude = group.internalModulators[0];
    InternalModulator& filterEnvelope = group.internalModulators[1];
    setEnvelope(amplitude, a.envelopes[0], false);
    if (filter.type != kFilterNone)
        setEnvelope(filterEnvelope, a.envelopes[1], true);
    amplitude.routes[0].target = kTargetVolume;
    filterEnvelope.routeCount = 1;
    filterEnvelope.routes[0].target = kTargetFilterCutoff;
    // The cutoff becomes the depth of the envelope and the static cutoff drops to 0, so the order
    // of these two lines matters. A file cutoff of 127 arrives here as about 0.646.
    filterEnvelope.routes[0].intensity = filter.cutoff;
    filter.cutoff = 0.0f;

    const GigaEnvelope& pitch = a.envelopes[2];
    if (pitch.depth != 0) {
        InternalModulator& m = group.internalModulators[2];
        m.routeCount = 1;
        m.routes[0].target = kTargetPitch;
        m.routes[0].intensity = static_cast<float>(pitch.depth) / kPitchEnvelopeCents;
        m.modulatorType = kModulatorEnvelope;
        m.envelope.envelopeType = kEnvelopeDbd;
        // The attack time of the file's pitch envelope is used as the first decay, which runs to a
        // break level of 0.
        m.envelope.decay1 = milliseconds(pitch.attack);
        m.envelope.breakLevel = 0.0f;
        m.envelope.decay2 = 0.0f;
    }

    // All three LFOs share one modulator; the last with a depth defines it.
    const int16_t lfoTargets[kGigaLfos] = {kTargetVolume, kTargetFilterCutoff, kTargetPitch};
    for (int l = 0; l < kGigaLfos; ++l) {
        const GigaLfo& lfo = a.lfos[l];
        if (lfo.internalDepth == 0)
            continue;
        InternalModulator& m = group.internalModulators[3];
        m.routeCount = 1;
        m.routes[0].target = lfoTargets[l];
        // A depth of 600 cents gives 0.5; -2400 is held at -1.
        m.routes[0].intensity = std::clamp(static_cast<float>(lfo.internalDepth) / kLfoDepthCents, -1.0f, 1.0f);
        m.modulatorType = kModulatorLfo;
        m.lfo.waveform = kWaveTriangle;
        // The same coding as the envelope times, but read as Hz: a coded 0 is 1 Hz.
        m.frequency = static_cast<float>(gigaExpDecode(lfo.frequency));
    }

    // Depth 0 gives full velocity influence, 3 gives 0.5 and 6 gives none.
    const float velocityToVolume = std::min((6.0f - static_cast<float>(a.velocity.depth)) / 6.0f, 1.0f);
    addGigaExternalModulator(group, next, kSourceVelocity, kTargetVolume, velocityToVolume);
    if (a.filter.velocityScale < kFullVelocityScale) {
        // A scale of 50 leaves a share of 0.5, squared to 0.25. At 100 or more there is no
        // velocity route to the cutoff.
        const float share = static_cast<float>(kFullVelocityScale - a.filter.velocityScale) * 0.01f;
        const float v = std::min(share * share, 1.0f);
        addGigaExternalModulator(group, next, kSourceVelocity, kTargetFilterCutoff, v);
        float& envelopeShare = filterEnvelope.routes[0].intensity;
        // Velocity and envelope together may open the filter by 0.85 at most, and the envelope
        // gives way: with 0.25 from velocity, an envelope share of 0.646 is lowered to 0.6.
        if (envelopeShare + v > kMaxVelocityToCutoffSum)
            envelopeShare = std::max(kMaxVelocityToCutoffSum - v, 0.0f);
    }
    addGigaExternalModulator(group, next, kSourcePitchBend, kTargetPitch, 1.0f / 12.0f);
    // The same test that decided whether the counter was set, so decay 8 gets neither a counter
    // nor a modulator reading it.
    if (group.releaseTrigger && gigaReleaseTriggerCounter(a.velocity.releaseTriggerDecay) >= 0)
        addGigaExternalModulator(group, next, kSourceRlsTrigCounter, kTargetVolume, 1.0f);
}
