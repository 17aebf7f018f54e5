#pragma once

#include "Engine/Modulation/Modulator.h"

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
// The holder's type-erased destroy function: runs the modulator's destructor.
void destroyModulator(void* object) noexcept;

// Keeps the holder's object while the requested kind equals the holder's kind;
// otherwise destroys it and builds the new kind in its place. recreated tells
// whether an object was destroyed or built. False for a kind above 13 or when
// memory is short; the holder is then empty and of kind 0.
//
// The holder provides: an int32 `kind`; and `block` with holdsObject(),
// destroyObject(), and allocateObject(size, alignment, destroy) returning
// zero-filled memory (or null) whose object the block destroys with `destroy`.
template <class Holder>
bool createModulator(Holder& holder, int kind, float sampleRate, bool& recreated) noexcept
{
    recreated = false;
    if (kind == holder.kind)
        return true;
    if (holder.block.holdsObject()) {
        recreated = true;
        holder.block.destroyObject();
    }
    holder.kind = 0;
    if (kind == 0)
        return true;
    if (kind < 0 || kind > kLastModulatorKind)
        return false;
    void* memory = holder.block.allocateObject(modulatorSize(kind), modulatorAlignment(kind), &destroyModulator);
    if (!memory)
        return false;
    constructModulator(kind, memory, sampleRate);
    holder.kind = kind;
    recreated = true;
    return true;
}
