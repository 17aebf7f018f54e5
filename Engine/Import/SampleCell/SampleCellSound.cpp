/*
 * Converts the sound settings of a SampleCell instrument into one Group: modulators, their routes,
 * velocity response and filter. convertSampleCellSound runs the steps. It writes envelopes and
 * LFOs into fixed internal slots, then turns modulation records into routes, with a Conversion
 * carrying the count of external slots used and whether a filter was addressed. Intensities are
 * scaled after that, because the scaling must see the routes of all records. The curve functions
 * are plain maths on file values and can be called on their own.
 */
#include "Engine/Import/SampleCell/SampleCellSound.h"

#include "Engine/Model/Group.h"
#include "Engine/Model/ModelServices.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace {

constexpr int kEnvelopes = 3;
constexpr int kLfos = 2;
// Slots 0..2 are the envelopes and 3..4 the LFOs. destination() and the source codes 7..11 rely on
// this order with literal numbers, so it cannot change alone.
constexpr int kSoundModulators = kEnvelopes + kLfos;
// Natural logs of the ratio between longest and shortest envelope time, and of the shortest time
// itself, 0.02 seconds.
constexpr double kLn1100 = 7.003065458786462;
constexpr double kLn2000 = 7.600902459542082;
constexpr double kLn6250 = 8.740336742730447;
constexpr double kLn002 = -3.912023005428146;
constexpr double kMaxAttackMs = 15000.0;
constexpr double kMaxDecayMs = 25000.0;
constexpr int kNoFilterCutoff = 255;

// The file's values run 0..99; anything outside is damage and would give
// NaN from the fractional powers below.
double fileValue(double v) { return std::clamp(v, 0.0, 99.0); }

// What a destination code asks of a route. The set flags tell "write this" from "leave what the
// route already holds", which a plain 0 or -1 could not.
struct Destination {
    bool ignored = false;
    bool setTarget = false;
    int16_t target = 0;
    bool setModulator = false;
    int16_t modulator = -1;
    float factor = 1.0f;
    bool filter = false;
};

Destination destination(unsigned d)
{
    Destination r;
    const auto to = [&](int16_t target) {
        r.setTarget = true;
        r.target = target;
    };
    const auto on = [&](int16_t target, int16_t modulator) {
        to(target);
        r.setModulator = true;
        r.modulator = modulator;
    };
    // The envelopes offer these four targets in the same order. Code 7 is the first target of
    // envelope 0, 15 the third of envelope 1 and 21 the intensity of envelope 2.
    constexpr int16_t kEnvelopeTargets[] = {kTargetAhdsrAttack, kTargetAhdsrAttack + 2, kTargetAhdsrAttack + 4,
                                            kTargetIntensityUpper};
    switch (d) {
    case 0: to(kTargetPitch); break;
    case 1: to(kTargetPan); break;
    case 2: to(kTargetVolume); break;
    case 3:
        to(kTargetFilterQ);
        r.filter = true;
        break;
    case 5:
    case 9:
    case 14:
    case 19: r.ignored = true; break;
    case 6: to(kTargetPlayPos); break;
    case 7: case 8: case 10: case 11: on(kEnvelopeTargets[d == 7 ? 0 : d == 8 ? 1 : d == 10 ? 2 : 3], 0); break;
    case 12: case 13: case 15: case 16: on(kEnvelopeTargets[d == 12 ? 0 : d == 13 ? 1 : d == 15 ? 2 : 3], 1); break;
    case 17: case 18: case 20: case 21: on(kEnvelopeTargets[d == 17 ? 0 : d == 18 ? 1 : d == 20 ? 2 : 3], 2); break;
    case 22:
        on(kTargetFrequency, 3);
        // The same figure as the slope in sampleCellLfoFrequency.
        r.factor = 0.4957f;
        break;
    case 23: on(kTargetIntensityUpper, 3); break;
    case 24:
        on(kTargetFrequency, 4);
        r.factor = 0.555f;
        break;
    case 25: on(kTargetIntensityUpper, 4); break;
    case 26:
        to(kTargetFilterCutoff);
        r.filter = true;
        break;
    default: break; // 4 and above 26 keep the slot's target
    }
    return r;
}

