/*
 * Turns the settings of one HALion sample record into a group's modulators and filter.
 * applyHalionSoundSettings works on a limited copy of the parameters and lets ModulatorBuilder
 * hand out modulator slots in the order they are asked for. Envelope and velocity routes come
 * first, then glide, then the modulation matrix, so when slots run out later requests are dropped
 * without an error. Whether the filter is needed is settled last, since a matrix entry can still
 * call for it.
 */
#include "Engine/Import/Halion/HalionSound.h"

#include "Engine/Model/Group.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int32_t kGlideTime = 1;
constexpr double kNeutral = 1e-6;
constexpr float kModWheelPitchScale = 1.0f / 12.0f;

// Builds a group's modulators from slot 0 upwards, remembering which of the
// shared internal sources exist.
class ModulatorBuilder {
public:
    // Both arguments are held by reference and must outlive the builder; the parameters are read
    // again whenever an internal source is first asked for.
    ModulatorBuilder(Group& group, const HalionSampleParameters& p) : mGroup(group), mParameters(p) {}

    // A new external modulator with one route.
    void addExternal(uint8_t source, uint8_t controller, int16_t target, float intensity)
    {
        if (mNextExternal >= kNumExternalModulators)
            return;
        ExternalModulator& m = mGroup.externalModulators[mNextExternal++];
        m.enabled = true;
        m.source = source;
        if (source == kSourceMidiCC)
            m.ccNumber = controller;
        m.routeCount = 1;
        m.routes[0].target = target;
        m.routes[0].intensity = intensity;
    }

    // A new external modulator's route, to be aimed by the caller.
    ModulationRoute* newExternal(uint8_t source, uint8_t controller = 0)
    {
        if (mNextExternal >= kNumExternalModulators)
            return nullptr;
        addExternal(source, controller, kTargetNone, 0.0f);
        return &mGroup.externalModulators[mNextExternal - 1].routes[0];
    }

    // The next route of an internal source, made by build on first use.
    template <class Build>
    ModulationRoute* internalRoute(int& sourceSlot, Build build)
    {
        // A source that exists already gets a further route on the same modulator, so one LFO
        // aimed at pitch and pan by two matrix entries takes one slot.
        if (sourceSlot >= 0) {
            InternalModulator& m = mGroup.internalModulators[sourceSlot];
            if (m.routeCount >= kMaxModulationRoutes)
                return nullptr;
            return &m.routes[m.routeCount++];
        }
        if (mNextInternal >= kNumInternalModulators)
            return nullptr;
        // The slot is noted before build runs, because build moves mNextInternal on through its
        // reference argument. It also sets routeCount to 1, which makes routes[0] the route to
        // hand back.
        sourceSlot = mNextInternal;
        build(mNextInternal);
        return &mGroup.internalModulators[sourceSlot].routes[0];
    }

    ModulationRoute* filterEnvelopeRoute()
    {
        return internalRoute(mFilterEnvelope, [&](int& slot) {
            buildHalionEnvelope(mGroup, slot, mParameters.filterEnvelope, mParameters.filterEnvelopeCurves);
        });
    }
    ModulationRoute* ampEnvelopeRoute()
    {
        return internalRoute(mAmpEnvelope, [&](int& slot) {
            buildHalionEnvelope(mGroup, slot, mParameters.ampEnvelope, mParameters.ampEnvelopeCurves);
        });
    }
    ModulationRoute* lfoRoute(int which)
    {
        const HalionSampleParameters& p = mParameters;
        if (which == 1)
            return internalRoute(mLfo1, [&](int& slot) {
                buildHalionLfo(mGroup, slot, p.lfo1Delay, p.lfo1Waveform, p.lfo1Rate, 30.0, p.lfo1Sync > 0.0f);
            });
        return internalRoute(mLfo2, [&](int& slot) {
            buildHalionLfo(mGroup, slot, p.lfo2Delay, p.lfo2Waveform, p.lfo2Rate, 10.0, p.lfo2Sync > 0.0f);
        });
    }

    int& nextInternal() { return mNextInternal; }

private:
    Group& mGroup;
    const HalionSampleParameters& mParameters;
    int mNextInternal = 0;
    int mNextExternal = 0;
    int mFilterEnvelope = -1;
    int mAmpEnvelope = -1;
    int mLfo1 = -1;
    int mLfo2 = -1;
};

constexpr double kMaxSampleVolume = 16.0; // +24 dB
constexpr float kTopFilterFrequency = 1.1f; // where the cutoff curve reaches 1
// The loop tune setting that leaves a loop's pitch as it is.
constexpr float kNeutralLoopTune = 2.36f / 5.42f;

