/*
 * Turns SoundFont generators into engine zone values in two stages. applyGenerator scales raw
 * amounts into Sf2ZoneValues and notes in a record what was given, so that applyRecord can replay
 * a global zone beneath later ones. combineZone then merges an instrument zone with its preset
 * zone: times, frequencies and tuning multiply, sustains add, and key and velocity ranges
 * intersect. Instrument values are absolute while preset values are mostly factors, so the level
 * passed in must match the generator's origin. Ranges must go through orderRanges before they are
 * combined.
 */
#include "Engine/Import/Sf2/Sf2ZoneConversion.h"

#include "Engine/Samples/Sample.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// Modulation amounts at or below this size make no modulator.
constexpr float kAmountThreshold = 0.05f;
// A volume attack this long (ms) lets velocity open the filter as well.
constexpr float kVelocityCutoffAttackMs = 8.0f;
// A shorter modulation attack (ms) becomes instant for the cutoff, but not for pitch.
constexpr float kModCutoffMinAttackMs = 7.5f;
// On the 0 to 1 cutoff scale this is about 15.6 kHz; from here up a static filter is left out.
constexpr float kNoFilterAbove = 0.95f;
// A preset pan this close to 0.5 counts as centred, since (0 + 500) * 0.001f may miss it by
// rounding.
constexpr float kPanEpsilon = 1.1920928955078125e-07f;
constexpr float kMaxSustainDb = 100.0f;
constexpr int kMaxVoiceGroup = 63;
constexpr int kUnpitched = 255;
constexpr int kDefaultRoot = 60;

// Turns cents into a ratio: 1200 gives 2, -1200 gives 0.5 and 0 gives 1. For time generators the
// same ratio is read as seconds.
float cents(int v) { return std::exp2(static_cast<float>(v) / 1200.0f); }

// The ranges the bank format allows; amounts beyond them come only from
// broken or hostile banks and would give absurd times and frequencies.
int clampAmount(Sf2Level level, int op, int v)
{
    const bool preset = level == Sf2Level::preset;
    switch (op) {
    case 5: case 6: case 7: case 10: case 11: return std::clamp(v, -12000, 12000);
    // An instrument's cutoff is absolute, about 19 Hz to 19.9 kHz after conversion; a preset's is
    // a shift and may be negative.
    case 8: return preset ? std::clamp(v, -12000, 12000) : std::clamp(v, 1500, 13500);
    case 9: return std::clamp(v, 0, 960);
    case 13: return std::clamp(v, -960, 960);
    case 17: return std::clamp(v, -500, 500);
    case 21: case 23: case 27: case 35: return preset ? std::clamp(v, -12000, 12000) : std::clamp(v, -12000, 5000);
    case 22: case 24: return preset ? std::clamp(v, -16000, 16000) : std::clamp(v, -16000, 4500);
    case 26: case 28: case 30: case 34: case 36: case 38:
        return preset ? std::clamp(v, -12000, 12000) : std::clamp(v, -12000, 8000);
    case 29: return std::clamp(v, 0, 1000);
    case 37: return std::clamp(v, 0, 1440);
    case 51: return std::clamp(v, -120, 120);
    case 52: return std::clamp(v, -99, 99);
    // -1 is kept, as it means that the zone sets no root key of its own.
    case 58: return std::clamp(v, -1, 127);
    default: return v;
    }
}

template <typename T>
void overlay(T& value, const ZoneGeneratorRecord::Given<T>& given)
{
    if (given.given)
        value = given.value;
}

} // namespace

// Neutral values for a preset level: 1 where combineZone multiplies and 0 where it adds, so a
// preset without generators leaves those instrument values unchanged.
Sf2ZoneValues Sf2ZoneValues::presetDefaults()
{
    Sf2ZoneValues v;
    v.volAttack = v.volHold = v.volDecay = v.volRelease = 1;
    v.modAttack = v.modHold = v.modDecay = v.modRelease = 1;
    v.volSustain = v.modSustain = 0;
    v.modLfoDelay = v.modLfoFrequency = v.vibLfoDelay = v.vibLfoFrequency = 1;
    v.cutoff = 1;
    return v;
}

