/*
 * Translates the numbered parameters of an EXS24 file into levels, tuning, filter and modulators
 * of one group and its instrument. Exponential curves and two rate tables turn the file's values
 * into times, depths and frequencies, and applyExsParameters passes the results on. Modulator
 * slots are filled through a ModulatorCursor that starts at slot 0, so the group must come with
 * its modulators unused. The order for an internal modulator is fixed: aimInternal writes target
 * and intensity into the current slot, then its kind is set and the cursor moves on, and from then
 * on lastInternal names it.
 */
#include "Engine/Import/Exs24/Exs24Parameters.h"

#include "Engine/Model/Group.h"
#include "Engine/Model/Instrument.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace {

// Values that stand for 0..127 controls; anything outside is damage and is
// clamped so the curves stay finite and times stay positive.
double control(double v) { return std::clamp(v, 0.0, 127.0); }

// Gives 0 at v = 0 and exp(scale) - 1 at v = range; callers divide by that end value to scale the
// curve to 1.
double expCurve(double v, double scale, double range) { return (std::exp(scale * v / range) - 1.0); }

struct SyncedRate {
    float frequency;
    float noteLength; // fraction of a whole note
};

// Position is the file's rate index. Index 12 is one cycle per quarter note, which exsLfoRate
// answers as frequency 1 and note value 1 beat.
constexpr std::array<SyncedRate, 34> kSyncedRates = {{
    {1, 1.0f / 96}, {1, 1.0f / 64}, {1, 1.0f / 48}, {1, 1.0f / 32}, {1, 1.0f / 24}, {3, 1.0f / 64},
    {1, 1.0f / 16}, {1, 1.0f / 12}, {3, 1.0f / 32}, {1, 1.0f / 8},  {1, 1.0f / 6},  {3, 1.0f / 16},
    {1, 1.0f / 4},  {1, 1.0f / 3},  {3, 1.0f / 8},  {1, 1.0f / 2},  {2, 1.0f / 3},  {3, 1.0f / 4},
    {1, 1},         {4, 1.0f / 3},  {3, 1.0f / 2},  {2, 1},         {3, 1},         {4, 1},
    {5, 1},         {6, 1},         {8, 1},         {10, 1},        {12, 1},        {16, 1},
    {20, 1},        {24, 1},        {28, 1},        {32, 1},
}};

// Hertz for the indexes from kFirstFreeRate up: 35 gives 0.125, 36 gives 0.135 and the last one,
// 126, gives 35.
constexpr std::array<float, 92> kFreeRates = {
    0.125f, 0.135f, 0.14f, 0.15f, 0.16f, 0.17f, 0.18f, 0.19f, 0.2f,  0.21f, 0.225f, 0.24f, 0.25f, 0.27f,
    0.285f, 0.3f,   0.32f, 0.34f, 0.36f, 0.38f, 0.4f,  0.425f, 0.45f, 0.48f, 0.51f, 0.54f, 0.57f, 0.6f,
    0.64f,  0.68f,  0.72f, 0.76f, 0.81f, 0.86f, 0.91f, 0.96f, 1.0f,  1.08f, 1.15f, 1.22f, 1.3f,  1.36f,
    1.45f,  1.53f,  1.62f, 1.72f, 1.83f, 1.92f, 2.0f,  2.1f,  2.3f,  2.43f, 2.6f,  2.73f, 2.89f, 3.2f,
    3.43f,  3.64f,  3.86f, 4.0f,  4.3f,  4.6f,  4.8f,  5.15f, 5.45f, 5.78f, 6.12f, 6.5f,  6.8f,  7.3f,
    7.7f,   8.0f,   8.66f, 9.2f,  9.7f,  10.3f, 11.0f, 11.5f, 12.25f, 13.0f, 13.75f, 14.5f, 15.5f, 16.0f,
    17.0f,  18.5f,  20.0f, 22.0f, 24.5f, 27.5f, 30.0f, 35.0f};

constexpr int kFirstFreeRate = 35;
constexpr float kSilentIntensity = 0.0001f; // keeps a route alive that would otherwise read as unused
constexpr int kModWheel = 1;

