#pragma once

#include "Engine/Model/NoteValue.h"

#include <cstdint>


// Settings records of a group's modulators: 16 internal modulators (LFOs,
// envelopes, step modulator, envelope follower, glide) and 32 external ones
// (MIDI and note values through a transfer table), each sending its output to
// up to 16 targets. Plain values: they are copied and swapped whole.
// Fields marked "setter + automation" have two writers, the parameter setter
// and automation, as EffectSettings.h tells.

constexpr int kNumInternalModulators = 16;
constexpr int kNumExternalModulators = 32;
constexpr int kNumModulators = kNumInternalModulators + kNumExternalModulators;
constexpr int kMaxModulationRoutes = 16;
constexpr int kModTableSize = 128;
constexpr int kModTablePointWords = kModTableSize / 32;
constexpr int kMaxEnvelopeStages = 32;
constexpr int kMaxSteps = 32;

enum InternalModulatorType : int32_t {
    kModulatorNone = 0,
    kModulatorLfo = 1,
    kModulatorEnvelope = 2,
    kModulatorStep = 3, // element "Arpegg"
    kModulatorEnvelopeFollower = 4,
    kModulatorGlide = 5,
    kModulatorXSync = 6, // follows internal modulator modIdx
};

enum LfoWaveform : int32_t {
    kWaveSine = 0,
    kWaveRectangle = 1,
    kWaveTriangle = 2,
    kWaveSawtooth = 3,
    kWaveRandom = 4,
    kWaveMulti = 5,
};

enum EnvelopeType : int32_t {
    kEnvelopeAhdsr = 0,
    kEnvelopeKx9 = 1, // multi-stage
    kEnvelopeDbd = 2,
};

enum ExternalSource : uint8_t {
    kSourceNone = 0,
    kSourcePitchBend = 1,
    kSourcePolyAfterTouch = 2,
    kSourceMonoAfterTouch = 3,
    kSourceMidiCC = 4,
    kSourceKeyPos = 5,
    kSourceVelocity = 6,
    kSourceReleaseVelocity = 7,
    kSourceRlsTrigCounter = 8,
};

// The continuous MIDI sources other than controllers that a message hands to
// a group's external modulators.
enum ContinuousSource : int {
    kContinuousPitchBend = 0,
    kContinuousPressure = 1,     // channel pressure
    kContinuousPolyPressure = 2, // of any key
    kContinuousSources = 3,
};

// Route target ids 1..97; 38 and 41 are unused. The ids that name another
// internal modulator's parameter take the route's targetModIdx.
enum ModulationTarget : int16_t {
    kTargetNone = 0,
    kTargetVolume = 1,
    kTargetPan = 2,
    kTargetPitch = 3,
    kTargetFilterCutoff = 4,
    kTargetFilterQ = 5,
    kTargetFormantShift = 6,
    kTargetGrainSize = 7,
    kTargetGrainSpeed = 8,
    kTargetLoopStart = 9,
    kTargetLoopLength = 10,
    kTargetIntensity = 11,
    kTargetIntensityUpper = 12,
    kTargetFrequency = 13,
    kTargetPulseWidth = 14,
    kTargetEqFreq1 = 15,
    kTargetVfShift = 24,
    kTargetVfType = 25,
    kTargetVfBypass = 26,
    kTargetSendLevelDelay = 27,
    kTargetSendLevelChorus = 28,
    kTargetSendLevelReverb = 29,
    kTargetSendLevelFlanger = 30,
    kTargetSendLevelPhaser = 31,
    kTargetDistortionIntensity = 32,
    kTargetStereoSpreadIntensity = 33,
    kTargetShaper = 34,
    kTargetBitdepth = 35,
    kTargetDownsample = 36,
    kTargetNoiselevel = 37,
    kTargetPlayPos = 39,
    kTargetPlayDirection = 40,
    kTargetAhdsrAttack = 42,
    kTargetDbdDecay1 = 47,
    kTargetKx9Level1 = 50,
    kTargetKx9Time1 = 58,
    kTargetArpStep1 = 66,
    kTargetLast = 97,
};

// Patch name of a target id; null for 0, 38, 41 and ids outside 1..97.
const char* modulationTargetName(int target);
// Fills id for one of the target names or "intensity_nc" (11); exact,
// case-sensitive. False, leaving id alone, for any other text.
bool modulationTargetFromName(const char* name, int& id);
// Targets 11..14 and 42..97 address a parameter of another internal modulator
// of the same group, named by the route's targetModIdx.
bool targetAddressesModulator(int target);
// Targets 27..31: index of the send level in SendLevels order (delay, chorus,
// flanger, phaser, reverb), -1 for other targets.
int sendIndexOfTarget(int target);

const char* internalModulatorTypeName(int type); // "lfo", ..., "<unknown>"
const char* lfoWaveformName(int waveform);      // "sine", ...; null when unknown
const char* envelopeTypeName(int type);         // "ahdsr", "kx9", "dbd"; null when unknown
const char* externalSourceName(int source);     // display name or "<unknown>"
const char* externalSourcePatchName(int source); // "pitchBend", ...; null when unknown

struct ModulationRoute {
    int16_t target = kTargetNone;
    int16_t targetModIdx = -1;
    float intensity = 1.0f; // setter + automation

