#pragma once

#include "Engine/Import/Sf2/Sf2Bank.h"

#include <cstdint>
#include <vector>

// What one zone of a bank says itself: each value with a flag telling
// whether the zone set it. Serves as a global zone and as the working copy
// of the zone being read.
struct ZoneGeneratorRecord {
    template <typename T>
    struct Given {
        T value{};
        bool given = false;
        void set(T v)
        {
            value = v;
            given = true;
        }
    };
    Given<int32_t> loopStartOffset, loopEndOffset, startOffset, endOffset;
    Given<bool> loop;
    Given<int32_t> keyHigh, keyLow, rootKey, exclusiveClass, velocityHigh, velocityLow;
    Given<float> volAttack, volHold, volDecay, volSustain, volRelease, pan, tune;
    Given<bool> keyTracking;
    Given<float> modAttack, modHold, modDecay, modSustain, modRelease, cutoff, resonance, modEnvToCutoff,
        modEnvToPitch, modLfoDelay, modLfoFrequency, modLfoToCutoff, modLfoToPitch, modLfoToVolume, vibLfoDelay,
        vibLfoFrequency, vibLfoToPitch;
    // Set only by the generators that name an instrument or a sample.
    Given<int32_t> instrument, sampleId;
};

// The values a zone works with: the defaults, overlaid by a global zone,
// then by the zone's own generators. At preset level the times, the
// frequencies, tuning and cutoff are factors on the instrument zone's values
// and the sustains are added.
// The defaults are the bank format's own: every key and velocity, envelope
// times of -12000 timecents (about 1 ms) and no sustain attenuation, so a
// zone that leaves a generator out sounds as other players make it sound.
// volSustain is an attenuation in dB; modSustain the fraction (0..1) by
// which the modulation envelope falls from its peak.
struct Sf2ZoneValues {
    static constexpr float kShortestTime = 1.0f / 1024.0f; // seconds

    int32_t loopStartOffset = 0, loopEndOffset = 0, startOffset = 0, endOffset = 0;
    bool loop = false;
    int32_t keyLow = 0, keyHigh = 127, velocityLow = 0, velocityHigh = 127;
    int32_t rootKey = -1, exclusiveClass = 0;
    float volAttack = kShortestTime, volHold = kShortestTime, volDecay = kShortestTime, volSustain = 0,
          volRelease = kShortestTime;
    float modAttack = kShortestTime, modHold = kShortestTime, modDecay = kShortestTime, modSustain = 0,
          modRelease = kShortestTime;
    float pan = 0.5f, tune = 1, cutoff = 20000, resonance = 0;
    bool keyTracking = true;
    float modLfoDelay = 0, modLfoFrequency = 8.176f, vibLfoDelay = 0, vibLfoFrequency = 8.176f;
    float modEnvToPitch = 0, modEnvToCutoff = 0, modLfoToPitch = 0, modLfoToCutoff = 0, modLfoToVolume = 0,
          vibLfoToPitch = 0;

    static Sf2ZoneValues presetDefaults();
};

enum class Sf2Level { preset, instrument };

// Applies one generator by the conversion table of its level to the values
// and to the zone's own record. Generators the level ignores change nothing.
void applyGenerator(Sf2Level level, const Sf2Bank::Generator& generator, Sf2ZoneValues& values,
                    ZoneGeneratorRecord& record);
// Overlays the given values of a global zone on defaults.
void applyRecord(Sf2Level level, const ZoneGeneratorRecord& record, Sf2ZoneValues& values);
// Puts low below high and both into 0..127.
void orderRanges(Sf2ZoneValues& values);

// The normalised cutoff of a frequency: 0 at about 43.3 Hz, 1 at about 21.3 kHz.
float normalisedCutoff(float hertz);

// One envelope in milliseconds, its sustain as a level 0..1.
struct Sf2Envelope {
    float attack = 0, hold = 0, decay = 0, sustain = 1, release = 0;
};

struct Sf2Lfo {
    float frequency = 0; // Hz
    float delay = 0;     // seconds
};

// One instrument zone combined with its preset zone: everything the group
// and the zone of ours are made from.
struct Sf2ConvertedZone {
    int leftSample = -1; // the mono sample, or the left of a pair
    int rightSample = -1;
    int rootKey = 60;
    float tune = 1;      // zone tuning factor, the sample's correction included
    float pan = 0.5f;
    int keyLow = 0, keyHigh = 127, velocityLow = 0, velocityHigh = 127;
    int32_t startOffset = 0, endOffset = 0;
    bool loop = false;
    uint32_t loopStart = 0, loopEnd = 0; // frames from the sample's start, when loop is set
    // The zone loops, but its sample's loop lies outside the sample (or ends
    // where it starts): loop is off, and the zone plays without one.
    bool loopOutsideSample = false;
    int32_t loopStartOffset = 0, loopEndOffset = 0; // frames of the file, by which the zone moves its loop
    bool keyTracking = true;
    int voiceGroup = 0; // 0: none
    Sf2Envelope volumeEnvelope, modEnvelope;
    // The modulation envelope as it drives the cutoff: short attacks become 0.
    Sf2Envelope modCutoffEnvelope;
    float modEnvToCutoff = 0, modEnvToPitch = 0; // 0 when below the threshold
    Sf2Lfo modLfo, vibLfo;
    float modLfoToCutoff = 0, modLfoToPitch = 0, modLfoToVolume = 0, vibLfoToPitch = 0;
    bool velocityToCutoff = false;
    float velocityToCutoffIntensity = 1;
    bool filter = false;
    float cutoff = 1;    // normalised
    float resonance = 0;
};

// Whether an instrument zone made a zone, or why not.
enum class Sf2ZoneFit {
    made,
    outsideRanges,  // keys or velocities outside the preset zone's: no note could select it
    noSuchSample,   // the sample number is outside the bank's sample headers
    unusableSample, // the sample's frames lie outside the sample data, or in a sound ROM
    unplayableRate, // the sample (or the other half of its pair) has a rate outside kMinSampleRate..kMaxSampleRate
};

// Whether the engine plays a sample recorded at rate (the sample readers
// refuse any other).
bool playableSf2Rate(uint32_t rate);

// Combines an instrument zone's values with its preset zone's into out when
// it makes a zone.
Sf2ZoneFit combineZone(const Sf2Bank& bank, const Sf2ZoneValues& zone, int sampleIndex, const Sf2ZoneValues& preset,
                       bool combineStereo, Sf2ConvertedZone& out);
