#pragma once

#include "Engine/Import/SampleCell/SampleCellFile.h"

#include <vector>

class Group;

// Gives a new group the sound design of a SampleCell instrument: envelopes
// 1..3 and LFOs 1..2 become internal modulators 1..5, modulation records
// become routes, velocity drives the volume and the general record sets the
// filter.

// Envelope and LFO curves of the file's 0..99 values.
double sampleCellEnvelopeTime(double v, bool thirdAttack, bool isDecayOrRelease);
double sampleCellSustain(double s);
double sampleCellLfoFrequency(double rate);
// A volume depth -1..1 on the engine's volume route scale.
float volumeModulationIntensity(float x, bool cubeRoot);

void convertSampleCellSound(Group& group, const std::vector<SampleCellEnvelope>& envelopes,
                            const std::vector<SampleCellLfo>& lfos,
                            const std::vector<SampleCellModulation>& modulations, const SampleCellGeneral& general);