template <typename T>
T within(T value, T low, T high, T fallback)
{
    // std::clamp alone would let a NaN through, since comparisons with it are false. Infinities
    // take the fallback too, not the nearest limit.
    return std::isfinite(value) ? std::clamp(value, low, high) : fallback;
}

float matrixAmount(const HalionSampleParameters& p, int32_t selector)
{
    const int32_t j = selector - 22;
    if (j >= 0 && j < 4)
        return 2.0f * p.matrixAmountsA[j] - 1.0f;
    if (j >= 4 && j < 12)
        return 2.0f * p.matrixAmountsB[j - 4] - 1.0f;
    return 0.0f;
}

} // namespace

HalionSampleParameters limitedHalionParameters(const HalionSampleParameters& in)
{
    HalionSampleParameters p = in;
    const auto unit = [](float& value, float fallback) { value = within(value, 0.0f, 1.0f, fallback); };
    p.sampleVolume = within(p.sampleVolume, 0.0, kMaxSampleVolume, 1.0);
    p.samplePan = within(p.samplePan, 0.0, 1.0, 0.5);
    unit(p.fineTune, 0.5f);
    unit(p.loop1Tune, kNeutralLoopTune);
    unit(p.loop2Tune, kNeutralLoopTune);
    unit(p.velocityToVolume, 0.0f);
    p.filterFrequency = within(p.filterFrequency, 0.0f, kTopFilterFrequency, 1.0f);
    unit(p.filterResonance, 0.0f);
    // 0.5 is the middle of a two-way amount and means no envelope on the cutoff; a fallback of 0
    // would mean full negative depth.
    unit(p.filterEnvelopeAmount, 0.5f);
    unit(p.ampEnvelopeAmount, 0.0f);
    unit(p.glideTime, 0.0f);
    unit(p.lfo1Rate, 0.0f);
    unit(p.lfo2Rate, 0.0f);
    unit(p.lfo1Delay, 0.0f);
    unit(p.lfo2Delay, 0.0f);
    for (float& amount : p.matrixAmountsA)
        unit(amount, 0.5f);
    for (float& amount : p.matrixAmountsB)
        unit(amount, 0.5f);
    if (!std::isfinite(p.velocityToCutoff))
        p.velocityToCutoff = 0.0f;
    return p;
}

// Gives 0 at x = 0, about 0.843 at 1 and 1 at 1.1; other settings outside that span leave 0..1.
double halionCutoffCurve(float x)
{
    return (std::exp(1.25 * x) - 1.0) / (std::exp(1.375) - 1.0);
}

// Crosses 0 at x = 2.36 / 5.42, about 0.435, and is lopsided around it: 0 gives about -0.45 and 1
// gives 10.
double halionLoopTuneCurve(float x)
{
    return 10.0 * (std::exp(5.42 * x - 2.36) - 1.0) / (std::exp(3.06) - 1.0);
}

// The caller still has to aim the route. With a first level of 0.5 the stages move up by one:
// env.levels[0] is 0.5, the file's levels 1 to 6 keep their indices and the closing 0 lands in 7.
// Otherwise those levels land in 0 to 5 and the 0 in 6.
void buildHalionEnvelope(Group& group, int& slot, const HalionEnvelope& e, const double (&curves)[8])
{
    if (slot < 0 || slot >= kNumInternalModulators)
        return;
    InternalModulator& m = group.internalModulators[slot];
    m.routeCount = 1;
    m.modulatorType = kModulatorEnvelope;
    EnvelopeSettings& env = m.envelope;
    env.envelopeType = kEnvelopeKx9;
    // A first point above 0 becomes a stage of its own at time 0.
    const int s = e.levels[0] > 0.0 ? 1 : 0;
    if (s == 1) {
        env.levels[0] = static_cast<float>(e.levels[0]);
        env.times[0] = 0.0f;
    }
    auto finite = [](double v) { return std::isfinite(v) ? v : 0.0; };
    for (int k = 0; k < 6; ++k)
        env.levels[s + k] = static_cast<float>(std::clamp(finite(e.levels[k + 1]), 0.0, 1.0));
    env.levels[s + 6] = 0.0f;
    for (int k = 0; k < 7; ++k)
        env.times[s + k] = static_cast<float>(std::clamp(finite(e.times[k]) * 10000.0, 0.0, 30000.0));
    // Curve 0 gives slope 0.5, curve 1 gives 0.2 and curve -1 gives 0.8.
    for (int k = 0; k < 8; ++k)
        env.slopes[s + k] = static_cast<float>(std::clamp((finite(curves[k]) * -0.6 + 1.0) * 0.5, 0.05, 1.0));
    // Stage indices from the file are kept inside the envelope's stages.
    auto stage = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, 0, kMaxEnvelopeStages - 1)); };
    // The sums are made in 64 bits so that an extreme index cannot overflow before it is clamped.
    // With s = 1, a loopIndex of 3 gives loopEnd 3 and loopStart 2.
    env.loopEnd = stage(int64_t{s} + e.loopIndex - 1);
    env.loopStart = stage(int64_t{s} + e.loopIndex - 2);
    env.releaseEnd = stage(int64_t{s} + e.endIndex - 2);
    ++slot;
}