// An LFO with a base depth of 0 can still get its depth from the mod wheel, so an exact 0 is
// replaced and other values pass unchanged.
float orSilent(double intensity) { return intensity == 0.0 ? kSilentIntensity : static_cast<float>(intensity); }

// Fills one group's modulators in slot order.
class ModulatorCursor {
public:
    explicit ModulatorCursor(Group& group) : mGroup(group) {}

    InternalModulator& internal() { return mGroup.internalModulators[mInternal]; }
    // -1 until the first nextInternal. While a slot is still being filled, this names the one
    // before it.
    int lastInternal() const { return mInternal - 1; }
    void nextInternal() { ++mInternal; }

    // Route 0 of the next internal modulator, before its kind is set.
    void aimInternal(int16_t target, double intensity)
    {
        InternalModulator& m = internal();
        m.routes[0].target = target;
        m.routes[0].intensity = static_cast<float>(intensity);
        m.routeCount = 1;
    }

    void addExternal(uint8_t source, int16_t target, double intensity, int targetModIdx = -1, uint8_t cc = 0)
    {
        // Each call takes a new external slot, in call order. A targetModIdx of -1 names no
        // internal modulator.
        ExternalModulator& m = mGroup.externalModulators[mExternal++];
        m.enabled = true;
        m.source = source;
        m.ccNumber = cc;
        m.routes[0].target = target;
        m.routes[0].targetModIdx = static_cast<int16_t>(targetModIdx);
        m.routes[0].intensity = static_cast<float>(intensity);
        m.routeCount = 1;
    }

    // A mod-wheel route to the intensity of the modulator just added.
    void addWheelToLastIntensity(double intensity)
    {
        addExternal(kSourceMidiCC, kTargetIntensity, intensity, lastInternal(), kModWheel);
    }

private:
    Group& mGroup;
    int mInternal = 0;
    int mExternal = 0;
};

// Answers true only when the LFO took its slot. On false the routes that aimInternal wrote are
// reset and the cursor stays, so the next modulator uses the same slot and the caller must not add
// a wheel route for this one.
bool addExsLfo(ModulatorCursor& cursor, int delay, int rateIndex, int waveCode)
{
    // Index 34 is the file's "no LFO" setting: the mod wheel then acts
    // directly. A 512 Hz LFO in its place would only distort the sound.
    if (rateIndex == kExsLfoRateOff) {
        cursor.internal().resetRoutes();
        return false;
    }
    const ExsLfoRate rate = exsLfoRate(rateIndex);
    if (rate.frequency < 0.00001) {
        cursor.internal().resetRoutes();
        return false;
    }
    InternalModulator& m = cursor.internal();
    m.modulatorType = kModulatorLfo;
    m.routeCount = 1;
    m.frequency = static_cast<float>(rate.frequency);
    if (rate.noteValue > 0) {
        m.frequencyNoteValue.sync = true;
        m.frequencyNoteValue.length = static_cast<float>(rate.noteValue);
    }
    switch (waveCode) {
    case kExsWaveTriangle: m.lfo.waveform = kWaveTriangle; break;
    case kExsWaveSawDown:
        m.lfo.waveform = kWaveSawtooth;
        // A falling saw is the sawtooth with negated depth. This needs the intensity that
        // aimInternal has already written.
        m.routes[0].intensity = -m.routes[0].intensity;
        break;
    case kExsWaveSawUp: m.lfo.waveform = kWaveSawtooth; break;
    case kExsWaveRectangle: m.lfo.waveform = kWaveRectangle; break;
    case kExsWaveRectangleInverted:
        m.lfo.waveform = kWaveRectangle;
        m.routes[0].intensity = -m.routes[0].intensity;
        break;
    case kExsWaveRandom:
    case kExsWaveRandomSmooth: m.lfo.waveform = kWaveRandom; break;
    default: break;
    }
    if (delay > 0)
        m.lfo.delay = static_cast<float>(delay);
    cursor.nextInternal();
    return true;
}

struct EnvelopeValues {
    int curve, attack, attackLow, decay, sustain, release;
    bool linearSustain;
};