// Applies one generator to the running values and notes it in the record. The order of generators
// matters for those that replace a value, where the last one wins; offsets and tuning accumulate.
// Generators without a case are ignored.
void applyGenerator(Sf2Level level, const Sf2Bank::Generator& generator, Sf2ZoneValues& values,
                    ZoneGeneratorRecord& record)
{
    const bool instrument = level == Sf2Level::instrument;
    const int op = generator.op;
    const int v = clampAmount(level, op, generator.amount);
    const auto setF = [](float& value, ZoneGeneratorRecord::Given<float>& given, float x) {
        value = x;
        given.set(x);
    };
    // The offsets only count in an instrument zone; they add to the global
    // zone's. A bank that repeats them stops at the 32-bit range.
    const auto addOffset = [&](int32_t& value, ZoneGeneratorRecord::Given<int32_t>& given, int32_t amount) {
        if (!instrument)
            return;
        // Adding in 64 bits avoids signed overflow before the clamp. The record receives the
        // running sum, not the single amount, so a global zone replays its total.
        value = static_cast<int32_t>(std::clamp<int64_t>(int64_t{value} + amount, INT32_MIN, INT32_MAX));
        given.set(value);
    };
    const auto time = [&](float& value, ZoneGeneratorRecord::Given<float>& given) { setF(value, given, cents(v)); };
    const auto frequency = [&](float& value, ZoneGeneratorRecord::Given<float>& given) {
        // In an instrument, 0 cents stands for 8.176 Hz, so 6900 gives about 440 Hz. In a preset
        // the result is a bare factor: 1200 doubles the instrument's frequency.
        setF(value, given, instrument ? 8.176f * cents(v) : cents(v));
    };
    switch (op) {
    case 0: addOffset(values.startOffset, record.startOffset, v); break;
    case 1: addOffset(values.endOffset, record.endOffset, v); break;
    case 2: addOffset(values.loopStartOffset, record.loopStartOffset, v); break;
    case 3: addOffset(values.loopEndOffset, record.loopEndOffset, v); break;
    // Coarse offsets count in steps of 32768 frames and share the fine offset's sum: coarse 2 and
    // fine 100 give 65636.
    case 4: addOffset(values.startOffset, record.startOffset, v * 32768); break;
    case 12: addOffset(values.endOffset, record.endOffset, v * 32768); break;
    case 45: addOffset(values.loopStartOffset, record.loopStartOffset, v * 32768); break;
    case 50: addOffset(values.loopEndOffset, record.loopEndOffset, v * 32768); break;
    case 5: setF(values.modLfoToPitch, record.modLfoToPitch, v / 1200.0f); break;
    case 6: setF(values.vibLfoToPitch, record.vibLfoToPitch, v / 1200.0f); break;
    case 7: setF(values.modEnvToPitch, record.modEnvToPitch, v / 1200.0f); break;
    case 8: frequency(values.cutoff, record.cutoff); break;
    case 9: setF(values.resonance, record.resonance, v / 960.0f); break;
    case 10: setF(values.modLfoToCutoff, record.modLfoToCutoff, v / 1200.0f); break;
    // Full scale is 12000 cents here, against 1200 for the LFO: 6000 gives 0.5.
    case 11: setF(values.modEnvToCutoff, record.modEnvToCutoff, v / 12000.0f); break;
    case 13: setF(values.modLfoToVolume, record.modLfoToVolume, v / 1200.0f); break;
    // Maps -500 to 0 (left), 0 to 0.5 (centre) and 500 to 1 (right).
    case 17: setF(values.pan, record.pan, (v + 500) * 0.001f); break;
    case 21: time(values.modLfoDelay, record.modLfoDelay); break;
    case 22: frequency(values.modLfoFrequency, record.modLfoFrequency); break;
    case 23: time(values.vibLfoDelay, record.vibLfoDelay); break;
    case 24: frequency(values.vibLfoFrequency, record.vibLfoFrequency); break;
    case 26: time(values.modAttack, record.modAttack); break;
    case 27: time(values.modHold, record.modHold); break;
    case 28: time(values.modDecay, record.modDecay); break;
    case 29: setF(values.modSustain, record.modSustain, v * 0.001f); break;
    case 30: time(values.modRelease, record.modRelease); break;
    case 34: time(values.volAttack, record.volAttack); break;
    case 35: time(values.volHold, record.volHold); break;
    case 36: time(values.volDecay, record.volDecay); break;
    // Tenths of a dB: 60 becomes 6 dB of attenuation.
    case 37: setF(values.volSustain, record.volSustain, v * 0.1f); break;
    case 38: time(values.volRelease, record.volRelease); break;
    case 41:
        // The cast reads the amount as unsigned, so a high index doesn't turn negative. In an
        // instrument this generator has no effect.
        if (!instrument)
            record.instrument.set(static_cast<uint16_t>(generator.amount));
        break;
    case 43:
        // Both ends are set together and may be reversed until orderRanges runs.
        values.keyLow = generator.low();
        values.keyHigh = generator.high();
        record.keyLow.set(values.keyLow);
        record.keyHigh.set(values.keyHigh);
        break;
    case 44:
        values.velocityLow = generator.low();
        values.velocityHigh = generator.high();
        record.velocityLow.set(values.velocityLow);
        record.velocityHigh.set(values.velocityHigh);
        break;
    // Tuning multiplies into what is there, a global zone's included. One semitone and 50 cents
    // give 1.0595 * 1.0293, about 1.0905, in either order.
    case 51: values.tune *= std::exp2(v / 12.0f); record.tune.set(values.tune); break;
    case 52: values.tune *= cents(v); record.tune.set(values.tune); break;
    case 53:
        if (instrument)
            record.sampleId.set(static_cast<uint16_t>(generator.amount));
        break;
    case 54:
        if (instrument) {
            // Only the lowest bit decides: 1 and 3 loop, 0 and 2 don't.
            values.loop = (v & 1) != 0;
            record.loop.set(values.loop);
        }
        break;
    case 56:
        // Tracking is on or off with no scale between: 49 switches it off, 50 leaves it as it
        // stands.
        if (v < 50) {
            values.keyTracking = false;
            record.keyTracking.set(false);
        }
        break;
    case 57:
        if (instrument) {
            values.exclusiveClass = std::clamp(v, 0, kMaxVoiceGroup);
            record.exclusiveClass.set(values.exclusiveClass);
        }
        break;
    case 58:
        if (instrument) {
            values.rootKey = v;
            record.rootKey.set(v);
        }
        break;
    default: break;
    }
}