void buildHalionLfo(Group& group, int& slot, float delay, int32_t waveform, float rate, double topFrequency,
                    bool synced)
{
    if (slot < 0 || slot >= kNumInternalModulators)
        return;
    // Length times multiple rises through the entries from 1/32 to 1, with triplets such as 1/12
    // and dotted lengths such as 3 times 1/16.
    static constexpr float kNoteLengths[14] = {1.0f / 32, 1.0f / 24, 1.0f / 16, 1.0f / 12, 1.0f / 32,
                                               1.0f / 8,  1.0f / 6,  1.0f / 16, 1.0f / 4,  1.0f / 3,
                                               1.0f / 8,  1.0f / 2,  1.0f / 4,  1.0f};
    static constexpr float kMultiples[14] = {1, 1, 1, 1, 3, 1, 1, 3, 1, 1, 3, 1, 3, 1};
    InternalModulator& m = group.internalModulators[slot];
    if (!synced) {
        m.frequency = static_cast<float>(rate * topFrequency);
    } else {
        // Rates outside 0..1 take the nearest entry.
        const double scaled = std::isfinite(rate) ? std::trunc(double(rate) * 14.0) : 0.0;
        const int n = static_cast<int>(std::clamp(scaled, 0.0, 13.0));
        // When synced, frequency holds a multiple, not a rate. A rate of 0.5 picks entry 7,
        // multiple 3 with length 0.25; a rate of 1 scales to 14 and is held to entry 13.
        m.frequency = kMultiples[n];
        m.frequencyNoteValue.length = kNoteLengths[n] * 4.0f;
        m.frequencyNoteValue.sync = true;
    }
    m.routeCount = 1;
    m.modulatorType = kModulatorLfo;
    // Numbers 2, 5 and 6 share the rectangle and differ in pulse width; an unlisted number leaves
    // the modulator's waveform as it was.
    switch (waveform) {
    case 0: m.lfo.waveform = kWaveSine; break;
    case 1: m.lfo.waveform = kWaveTriangle; break;
    case 2:
        m.lfo.waveform = kWaveRectangle;
        m.pulseWidth = 0.5f;
        break;
    case 3: m.lfo.waveform = kWaveSawtooth; break;
    case 5:
        m.lfo.waveform = kWaveRectangle;
        m.pulseWidth = 0.15f;
        break;
    case 6:
        m.lfo.waveform = kWaveRectangle;
        m.pulseWidth = 0.3f;
        break;
    default: break;
    }
    // Only the upper half of the setting delays: 0.75 gives 1500 and 1 gives 3000.
    if (delay > 0.5f)
        m.lfo.delay = static_cast<float>((double(delay) * 6.0 - 3.0) * 1000.0);
    ++slot;
}

