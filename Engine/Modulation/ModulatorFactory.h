#pragma once

#include "Engine/Modulation/Modulator.h"
#include "Engine/Model/ObjectBlock.h"

#include <cstddef>

// The modulator factory: builds the object of a modulator kind (1 to 13) in
// place, and keeps or replaces the object in a group's holder by kind.

// Size and alignment of one object of the kind (0 for kinds outside 1..13).
size_t modulatorSize(int kind) noexcept;
size_t modulatorAlignment(int kind) noexcept;
// A slot that can hold a copy of any modulator kind (a voice's module slot).
extern const size_t kModulatorSlotSize;
inline constexpr size_t kModulatorSlotAlignment = 64;

// Constructs the modulator of the kind in zero-filled memory of at least
// modulatorSize(kind) bytes, gives it the sample rate and stores its kind.
// Null for a kind outside 1..13.
Modulator* constructModulator(int kind, void* memory, float sampleRate) noexcept;
// Runs the destructor of a modulator built by constructModulator.
void destroyModulator(void* object) noexcept;

// Keeps the holder's object while the requested kind equals the holder's kind;
// otherwise destroys it and builds the new kind in its place, with the group's
// sample rate. recreated tells whether an object was destroyed or built. False
// for a kind outside 0..13 or when memory is short; the holder is then empty
// and of kind 0, so no set-up ever runs on an object that is not there.
bool createModulator(ModuleHolder<Modulator>& holder, int kind, float sampleRate, bool& recreated) noexcept;
