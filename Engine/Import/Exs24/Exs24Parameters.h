#pragma once

#include "Engine/Import/Exs24/Exs24File.h"

class Group;
class Instrument;

// Turns an EXS24 file's instrument parameters into settings of one new group
// (levels, envelopes, LFOs, routes, filter, pitch envelope or glide, start
// offset) and of its instrument (master volume and tune, voice group 0).

// Envelope time in milliseconds of a 0..127 value.
double exsEnvelopeTime(double v, double d);
// Sustain level 0..1 of a 0..127 value.
double exsSustainLevel(double v);
// Glide and pitch-envelope decay time in milliseconds.
double exsGlideTime(double v);
// Depth of the LFO route to pitch.
double exsPitchLfoDepth(double v);
// Play-position offset as a fraction of the sample.
double exsSampleStartOffset(double v);

struct ExsLfoRate {
    double frequency = 0.0; // Hz, or cycles per note value when noteValue > 0
    double noteValue = 0.0; // in beats; 0: free running
};

// The file's LFO rate index: 0..33 synced, 35..126 free, 34 "off".
inline constexpr int kExsLfoRateOff = 34;
inline constexpr double kExsFallbackLfoHz = 512.0;
ExsLfoRate exsLfoRate(int rateIndex);

// The waveform codes of the file's LFOs.
enum ExsLfoWave : int {
    kExsWaveTriangle = 0,
    kExsWaveSawDown = 1,
    kExsWaveSawUp = 2,
    kExsWaveRectangle = 3,
    kExsWaveRectangleInverted = 4,
    kExsWaveRandom = 5,
    kExsWaveRandomSmooth = 6,
};

void applyExsParameters(Instrument& instrument, Group& group, const ExsParameterBlock& p);
