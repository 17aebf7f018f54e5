#pragma once

#include <cstdint>

struct InternalModulator;

// Curves of the modulation editor's small displays, computed the way the
// modulators sound: the envelopes by running real envelope objects at a
// preview rate, the LFOs by running real LFO objects at an audio rate.
// User-interface thread only.

constexpr int kAhdsrPreviewColumns = 173;
constexpr int kLfoPreviewPoints = 53;

// Adds level times the waveform (LfoWaveform 0..4) to points[0..count-1],
// count points spanning halfCycles half periods; other waves add nothing.
// The random shape draws a new value every half period and differs from
// call to call.
void addLfoShape(int wave, float* points, int count, float level, float pulseWidth, double halfCycles);

struct AhdsrPreviewKnobs {
    float attackCurve = 0.0f; // the curve control's mapped value
    float attack = 0.0f;
    float hold = 0.0f;
    float decay = 0.0f;
    float sustain = 0.0f;
    float release = 0.0f;
};

// One value 0..1 per display column.
void ahdsrPreview(const AhdsrPreviewKnobs& knobs, float (&columns)[kAhdsrPreviewColumns]);
// One height 0..height per column of a display width columns wide: the pitch
// ratio 1 in the middle, an octave up at the top. decay1 and decay2 are the
// knob values; the break level comes from the modulator (-1 while bypassed).
void dbdPreview(const InternalModulator& modulator, float decay1, float decay2, int32_t* heights, int width,
                int height);
// The LFO display: 1 to 13 half periods as the normalised rate 0..1 asks,
// one value -1..1 per point from the LFO object of the waveform (LfoWaveform
// 0..4; other waves show nothing), run as fast as lfoFrequency (the LFO's
// own, in Hz) where the points allow it. The random waveform differs from
// call to call.
void lfoPreview(int wave, float normalisedRate, float lfoFrequency, float (&points)[kLfoPreviewPoints]);
// The half periods the display spans at a normalised rate.
double lfoPreviewHalfCycles(float normalisedRate);
// How the display runs the LFO: at this frequency, a point every
// framesPerPoint frames at 44100 Hz.
struct LfoPreviewRun {
    float frequency = 0.0f;
    int framesPerPoint = 1;
};
LfoPreviewRun lfoPreviewRun(float normalisedRate, float lfoFrequency);