void addExsEnvelope(ModulatorCursor& cursor, const EnvelopeValues& e)
{
    InternalModulator& m = cursor.internal();
    m.modulatorType = kModulatorEnvelope;
    m.routeCount = 1;
    EnvelopeSettings& env = m.envelope;
    env.envelopeType = kEnvelopeAhdsr;
    // About -1/99 per step, so a curve of 99 gives about -1.
    env.atkCurving = -static_cast<float>(e.curve) * 0.01010101f;
    env.attack = static_cast<float>(exsEnvelopeTime(e.attack, 0.125));
    env.hold = 0.0f;
    env.decay = static_cast<float>(exsEnvelopeTime(e.decay, 0.25));
    env.release = static_cast<float>(exsEnvelopeTime(e.release, 0.25));
    // The linear form tops out at 127/128, while the curved one reaches 1 at 127.
    env.sustain = e.linearSustain ? static_cast<float>(control(e.sustain) / 128.0)
                                  : static_cast<float>(exsSustainLevel(e.sustain));
    // Velocity shortens the attack down to the second value. Both are taken
    // as 0..127 first, so a > a2 leaves a above 0 and the ratio finite.
    const double a = control(e.attack);
    const double a2 = control(e.attackLow);
    if (a > a2) {
        // k is the relative change of the attack: 100 down to 50 gives -0.5. If that would end
        // below 6 ms, a cube root replaces it: attack 40 is about 209 ms, and with a second value
        // of 0 k becomes about -0.69 instead of -1.
        double k = (a2 - a) / a;
        const double attackMs = env.attack;
        if (attackMs * (1.0 + k) < 6.0)
            k = std::cbrt(6.0 / attackMs) - 1.0;
        // This envelope's slot is not finished yet, so its index is one past lastInternal.
        cursor.addExternal(kSourceVelocity, kTargetAhdsrAttack, k, cursor.lastInternal() + 1);
    }
    cursor.nextInternal();
}

// Both depth values of an envelope route, with a negative base and a positive
// velocity value settled toward the stronger one.
void settleDepths(int& x, int& y)
{
    // -30 and 50 become 0 and 50, -50 and 30 become -50 and 0, and a tie goes to y. Other sign
    // combinations stay as they are.
    if (x < 0 && y > 0) {
        if (y >= -x)
            x = 0;
        else
            y = 0;
    }
}

} // namespace

// 127 gives 10000 ms whatever d is, while d sets the time at 0: about 5.7 ms for 0.125 and 11.3 ms
// for 0.25.
double exsEnvelopeTime(double v, double d)
{
    return 10000.0 * (expCurve(control(v), 5.4, 127.0) + d) / (std::exp(5.4) - 1.0 + d);
}

// The curve rises late: 64 gives only about 0.17, and 127 gives 1.
double exsSustainLevel(double v) { return expCurve(control(v), 3.22, 127.0) / (std::exp(3.22) - 1.0); }

double exsGlideTime(double v) { return 5000.0 * expCurve(control(v), 4.67, 127.0) / (std::exp(4.67) - 1.0); }

double exsPitchLfoDepth(double v)
{
    // 128 gives 0.5, but the curve is nearly flat below zero: -128 gives only about -0.004.
    return 0.5 * expCurve(std::clamp(v, -128.0, 128.0), 4.795, 128.0) / (std::exp(4.795) - 1.0);
}

double exsSampleStartOffset(double v)
{
    // 127 gives a quarter of the sample, -127 only about -0.007.
    return 0.25 * expCurve(std::clamp(v, -127.0, 127.0), 3.6, 127.0) / (std::exp(3.6) - 1.0);
}

ExsLfoRate exsLfoRate(int r)
{
    // The factor 4 turns fractions of a whole note into beats, so 1/8 becomes 0.5.
    if (r >= 0 && r < static_cast<int>(kSyncedRates.size()))
        return {kSyncedRates[r].frequency, 4.0 * kSyncedRates[r].noteLength};
    if (r >= kFirstFreeRate && r < kFirstFreeRate + static_cast<int>(kFreeRates.size()))
        return {kFreeRates[r - kFirstFreeRate], 0.0};
    // Index 34 ends here as well, so a caller that takes it as "off" has to test for it first.
    return {kExsFallbackLfoHz, 0.0};
}

