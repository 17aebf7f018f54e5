#pragma once

#include "Engine/Modulation/AudioBlock.h"
#include "Engine/Effects/Effect.h"
#include "Engine/Model/EffectSettings.h"

#include <cstdint>

class FilterEffect;
class Instrument;
class InsertEffect;
class ModelServices;

// The instrument's insert chain: one insert effect of each of the seven
// kinds in the instrument's holders, run once per render block on the
// instrument's summed pair before it is routed.

// Brings the seven effects up to date with the instrument's insert settings.
// An Allocate update (user-interface thread) builds, off to the side, each
// missing effect and a filter effect in place of one whose module kind
// changes, and publishes them with a copy of the settings
// (publishInstrumentEffects): the render applies the copy to the effects it
// runs at its next block, and the replaced effects are retired to services.
// An InPlace one (between blocks on the audio thread) gives an effect without
// a rate the engine's rate (resetting it), applies every settings record to
// the published effects and clears every modulation input; it builds nothing
// and answers false when an effect is missing or the filter's module would
// have to change. False too when an effect or the filter's module could not
// be built for want of memory; an Allocate update notes the kinds it leaves
// to build in Instrument::unbuiltInserts.
bool updateInsertEffects(ModelServices& services, Instrument& instrument, float sampleRate,
                         EffectUpdate update = EffectUpdate::Allocate);

// A bit (1u << kind) for every insert effect an InPlace update cannot bring
// up to date from the filter settings filterFx: one the published set lacks,
// and the filter effect while its module must change kind.
uint32_t insertEffectsToBuild(const Instrument& instrument, const FilterEffectSettings& filterFx) noexcept;

// The InPlace update of the insert effects inserts (by kind 1..7) from
// settings; the render's application of a published set uses it too.
bool applyInsertSettings(Effect* const (&inserts)[kNumInsertEffects + 1], const InstrumentEffectSettings& settings,
                         float sampleRate, EffectUpdate update) noexcept;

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

// The last active insert effect of the chain carries the instrument's output
// gains; the others get unity. Audio thread: no lock, no allocation.
void setInsertChainGains(Instrument& instrument, float left, float right) noexcept;
// The instrument's master filter stands in its insert chain, not bypassed,
// with a module that is not switched off.
bool isMasterFilterActive(const Instrument& instrument) noexcept;

// The effect of one kind (model numbering 1..7) in the instrument's published
// set, or null while it is not built.
InsertEffect* instrumentInsertEffect(const Instrument& instrument, int kind) noexcept;
FilterEffect* instrumentFilterEffect(const Instrument& instrument) noexcept;