bool allowedForInternalSource(unsigned d)
{
    // Envelopes and LFOs may not drive envelope stages or intensities, nor the second LFO;
    // external sources are not held to this list.
    return d <= 3 || d == 22 || d == 23 || d == 26;
}

struct ExternalSourceOf {
    uint8_t source;
    uint8_t cc;
};

// Indexed by the file's source code 0..6, so the order is fixed. The second field matters for the
// MIDI controller entries, 1 and 64.
constexpr std::array<ExternalSourceOf, 7> kExternalSources = {{
    {kSourceKeyPos, 0},
    {kSourceVelocity, 0},
    {kSourceReleaseVelocity, 0},
    {kSourceMonoAfterTouch, 0},
    {kSourceMidiCC, 1},
    {kSourcePitchBend, 0},
    {kSourceMidiCC, 64},
}};

// State carried from record to record: externalCount is also the index of the next free external
// slot.
struct Conversion {
    Group& group;
    int externalCount = 0;
    bool filterFlag = false;
};

void convertSampleCellModulation(const SampleCellModulation& record, Conversion& c)
{
    const Destination dest = destination(record.destination);
    // Tested before a slot is claimed, so an idle record does not use up one of the limited
    // external modulators.
    if (dest.ignored || record.amount == 0)
        return;
    const auto source = static_cast<int16_t>(record.source);
    ModulatorRoutes* modulator = nullptr;
    if (source >= 0 && source < static_cast<int>(kExternalSources.size())) {
        // Each external record takes a slot of its own, even when the source repeats; once they
        // are full, further ones are dropped.
        if (c.externalCount >= kNumExternalModulators)
            return;
        ExternalModulator& ext = c.group.externalModulators[c.externalCount++];
        ext.enabled = true;
        ext.routeCount = 0;
        ext.source = kExternalSources[static_cast<size_t>(source)].source;
        ext.ccNumber = kExternalSources[static_cast<size_t>(source)].cc;
        modulator = &ext;
    } else if (source >= 7 && source <= 11) {
        if (!allowedForInternalSource(record.destination))
            return;
        // Codes 7..9 are the envelopes, 10 and 11 the LFOs. Their routes are appended to the slot,
        // so several records can share one modulator.
        modulator = &c.group.internalModulators[source - 7];
    } else {
        return;
    }
    if (modulator->routeCount < 0 || modulator->routeCount >= kMaxModulationRoutes)
        return;
    ModulationRoute& route = modulator->routes[modulator->routeCount];
    if (dest.setTarget)
        route.target = dest.target;
    if (dest.setModulator)
        route.targetModIdx = dest.modulator;
    // An amount of 99 gives 1 before the factor; 50 on destination 24 gives 50/99 * 0.555, about
    // 0.28.
    route.intensity = static_cast<float>(record.amount) * kOneOver99 * dest.factor;
    // Volume needs its own curve, with the cube root for source 0 alone.
    if (record.destination == 2)
        route.intensity = volumeModulationIntensity(route.intensity, source == 0);
    c.filterFlag = c.filterFlag || dest.filter;
    // Counted last, so a record that returned early leaves no half-written route in use.
    ++modulator->routeCount;
}