    bool operator==(const ModulationRoute&) const = default;
};

// The route block at the start of both modulator records.
struct ModulatorRoutes {
    ModulationRoute routes[kMaxModulationRoutes];
    int32_t routeCount = 1; // routes in use
    bool bypass = false;

    // routeCount kept within 0..16, whatever a patch stored.
    int activeRouteCount() const;
    // Some route in use has a target.
    bool hasTarget() const;
    // Same route count and, route by route, the same target and, for targets
    // that address a modulator, the same targetModIdx.
    bool routesAlike(const ModulatorRoutes& other) const;
    void resetRoutes();
};

struct LfoSettings {
    int32_t waveform = kWaveSine;
    float delay = 0.0f; // fade-in, ms; setter + automation
    NoteValue delayNoteValue;
    float levelSine = 0.5f; // setter + automation
    float levelRectangle = -0.5f; // setter + automation
    float levelTriangle = 0.5f; // setter + automation
    float levelSawtooth = -0.5f; // setter + automation
    float levelRandom = 0.0f; // setter + automation
};

struct EnvelopeSettings {
    EnvelopeSettings();

    int32_t envelopeType = kEnvelopeAhdsr;
    // ahdsr
    float sustain = 0.25f; // setter + automation
    float attack = 1.0f; // setter + automation
    float hold = 0.0f; // setter + automation
    float decay = 750.0f; // setter + automation
    float release = 1050.0f; // setter + automation
    float atkCurving = -0.332f; // setter + automation
    NoteValue attackNoteValue;
    NoteValue holdNoteValue;
    NoteValue decayNoteValue;
    NoteValue releaseNoteValue;
    // kx9 (multi-stage)
    float levels[kMaxEnvelopeStages] = {};
    float times[kMaxEnvelopeStages] = {};
    float slopes[kMaxEnvelopeStages] = {};
    int32_t loopEnd = 1;
    int32_t loopStart = 0;
    int32_t releaseEnd = 2; // last stage in use
    NoteValue gridNoteValue;
    // dbd
    float breakLevel = -1.0f; // setter + automation
    float decay1 = 250.0f; // setter + automation
    float decay2 = 750.0f; // setter + automation
    NoteValue decay1NoteValue;
    NoteValue decay2NoteValue;
};

struct StepSettings {
    StepSettings();

    uint16_t elementVersion = 0;
    int32_t stepType = 0; // the 32-step kind
    int32_t numSteps = 16;
    float steps[kMaxSteps] = {};
    bool singleTrigger = false;
};

struct EnvelopeFollowerSettings {
    int32_t followerType = 0; // 0 typeA, 1 typeB
    float attack = 25.0f; // setter + automation
    float decay = 750.0f; // setter + automation
    float gain = 1.0f; // setter + automation
    float adaptionSpeed = 0.25f; // setter + automation
};

struct GlideSettings {
    int32_t glideType = 0; // 0 speed, 1 time
    float coef = 250.0f; // setter + automation
    NoteValue coefNoteValue;
};

struct InternalModulator : ModulatorRoutes {
    static constexpr float kDefaultNormalisedRate = 0.4506f; // 1 Hz

    LfoSettings lfo;
    EnvelopeSettings envelope;
    StepSettings step;
    EnvelopeFollowerSettings follower;
    GlideSettings glide;
    uint16_t elementVersion = 0;
    int32_t modulatorType = kModulatorNone;
    int32_t modIdx = 0; // XSync: the modulator followed
    float frequency = 1.0f; // setter + automation
    float pulseWidth = 0.5f; // setter + automation
    bool retrigger = true;
    float normalisedRate = kDefaultNormalisedRate;
    NoteValue frequencyNoteValue;

    // The defaults of a new group's modulator (type none). The element
    // versions keep their values.
    void setDefaults();
    // Has a type and a route with a target.
    bool inUse() const;
    // Same kind (type, and waveform or envelope type) and alike routes.
    bool isAlike(const InternalModulator& other) const;
    // Any of the tempo-synced values that this modulator's kind plays.
    bool usesTempoSync() const;
};

struct ExternalModulator : ModulatorRoutes {
    uint16_t elementVersion = 0;
    float modTable[kModTableSize] = {};
    uint32_t modTablePoints[kModTablePointWords] = {}; // user points, bit i = entry i
    bool useModTable = false;
    bool modTableValid = false;
    bool spareFlag = false;
    bool enabled = false;
    uint8_t source = kSourceNone;
    uint8_t ccNumber = 0;
    float delay = 0.0f; // smoothing of a continuous source, ms

    // The defaults of a new group's modulator; the table and its points keep
    // their values (a new group clears the points itself).
    void setDefaults();
    // Elements older than 0.60 stored an inverted velocity-like table as a
    // negative intensity; turns such a table the current way up.
    void upgradeInvertedTable();
    bool inUse() const;
    bool isAlike(const ExternalModulator& other) const;
    // The default ramp: -1..1 (bipolar) or 0..1, points at 0 and 127 only.
    void resetModTable(bool bipolar);
    bool isPoint(int entry) const;
    void setPoint(int entry, bool on);
    // Sources 1 and 5 map through a bipolar table.
    static bool isBipolarSource(int source);
};
