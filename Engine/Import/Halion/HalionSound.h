#pragma once

#include "Engine/Import/Halion/HalionFile.h"

class Group;

// A HALion sample record's sound settings in a new group: amplitude and
// filter envelopes, the two LFOs, glide, velocity routes, the filter and the
// twelve entries of the modulation matrix. Writes the group's records only.
void applyHalionSoundSettings(Group& group, const HalionSampleParameters& parameters);

// The parameters with every value the conversions read made finite and held
// to its range: the settings HALion keeps as 0..1 stay there, the sample's
// volume is 0..16 and its pan 0..1. A damaged file would otherwise put NaN
// or absurd values into filters, LFOs, glides and levels.
HalionSampleParameters limitedHalionParameters(const HalionSampleParameters& parameters);

// The filter cutoff, 0..1, for HALion's frequency setting.
double halionCutoffCurve(float x);
// A loop's tuning offset in cents for HALion's loop tune setting.
double halionLoopTuneCurve(float x);

// A multi-stage envelope at internal modulator slot from a HALion envelope
// and its eight curve values; slot advances.
void buildHalionEnvelope(Group& group, int& slot, const HalionEnvelope& envelope, const double (&curves)[8]);
// An LFO at internal modulator slot; slot advances.
void buildHalionLfo(Group& group, int& slot, float delay, int32_t waveform, float rate, double topFrequency,
                    bool synced);
