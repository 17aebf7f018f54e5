#pragma once

// Note values applied to a voice's own copies of its group's signal
// modules: the equaliser bands and versatile-filter stages of its filter,
// and the parameters of its distortion, stereo, shaper and lo-fi inserts.
// Each record starts from a copy of the group's settings made on first use
// within one note, so records on one parameter compose in record order.

#include "Engine/Model/EffectSettings.h"

#include <optional>

class Group;
class Voice;
struct NoteTimeModulation;

struct SignalModuleSettings {
    std::optional<FilterSettings> filter;
    std::optional<DistortionSettings> distortion;
    std::optional<StereoSettings> stereo;
    std::optional<ShaperSettings> shaper;
    std::optional<LofiSettings> lofi;
};

// Applies one record of a note source (value v) when its target is one of
// these modules' parameters; cutoff and resonance are the note's present
// filter values (the plain filter's own targets). Answers whether the
// target was one of them (applied or not: the module may be missing).
bool applySignalModuleRecord(Voice& voice, const Group& group, const NoteTimeModulation& record, float v,
                             float cutoff, float resonance, SignalModuleSettings& settings) noexcept;
