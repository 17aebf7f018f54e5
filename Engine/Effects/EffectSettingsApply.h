#pragma once

#include "Engine/Effects/Effect.h"
#include "Engine/Model/EffectSettings.h"

class CompressorEffect;
class DistortionEffect;
class DspModule;
class FilterEffect;
class InverterEffect;
class LofiEffect;
class ShaperEffect;
class StereoEffect;

// Settings records turned into the parameters of the running objects they
// describe. Each applyTo writes the record's insert head and parameters
// into the effect or module and derives what its process needs; run state
// (histories, envelopes, held samples, noise) is left alone.

// Filter or equaliser settings into a module built for the settings' type.
// A module of another kind is left as it is.
void applyTo(const FilterSettings& settings, DspModule& module) noexcept;

// The instrument's filter block into its filter effect: the head, then,
// while the block's own order is positive, the module of the filter type
// (kept when its kind is unchanged, built otherwise) and its settings. An
// InPlace update leaves a change of kind (filterModuleChanges) for a later
// update that may allocate and answers false; false too when a module could
// not be built.
bool applyTo(const FilterEffectSettings& block, FilterEffect& effect,
             EffectUpdate update = EffectUpdate::Allocate) noexcept;
// While the block stands in the chain, the module its filter type asks for
// (none for a type without one) is not the one the effect holds.
bool filterModuleChanges(const FilterEffectSettings& block, const FilterEffect& effect) noexcept;

void applyTo(const CompressorSettings& settings, CompressorEffect& effect) noexcept;
void applyTo(const InverterSettings& settings, InverterEffect& effect) noexcept;
void applyTo(const LofiSettings& settings, LofiEffect& effect) noexcept;
void applyTo(const ShaperSettings& settings, ShaperEffect& effect) noexcept;
void applyTo(const StereoSettings& settings, StereoEffect& effect) noexcept;
void applyTo(const DistortionSettings& settings, DistortionEffect& effect) noexcept;