// Lays a global zone's given values over v. It has to run before the zone's own generators, or the
// global ones would win. The instrument and sample indices are not copied, so a global zone can't
// lend its target to another zone.
void applyRecord(Sf2Level level, const ZoneGeneratorRecord& r, Sf2ZoneValues& v)
{
    if (level == Sf2Level::instrument) {
        overlay(v.loopStartOffset, r.loopStartOffset);
        overlay(v.loopEndOffset, r.loopEndOffset);
        overlay(v.startOffset, r.startOffset);
        overlay(v.endOffset, r.endOffset);
        overlay(v.loop, r.loop);
        overlay(v.rootKey, r.rootKey);
        overlay(v.exclusiveClass, r.exclusiveClass);
    }
    overlay(v.keyHigh, r.keyHigh);
    overlay(v.keyLow, r.keyLow);
    overlay(v.velocityHigh, r.velocityHigh);
    overlay(v.velocityLow, r.velocityLow);
    overlay(v.volAttack, r.volAttack);
    overlay(v.volHold, r.volHold);
    overlay(v.volDecay, r.volDecay);
    overlay(v.volSustain, r.volSustain);
    overlay(v.volRelease, r.volRelease);
    overlay(v.pan, r.pan);
    overlay(v.tune, r.tune);
    overlay(v.keyTracking, r.keyTracking);
    overlay(v.modAttack, r.modAttack);
    overlay(v.modHold, r.modHold);
    overlay(v.modDecay, r.modDecay);
    overlay(v.modSustain, r.modSustain);
    overlay(v.modRelease, r.modRelease);
    overlay(v.cutoff, r.cutoff);
    overlay(v.resonance, r.resonance);
    overlay(v.modEnvToCutoff, r.modEnvToCutoff);
    overlay(v.modEnvToPitch, r.modEnvToPitch);
    overlay(v.modLfoDelay, r.modLfoDelay);
    overlay(v.modLfoFrequency, r.modLfoFrequency);
    overlay(v.modLfoToCutoff, r.modLfoToCutoff);
    overlay(v.modLfoToPitch, r.modLfoToPitch);
    overlay(v.modLfoToVolume, r.modLfoToVolume);
    overlay(v.vibLfoDelay, r.vibLfoDelay);
    overlay(v.vibLfoFrequency, r.vibLfoFrequency);
    overlay(v.vibLfoToPitch, r.vibLfoToPitch);
}