void normalizeModulationIntensities(Group& group, const std::array<float, kSoundModulators>& amounts)
{
    for (int m = 0; m < kSoundModulators; ++m) {
        InternalModulator& mod = group.internalModulators[m];
        const int count = std::clamp(mod.routeCount, 0, kMaxModulationRoutes);
        for (int j = 0; j < count; ++j) {
            // Room for all routes of the internal modulators plus one per external, the most that
            // consider() can add.
            std::array<ModulationRoute*, kSoundModulators * kMaxModulationRoutes + kNumExternalModulators> found{};
            size_t n = 0;
            float b = 0.0f;
            const auto consider = [&](ModulationRoute& r) {
                if (r.target == kTargetIntensityUpper && r.targetModIdx == m) {
                    // The highest level this modulator can reach: its own amount plus the
                    // strongest route onto its intensity. An amount of 0.5 with a route of 0.3
                    // gives 0.8.
                    b = std::max(b, amounts[static_cast<size_t>(m)] + r.intensity);
                    found[n++] = &r;
                }
            };
            for (int k = 0; k < kSoundModulators; ++k) {
                InternalModulator& other = group.internalModulators[k];
                for (int r = 0; r < std::clamp(other.routeCount, 0, kMaxModulationRoutes); ++r)
                    consider(other.routes[r]);
            }
            for (ExternalModulator& ext : group.externalModulators)
                consider(ext.routes[0]);
            if (b > 0.0f) {
                const float limit = std::min(1.0f, b);
                mod.routes[j].intensity *= limit;
                for (size_t k = 0; k < n; ++k)
                    found[k]->intensity *= limit - amounts[static_cast<size_t>(m)];
            } else {
                // Without a route that lifts the level above zero, the modulator's own amount is
                // the plain scale. It may be negative, which inverts the route.
                mod.routes[j].intensity *= amounts[static_cast<size_t>(m)];
            }
        }
    }
}

} // namespace

double sampleCellEnvelopeTime(double v, bool thirdAttack, bool isDecayOrRelease)
{
    // The decay or release flag outranks thirdAttack. The spans are 0.02 to 40 seconds for decay
    // and release, to 22 for an attack and to 125 for the third attack, before the caps.
    const double lnN = isDecayOrRelease ? kLn2000 : thirdAttack ? kLn6250 : kLn1100;
    double t = std::exp(fileValue(v) * double(kOneOver99) * lnN + kLn002);
    // Takes the 20 ms floor away, so value 0 of the third attack is exactly 0 ms; the other times
    // start at 20 ms.
    if (thirdAttack && !isDecayOrRelease)
        t -= std::exp(kLn002);
    // Seconds become milliseconds here. A decay of 99 would be 40000 ms and is held at 25000.
    return std::min(1000.0 * t, isDecayOrRelease ? kMaxDecayMs : kMaxAttackMs);
}

double sampleCellSustain(double s)
{
    // Value 99 gives 1, 50 about 0.011 and 0 practically silence.
    return std::exp2(-32.666666666666664 * std::pow((99.0 - fileValue(s)) * 0.010101010101010102, 2.3));
}

double sampleCellLfoFrequency(double rate)
{
    // Position on a logarithmic scale from 0.02 to 210. Rate 0 lands at 0.2114, a frequency of
    // about 0.14, and rate 99 at 0.7071, about 13.9.
    const float p = static_cast<float>(std::pow(fileValue(rate) * double(kOneOver99), 0.425) * 0.4957 + 0.2114);
    const float span = static_cast<float>(std::log(210.0) - std::log(0.02));
    const float low = static_cast<float>(std::log(0.02));
    return std::exp(double(p) * double(span) + double(low));
}

float volumeModulationIntensity(float x, bool cubeRoot)
{
    const double s = x < 0 ? -1.0 : 1.0;
    // The sign is set aside so that both directions follow one curve. An x of 0.0625 gives g = 0.5
    // and intensity 0.5, or about 0.21 with the cube root; x = 0 gives 0.
    double g = std::exp2(-96.0 * std::fabs(double(x)) * 0.16666666666666666);
    if (cubeRoot)
        g = std::cbrt(g);
    return static_cast<float>(s * (1.0 - g));
}