void applyExsParameters(Instrument& instrument, Group& group, const ExsParameterBlock& block)
{
    const auto P = [&block](unsigned id) { return static_cast<int>(block.value(id)); };
    // importExs runs this for each provisional group with the same block, so the instrument-wide
    // values below are just written again.
    ModulatorCursor cursor(group);

    group.volume = static_cast<float>(std::exp2(P(89) / 12.0));

    const double t = std::exp2(P(45) / 12.0 + P(15) / 1200.0);
    // A ratio outside 0.5..2 is split between instrument and group so that the product stays the
    // same: 18 semitones up is 2.83, stored as 1.41 and 2; 18 down is 0.354, stored as 0.707 and
    // 0.5.
    if (t > 2.0) {
        instrument.masterTune = static_cast<float>(t / 2.0);
        group.tune = 2.0f;
    } else {
        instrument.masterTune = static_cast<float>(t);
    }
    if (instrument.masterTune < 0.5f) {
        instrument.masterTune *= 2.0f;
        group.tune = 0.5f;
    }

    instrument.masterVolume = static_cast<float>(std::exp2(P(7) / 6.0));
    if (P(5) > 0)
        instrument.voiceGroups[0].maxNumVoices = static_cast<int16_t>(P(5));

    // A range of 2 gives about 0.167, and 12 or more gives 1.
    if (P(3) > 0)
        cursor.addExternal(kSourcePitchBend, kTargetPitch, std::min(P(3) / 12.0, 1.0));

    // The volume envelope takes internal slot 0, ahead of the LFOs and other envelopes.
    cursor.aimInternal(kTargetVolume, 1.0);
    addExsEnvelope(cursor, {P(91), P(83), P(82), P(84), P(81), P(85), false});

    // P(89) at 0 and P(90) at -12 give velocity an intensity of 1 - 0.5 = 0.5.
    if (P(90) < P(89))
        cursor.addExternal(kSourceVelocity, kTargetVolume, 1.0 - std::exp2((P(90) - P(89)) / 12.0));

    // Only the first LFO is given a delay; both take the slot that aimInternal has just prepared.
    const auto addLfo = [&](bool second) {
        return second ? addExsLfo(cursor, 0, P(63), P(64)) : addExsLfo(cursor, P(60), P(61), P(62));
    };

    if (P(58) > 0) {
        cursor.aimInternal(kTargetVolume, orSilent(P(59) / 100.0));
        // P(59) at 20 and P(58) at 50 give a base of 0.2 and a wheel route of 0.3. The LFO is
        // added first in the condition: if it took no slot, lastInternal would name another
        // modulator and the wheel would act on that.
        if (addLfo(P(49) != 0) && P(58) != P(59))
            cursor.addWheelToLastIntensity((P(58) - P(59)) / 100.0);
    }
    if (P(59) < 0) {
        cursor.aimInternal(kTargetPan, orSilent(-P(58) / 100.0));
        if (addLfo(P(49) != 0) && P(58) != P(59))
            cursor.addWheelToLastIntensity((P(58) - P(59)) / 100.0);
    }
    if (P(70) > 0 || P(71) > 0) {
        cursor.aimInternal(kTargetPitch, orSilent(exsPitchLfoDepth(P(70))));
        // The depth curve is not linear, so both values are converted before they are subtracted.
        if (addLfo(P(47) != 0) && P(70) != P(71))
            cursor.addWheelToLastIntensity(exsPitchLfoDepth(P(71)) - exsPitchLfoDepth(P(70)));
    }

    // The switch covers the modulators of the cutoff too: with the filter off, none of them takes
    // a slot.
    if (P(44) == 1) {
        FilterSettings& filter = group.filter;
        if (P(28) == 0 || P(28) == 1)
            filter.type = kFilterLp2Pole;
        else if (P(28) == 2 || P(28) == 3)
            filter.type = kFilterLp4Pole;
        // For this type the shaper runs first and the filter second; otherwise the filter is first
        // in order.
        if (P(28) == 3) {
            group.shaper.executionOrder = 1;
            group.shaper.outLevel = 0.8f;
            group.shaper.shape = 0.1f;
            filter.executionOrder = 2;
        } else {
            filter.executionOrder = 1;
        }
        filter.cutoff = static_cast<float>(std::clamp(P(30) * 0.001, 0.0, 1.0));
        filter.resonance = static_cast<float>(std::clamp(P(29) * 0.001, 0.0, 1.0));

        if (P(46) > 0)
            cursor.addExternal(kSourceKeyPos, kTargetFilterCutoff, P(46) * 0.0002);

        if (P(55) != 0 || P(54) != 0) {
            int x = P(55);
            int y = P(54);
            settleDepths(x, y);
            // The velocity value becomes the base when it is positive and P(55) is not negative:
            // P(55) at 20 and P(54) at 60 give a base of 0.6 and a spread of 0.4.
            const bool fromVelocity = x >= 0 && y > 0;
            const double base = (fromVelocity ? y : x) / 100.0;
            const double spread = (fromVelocity ? y - x : x - y) / 100.0;
            cursor.aimInternal(kTargetFilterCutoff, base);
            addExsEnvelope(cursor, {P(91), P(77), P(76), P(78), P(79), P(80), true});
            // The envelope has moved the cursor on, so lastInternal now names it. Equal depths
            // need no velocity route.
            if (std::abs(spread) > 0.001)
                cursor.addExternal(kSourceVelocity, kTargetIntensity, spread, cursor.lastInternal());
        }

        if (P(53) != 0 || P(52) != 0) {
            const bool second = P(48) != 0;
            const int rateIndex = second ? P(63) : P(61);
            bool added = false;
            if (rateIndex != kExsLfoRateOff) {
                cursor.aimInternal(kTargetFilterCutoff, orSilent(P(53) / 128.0));
                added = addLfo(second);
            }
            // With the LFO off there is no internal modulator to aim at, so the wheel moves the
            // cutoff itself, by 0.5 for P(53) at 0 and P(52) at 64.
            if ((rateIndex == kExsLfoRateOff || added) && P(52) != P(53)) {
                const double depth = (P(52) - P(53)) / 128.0;
                if (rateIndex == kExsLfoRateOff)
                    cursor.addExternal(kSourceMidiCC, kTargetFilterCutoff, depth, -1, kModWheel);
                else
                    cursor.addWheelToLastIntensity(depth);
            }
        }
    }

    // Pitch envelope and glide exclude each other, as both take their time from P(20). A depth
    // other than 0 selects the envelope, even when P(20) is 0.
    if (P(72) != 0 || P(73) != 0) {
        int x = P(72);
        int y = P(73);
        settleDepths(x, y);
        const double base = (x >= 0 && y > 0 ? y : x) / 36.0;
        const double spread = (y - x) / 36.0;
        cursor.aimInternal(kTargetPitch, base);
        InternalModulator& m = cursor.internal();
        m.modulatorType = kModulatorEnvelope;
        m.envelope.envelopeType = kEnvelopeDbd;
        m.envelope.breakLevel = 0.0f;
        m.envelope.decay2 = 0.0f;
        m.envelope.decay1 = static_cast<float>(exsGlideTime(P(20)));
        cursor.nextInternal();
        if (std::abs(spread) > 0.001)
            cursor.addExternal(kSourceVelocity, kTargetIntensity, 3.0 * spread, cursor.lastInternal());
    } else if (P(20) > 0) {
        cursor.aimInternal(kTargetPitch, 1.0);
        InternalModulator& m = cursor.internal();
        m.modulatorType = kModulatorGlide;
        m.glide.glideType = 1;
        m.glide.coef = static_cast<float>(exsGlideTime(P(20)));
        cursor.nextInternal();
    }

    // P(94) alone sets the fixed offset, and velocity gets a route only when P(93) differs from
    // it.
    if (P(94) != 0 || P(93) != 0) {
        group.playPosOffset.offset = static_cast<float>(exsSampleStartOffset(P(94)));
        if (P(94) != P(93))
            cursor.addExternal(kSourceVelocity, kTargetPlayPos, exsSampleStartOffset(P(93) - P(94)));
    }
}