// Swapping comes before clamping, so 90 to 30 becomes 30 to 90. A low end above 127 is kept: 200
// to 250 becomes 200 to 127, which combineZone then rejects as outside the preset's range.
void orderRanges(Sf2ZoneValues& v)
{
    if (v.keyLow > v.keyHigh)
        std::swap(v.keyLow, v.keyHigh);
    if (v.velocityLow > v.velocityHigh)
        std::swap(v.velocityLow, v.velocityHigh);
    v.keyLow = std::max(v.keyLow, 0);
    v.keyHigh = std::min(v.keyHigh, 127);
    v.velocityLow = std::max(v.velocityLow, 0);
    v.velocityHigh = std::min(v.velocityHigh, 127);
}

// Places a frequency on a logarithmic 0 to 1 scale, from about 43.3 Hz to about 21.3 kHz. 1000 Hz
// gives (6.908 - 3.768) * 0.1613, about 0.51.
float normalisedCutoff(float hertz)
{
    // Written as a negation so that NaN also ends here instead of passing through the clamp.
    if (!(hertz > 0))
        return 0;
    return std::clamp((std::log(hertz) - 3.768f) * 0.16133455947598535f, 0.0f, 1.0f);
}

namespace {

// Attack, hold, decay and release in seconds, each times its preset factor.
struct EnvelopeTimes {
    float attack, hold, decay, release;
};

Sf2Envelope envelope(const EnvelopeTimes& zone, const EnvelopeTimes& factors, float sustain)
{
    // Half a second with a preset factor of 2 gives 1000 ms.
    const auto ms = [](float seconds, float factor) { return seconds * factor * 1000.0f; };
    return {ms(zone.attack, factors.attack), ms(zone.hold, factors.hold), ms(zone.decay, factors.decay), sustain,
            ms(zone.release, factors.release)};
}

// The volume envelope's sustain is an attenuation in dB.
Sf2Envelope volumeEnvelope(const Sf2ZoneValues& zone, const Sf2ZoneValues& preset)
{
    // The two levels' dB values add before the cap. Each 6 dB halves the level, so 12 dB gives
    // 0.25; at the 100 dB cap a tiny level above zero remains.
    const float db = std::clamp(zone.volSustain + preset.volSustain, 0.0f, kMaxSustainDb);
    return envelope({zone.volAttack, zone.volHold, zone.volDecay, zone.volRelease},
                    {preset.volAttack, preset.volHold, preset.volDecay, preset.volRelease}, std::exp2(-db / 6.0f));
}

// The modulation envelope's sustain is a fall from the peak, as a fraction.
Sf2Envelope modulationEnvelope(const Sf2ZoneValues& zone, const Sf2ZoneValues& preset)
{
    // Falls add too: 0.3 in the zone and 0.2 in the preset leave a sustain of 0.5.
    const float fall = std::clamp(zone.modSustain + preset.modSustain, 0.0f, 1.0f);
    return envelope({zone.modAttack, zone.modHold, zone.modDecay, zone.modRelease},
                    {preset.modAttack, preset.modHold, preset.modDecay, preset.modRelease}, 1.0f - fall);
}

// Drops amounts too small to matter and limits the rest: 0.04 gives 0, 0.3 stays and 2.5 gives 1.
// Callers can thus test for a modulator with != 0.
float amount(float a)
{
    return (a > kAmountThreshold || a < -kAmountThreshold) ? std::clamp(a, -1.0f, 1.0f) : 0.0f;
}

// The loop of a header, from the sample's start; false when it does not lie
// inside the sample.
bool headerLoop(const Sf2Bank::SampleHeader& h, uint32_t& start, uint32_t& end)
{
    // These checks also keep the unsigned subtractions below from wrapping. With a sample at 1000
    // to 5000, a loop at 2000 to 4000 becomes 1000 to 3000; an empty loop is refused.
    if (h.loopStart < h.start || h.loopEnd > h.end || h.loopStart >= h.loopEnd)
        return false;
    start = h.loopStart - h.start;
    end = h.loopEnd - h.start;
    return true;
}

} // namespace