void applyHalionSoundSettings(Group& group, const HalionSampleParameters& parameters)
{
    const HalionSampleParameters p = limitedHalionParameters(parameters);
    ModulatorBuilder build(group, p);

    // A one-shot sample gets no envelope on its volume here, though a matrix entry with source 13
    // can still build that envelope.
    if (p.ampEnvelopeAmount > 0.0f && p.oneShot != 1) {
        if (ModulationRoute* route = build.ampEnvelopeRoute()) {
            route->target = kTargetVolume;
            route->intensity = p.ampEnvelopeAmount;
        }
    }
    if (p.velocityToVolume > 0.0f)
        build.addExternal(kSourceVelocity, 0, kTargetVolume, p.velocityToVolume);

    const bool modulated = std::fabs(p.filterEnvelopeAmount - 0.5) >= kNeutral || std::fabs(p.velocityToCutoff) >= kNeutral;
    bool filterUsed = false;
    FilterSettings& filter = group.filter;
    // An almost fully open low-pass or high-pass changes next to nothing, so without modulation it
    // does not count as used. The band filters shape the sound at any cutoff and count regardless.
    switch (p.filterType) {
    case 0:
        filter.type = p.filterSlope == 1.0f ? kFilterLp4Pole : kFilterLp2Pole;
        filterUsed = p.filterFrequency <= 0.99f || modulated;
        break;
    case 1:
        filter.type = kFilterHp2Pole;
        filterUsed = p.filterFrequency >= 0.01f || modulated;
        break;
    case 2:
        filter.type = kFilterBp4Pole;
        filterUsed = true;
        break;
    case 3:
        filter.type = kFilterBr4Pole;
        filterUsed = true;
        break;
    default: break;
    }
    const double cutoff = halionCutoffCurve(p.filterFrequency);
    filter.cutoff = static_cast<float>(cutoff);
    filter.resonance = p.filterResonance;

    // Setting filterEnvelopeOff to 1 drops the velocity route along with the envelope, but leaves
    // filterUsed alone.
    if (filter.type != kFilterNone && filterUsed && p.filterEnvelopeOff != 1) {
        if (std::fabs(p.filterEnvelopeAmount - 0.5) >= kNeutral) {
            if (ModulationRoute* route = build.filterEnvelopeRoute()) {
                route->target = kTargetFilterCutoff;
                route->intensity = 2.0f * p.filterEnvelopeAmount - 1.0f;
            }
        }
        if (std::fabs(p.velocityToCutoff) >= kNeutral) {
            // The sign is turned round and the depth follows the cutoff: -0.5 at a cutoff of 0.8
            // gives 0.4.
            const double intensity = std::clamp(-double(p.velocityToCutoff) * cutoff, -1.0, 1.0);
            build.addExternal(kSourceVelocity, 0, kTargetFilterCutoff, static_cast<float>(intensity));
        }
    }

    // Glide claims its slot before the matrix is read, so sources first needed there share what is
    // left.
    if (p.glideTime > 0.0f && build.nextInternal() < kNumInternalModulators) {
        InternalModulator& m = group.internalModulators[build.nextInternal()++];
        m.modulatorType = kModulatorGlide;
        m.routeCount = 1;
        m.routes[0].target = kTargetPitch;
        m.routes[0].intensity = 1.0f;
        m.glide.glideType = kGlideTime;
        m.glide.coef = p.glideTime * 3000.0f;
    }

    bool modWheel = false;
    for (int i = 0; i < 12; ++i) {
        const HalionModulationEntry& e = i < 6 ? p.matrixA[i] : p.matrixB[i - 6];
        if (e.modSource < 1 || e.modSource > 21 || e.amountSelector < 22 || e.modDestination > 5
            || e.modDestination == 0)
            continue;
        float amount = matrixAmount(p, e.amountSelector);
        if (!(std::fabs(amount) >= kNeutral))
            continue;
        ModulationRoute* route = nullptr;
        switch (e.modSource) {
        case 1: route = build.lfoRoute(1); break;
        case 2: route = build.lfoRoute(2); break;
        case 3:
        case 19: route = build.newExternal(kSourceVelocity); break;
        case 4:
        case 20: route = build.newExternal(kSourcePitchBend); break;
        case 5:
        case 21:
            route = build.newExternal(kSourceMidiCC, 1);
            modWheel = true;
            break;
        case 6: route = build.newExternal(kSourceMonoAfterTouch); break;
        case 7:
        case 8:
        case 9:
        case 10:
            route = build.newExternal(kSourceMidiCC,
                                      static_cast<uint8_t>(static_cast<uint32_t>(p.controllerNumbers[e.modSource - 7])));
            break;
        case 12: route = build.filterEnvelopeRoute(); break;
        case 13: route = build.ampEnvelopeRoute(); break;
        case 14:
        case 18: route = build.newExternal(kSourceKeyPos); break;
        default: break;
        }
        // There is no route when the source has no case, such as 11, or when no slot or route is
        // free. Leaving before the destination is read keeps a dropped entry from switching the
        // filter on.
        if (!route)
            continue;
        switch (e.modDestination) {
        case 1:
            route->target = kTargetFilterCutoff;
            filterUsed = true;
            break;
        case 2:
            route->target = kTargetFilterQ;
            filterUsed = true;
            break;
        case 3: route->target = kTargetVolume; break;
        case 4: route->target = kTargetPan; break;
        case 5:
            route->target = kTargetPitch;
            if (modWheel)
                amount *= kModWheelPitchScale;
            break;
        default: break; // negative: the route keeps its target
        }
        route->intensity = amount;
    }

    // The type had to stay until now: an open low-pass that looked idle above is needed after all
    // when a matrix entry aims at its cutoff or resonance.
    if (!filterUsed)
        filter.type = kFilterNone;
}
