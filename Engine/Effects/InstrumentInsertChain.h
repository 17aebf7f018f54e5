#pragma once

#include "Engine/Modulation/AudioBlock.h"
#include "Engine/Effects/Effect.h"

#include <cstdint>

class FilterEffect;
class Instrument;
class InsertEffect;

// The instrument's insert chain: one insert effect of each of the seven
// kinds in the instrument's holders, run once per render block on the
// instrument's summed pair before it is routed.

// Builds the seven effects where a holder is still empty (user-interface
// thread: it allocates). False when one could not be built.
bool ensureInsertEffects(Instrument& instrument);

// Brings the seven effects up to date with the instrument's insert settings:
// gives an effect without a rate the engine's rate (resetting it), applies
// every settings record and clears every modulation input. An Allocate
// update (user-interface thread) builds missing effects and a changed filter
// module; an InPlace one (between blocks on the audio thread) leaves them
// for the next update that may allocate. False when an effect or the
// filter's module could not be built for want of memory.
bool updateInsertEffects(Instrument& instrument, float sampleRate, EffectUpdate update = EffectUpdate::Allocate);

// Runs the chain on the instrument's block in place: nothing while the
// instrument has no active insert effect; otherwise at each position 1..7
// the first effect in the order compressor, inverter, shaper, lo-fi, stereo,
// distortion, filter that stands there and is not bypassed (the filter also
// needs a module whose own bypass is clear). The instrument's output gains,
// handed to the chain through setInsertEffectOutputGains, are applied once:
// by the effect that runs last, or directly when none runs.
void processInsertEffects(Instrument& instrument, const AudioBlock& block) noexcept;

// Output gains of one insert effect, by the model's insert numbering 1..7.
// Audio thread: no lock, no allocation.
void setInsertEffectOutputGains(Instrument& instrument, int kind, float left, float right) noexcept;

// The instrument's filter effect holds a module whose bypass is clear.
bool filterEffectModuleActive(const Instrument& instrument) noexcept;

// The effect in one of the instrument's insert holders (model numbering
// 1..7), or null while it is not built.
InsertEffect* instrumentInsertEffect(const Instrument& instrument, int kind) noexcept;
FilterEffect* instrumentFilterEffect(const Instrument& instrument) noexcept;