bool playableSf2Rate(uint32_t rate)
{
    return rate >= static_cast<uint32_t>(kMinSampleRate) && rate <= static_cast<uint32_t>(kMaxSampleRate);
}

// Merges the two levels and resolves the sample or linked pair. Only made leaves out complete:
// noSuchSample doesn't touch it, and the other failures leave it partly filled. For unplayableRate
// both sample indices are set, which importInstrumentZones relies on to name the bad sample.
Sf2ZoneFit combineZone(const Sf2Bank& bank, const Sf2ZoneValues& zone, int sampleIndex, const Sf2ZoneValues& preset,
                       bool combineStereo, Sf2ConvertedZone& out)
{
    const auto& samples = bank.samples();
    if (sampleIndex < 0 || static_cast<size_t>(sampleIndex) >= samples.size())
        return Sf2ZoneFit::noSuchSample;
    out = Sf2ConvertedZone{};
    // Pan is replaced, not summed: a zone at 0.2 keeps it under a centred preset, but moves to 0.8
    // if the preset says 0.8.
    out.pan = std::fabs(preset.pan - 0.5f) > kPanEpsilon ? preset.pan : zone.pan;
    out.tune = zone.tune * preset.tune;
    const float c = normalisedCutoff(zone.cutoff * preset.cutoff);
    out.resonance = std::clamp(preset.resonance > kAmountThreshold ? preset.resonance : zone.resonance, 0.0f, 1.0f);
    // Either level can switch key tracking off, and neither can switch it back on.
    out.keyTracking = zone.keyTracking && preset.keyTracking;
    // A zone no note could select would only hold its sample in memory.
    if (zone.keyHigh < preset.keyLow || zone.keyLow > preset.keyHigh || zone.velocityHigh < preset.velocityLow
        || zone.velocityLow > preset.velocityHigh)
        return Sf2ZoneFit::outsideRanges;
    // Keeps the overlap: keys 30 to 90 under a preset zone of 60 to 127 give 60 to 90.
    out.keyLow = std::max(zone.keyLow, preset.keyLow);
    out.keyHigh = std::min(zone.keyHigh, preset.keyHigh);
    out.velocityLow = std::max(zone.velocityLow, preset.velocityLow);
    out.velocityHigh = std::min(zone.velocityHigh, preset.velocityHigh);

    const Sf2Bank::SampleHeader& header = samples[static_cast<size_t>(sampleIndex)];
    if (!header.usable)
        return Sf2ZoneFit::unusableSample;
    int left = sampleIndex, right = -1;
    if (combineStereo && header.partner >= 0) {
        // Whichever half the zone names, the pair comes out in the same left and right order.
        // pairMadeAlready needs that to recognise the second half.
        if (header.type & Sf2Bank::kLeft)
            right = header.partner;
        else {
            left = header.partner;
            right = sampleIndex;
        }
    }
    out.leftSample = left;
    out.rightSample = right;
    if (!playableSf2Rate(samples[static_cast<size_t>(left)].sampleRate)
        || (right >= 0 && !playableSf2Rate(samples[static_cast<size_t>(right)].sampleRate)))
        return Sf2ZoneFit::unplayableRate;
    // For a pair, the left header alone supplies root key, pitch correction and loop.
    const Sf2Bank::SampleHeader& main = samples[static_cast<size_t>(left)];
    // The zone's root key wins, then the header's pitch. An unpitched sample (255) or a value
    // above 127 falls back to 60.
    const int root = zone.rootKey >= 0 ? zone.rootKey : main.pitch;
    out.rootKey = (root == kUnpitched || root > 127) ? kDefaultRoot : root;
    out.tune *= std::exp2(main.correction / 1200.0f);
    // Start can only move forward and end only back, so the offsets can shorten the sample but not
    // reach past it.
    out.startOffset = std::max(zone.startOffset, 0);
    out.endOffset = std::min(zone.endOffset, 0);
    out.loop = zone.loop && headerLoop(main, out.loopStart, out.loopEnd);
    // Set only when a loop was asked for and the header's could not be used; the zone is still
    // made, without the loop.
    out.loopOutsideSample = zone.loop && !out.loop;
    out.loopStartOffset = zone.loopStartOffset;
    out.loopEndOffset = zone.loopEndOffset;
    out.voiceGroup = zone.exclusiveClass > 0 ? std::min(zone.exclusiveClass, kMaxVoiceGroup) : 0;

    out.volumeEnvelope = volumeEnvelope(zone, preset);
    out.modEnvelope = modulationEnvelope(zone, preset);
    // The cutoff gets its own copy so that the shortened attack leaves the pitch envelope alone:
    // at 5 ms, pitch keeps 5 and cutoff gets 0.
    out.modCutoffEnvelope = out.modEnvelope;
    if (out.modCutoffEnvelope.attack < kModCutoffMinAttackMs)
        out.modCutoffEnvelope.attack = 0;
    out.modEnvToCutoff = amount(zone.modEnvToCutoff);
    out.modEnvToPitch = amount(zone.modEnvToPitch);
    out.modLfoToCutoff = amount(zone.modLfoToCutoff);
    out.modLfoToPitch = amount(zone.modLfoToPitch);
    out.modLfoToVolume = amount(zone.modLfoToVolume);
    out.vibLfoToPitch = amount(zone.vibLfoToPitch);
    out.modLfo = {zone.modLfoFrequency * preset.modLfoFrequency, zone.modLfoDelay * preset.modLfoDelay};
    out.vibLfo = {zone.vibLfoFrequency * preset.vibLfoFrequency, zone.vibLfoDelay * preset.vibLfoDelay};

    // Tests the final attack in ms, so a preset's factor can bring a zone over the threshold.
    out.velocityToCutoff = out.volumeEnvelope.attack >= kVelocityCutoffAttackMs;
    // An almost open cutoff needs no filter unless something moves it, so velocity and both
    // modulators are checked as well.
    out.filter = c < kNoFilterAbove || out.velocityToCutoff || out.modEnvToCutoff != 0 || out.modLfoToCutoff != 0;
    out.cutoff = c;
    if (out.velocityToCutoff) {
        // Lowers the resting cutoff to leave velocity room to open it. For c = 0.9 the cutoff is
        // 0.6 and the intensity 1 - 0.4 * 0.1 = 0.96; for c = 0.6 they are 0.4 and 0.76.
        out.cutoff = c * 2.0f / 3.0f;
        out.velocityToCutoffIntensity = 1.0f - (1.0f - 2.0f * c / 3.0f) * (1.0f - c);
    }
    return Sf2ZoneFit::made;
}
