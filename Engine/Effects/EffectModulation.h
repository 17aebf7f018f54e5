#pragma once

#include <cstdint>

class DspModule;
class InsertEffect;

// Attaching the voice's modulation buffers (one value per 32 frames of the
// sub-block) to its filter module and insert effect copies, by modulation
// target id: 4 "filterCutoff", 5 "filterQ", 15..23 "eqFreq1" .. "eqGain3",
// 24 "vfShift", 25 "vfType", 26 "vfBypass" for filter modules; 32
// "distortionIntensity", 33 "stereoSpreadIntensity", 34 "shaper",
// 35 "bitdepth", 36 "downsample", 37 "noiselevel" for insert effects.

// Detaches every modulation input of the module.
void clearFilterModulation(DspModule& module) noexcept;
// Attaches buffer to the input of target; false when the module has no such
// input (another kind, or an equaliser band beyond its band count).
bool attachFilterModulation(DspModule& module, int32_t target, const float* buffer) noexcept;

void clearInsertModulation(InsertEffect& effect) noexcept;
bool attachInsertModulation(InsertEffect& effect, int32_t target, const float* buffer) noexcept;

// The buffer attached to the input of target, or null (also for a target the
// module or effect does not have).
const float* attachedFilterModulation(const DspModule& module, int32_t target) noexcept;
const float* attachedInsertModulation(const InsertEffect& effect, int32_t target) noexcept;