void convertSampleCellSound(Group& group, const std::vector<SampleCellEnvelope>& envelopes,
                            const std::vector<SampleCellLfo>& lfos,
                            const std::vector<SampleCellModulation>& modulations, const SampleCellGeneral& general)
{
    // Stays 0 for an envelope or LFO the file lacks, which silences routes placed on that slot.
    std::array<float, kSoundModulators> amounts{};
    // Records append at routeCount, so old counts must go first; a count still 0 later marks an
    // unused slot.
    for (int m = 0; m < kSoundModulators; ++m)
        group.internalModulators[m].routeCount = 0;

    for (int k = 0; k < kEnvelopes && k < static_cast<int>(envelopes.size()); ++k) {
        const SampleCellEnvelope& e = envelopes[static_cast<size_t>(k)];
        InternalModulator& m = group.internalModulators[k];
        m.modulatorType = kModulatorEnvelope;
        m.envelope.envelopeType = kEnvelopeAhdsr;
        m.envelope.atkCurving = 0.0f;
        m.envelope.attack = static_cast<float>(sampleCellEnvelopeTime(e.attack, k == 2, false));
        m.envelope.hold = 0.0f;
        m.envelope.decay = static_cast<float>(sampleCellEnvelopeTime(e.decay, false, true));
        m.envelope.release = static_cast<float>(sampleCellEnvelopeTime(e.release, false, true));
        m.envelope.sustain = static_cast<float>(sampleCellSustain(e.sustain));
        amounts[static_cast<size_t>(k)] = static_cast<float>(e.amount) * kOneOver99;
        // The third envelope is the volume envelope. Its route 0 is taken here, so records that
        // use it as a source start at route 1.
        if (k == 2) {
            m.routeCount = 1;
            m.routes[0].target = kTargetVolume;
        }
    }
    for (int k = 0; k < kLfos && k < static_cast<int>(lfos.size()); ++k) {
        const SampleCellLfo& l = lfos[static_cast<size_t>(k)];
        InternalModulator& m = group.internalModulators[kEnvelopes + k];
        m.modulatorType = kModulatorLfo;
        m.frequency = static_cast<float>(sampleCellLfoFrequency(l.rate));
        switch (l.shape) {
        case 0: m.lfo.waveform = kWaveSine; break;
        case 1: m.lfo.waveform = kWaveTriangle; break;
        case 2:
        case 3: m.lfo.waveform = kWaveSawtooth; break;
        case 4: m.lfo.waveform = kWaveRectangle; break;
        case 5:
        case 6: m.lfo.waveform = kWaveRandom; break;
        default: break;
        }
        float amount = static_cast<float>(l.amount) * kOneOver99;
        // Shapes 2 and 3 share the sawtooth; the negated amount makes 2 run the other way.
        if (l.shape == 2)
            amount = -amount;
        amounts[static_cast<size_t>(kEnvelopes + k)] = amount;
    }

    Conversion c{group};
    for (const SampleCellModulation& record : modulations)
        convertSampleCellModulation(record, c);

    // Must follow the records, since only then is it known which slots drive nothing.
    for (int m = 0; m < kSoundModulators; ++m)
        if (group.internalModulators[m].routeCount == 0)
            group.internalModulators[m].setDefaults();

    normalizeModulationIntensities(group, amounts);

    // Velocity sensitivity takes the next free external slot, after the scaling, so its intensity
    // stays as computed. If the records used them all, it is left out.
    if (c.externalCount < kNumExternalModulators) {
        ExternalModulator& v = group.externalModulators[c.externalCount];
        v.enabled = true;
        v.source = kSourceVelocity;
        v.routeCount = 1;
        v.routes[0].target = kTargetVolume;
        v.routes[0].intensity
            = volumeModulationIntensity(static_cast<float>(general.velocitySensitivity()) * kOneOver99, true);
    }

    // A cutoff of 255 or more leaves the group's filter untouched, unless a record modulates
    // cutoff or resonance and so needs one.
    if (general.filterCutoff() < kNoFilterCutoff || c.filterFlag) {
        group.filter.type = general.filterType() == 4 ? kFilterLp4Pole : kFilterLp1Pole;
        // Damaged values must not leave the filter's 0..1 range.
        group.filter.cutoff = std::clamp(static_cast<float>(general.filterCutoff()) * 0.0039215689f, 0.0f, 1.0f);
        // Cutoff is divided by 255 and resonance by 160, so a resonance of 80 gives 0.5.
        group.filter.resonance = std::clamp(static_cast<float>(general.filterResonance()) * 0.00625f, 0.0f, 1.0f);
    }

    // The group is built once the import has placed it.
    ModelServices unplaced;
    group.validateModulationTargets(false, false, false, false, false, unplaced);
}
