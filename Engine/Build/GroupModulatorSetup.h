#pragma once

#include "Engine/Modulation/Envelopes/DbdEnvelope.h"

// How a group's internal modulator settings become its run-time object: the
// kind the settings call for, and the set-up of each kind with its times and
// rates converted at the group's song tempo and sample rate.

class Group;
class Modulator;
struct InternalModulator;

// Tempo-sync limits of the set-up.
constexpr float kMinSyncedRateHz = 0.02f;
constexpr float kMaxSyncedRateHz = 210.0f;
constexpr float kMaxLfoDelayMs = 5000.0f;
constexpr float kMaxAttackHoldMs = 15000.0f;
constexpr float kMaxDecayReleaseMs = 25000.0f;
constexpr float kMaxStageTimeMs = 40000.0f;
// Frames between two values of a modulator whose one route drives a slow target.
constexpr int kSlowTargetControlStep = 32;

// What the set-up makes of an internal modulator's settings.
struct ModulatorChoice {
    int kind = 0;      // ModulatorKind; 0 for none
    bool keep = false; // leave the holder as it is (XSync)
    bool valid = true; // false for a sub-type outside its table
};
ModulatorChoice chooseModulatorKind(const InternalModulator& settings) noexcept;

// 32 when the modulator has exactly one route and it drives a target that
// is read once per 32 frames (filter, loop points, other modulators'
// parameters, equaliser and insert parameters), else 1.
int controlStepFor(const InternalModulator& settings) noexcept;

// A frequency in hertz on the 0..1 scale that frequency modulation moves:
// (ln(8 f) + 2.74) / 10.695, held to 0..1 (0 for f of 0 or less).
float normalisedFrequency(float hz) noexcept;

// Gives the group's object of internal modulator k (of the kind that
// chooseModulatorKind answered) every setting, tempo-synced values converted
// at the group's song tempo. A free-running envelope, LFO or step modulator
// gets its shared buffer and the shared buffer mode. recreated: the object
// was just built (LFOs and step modulators start from their reset state).
void setupInternalModulator(Group& group, int k, Modulator& modulator, bool recreated) noexcept;
