#pragma once

// Per-voice copies of a group's run-time modules. Every voice owns one slab
// of a single arena, cut into fixed slots, each as large as the largest
// object of its family: the filter's, then as many modulator places as a
// group has modulator holders, then one per insert effect. A modulator copy
// takes the first free place when it is made and gives it back when it goes,
// so that a voice's few copies sit side by side after its filter (lines and
// pages the block render reads together) and two copies never overlap. Each
// is copy-constructed in its slot by its own class.

#include "Engine/Model/ModulationSettings.h"

#include <cstddef>
#include <cstdint>
#include <memory>

class DspModule;
class InsertEffect;
class Modulator;
class Voice;

constexpr int kVoiceInsertSlots = 6;

// One voice's objects that live in its slab; only the audio thread touches
// it once the engine runs.
struct VoiceModuleSlab {
    // The copy of each group modulator holder, or null.
    Modulator* modulator[kNumModulators] = {};
    DspModule* filter = nullptr;
    InsertEffect* insert[kVoiceInsertSlots] = {};
    std::byte* modulatorMemory = nullptr;
    std::byte* filterMemory = nullptr;
    std::byte* insertMemory = nullptr;
    // The modulator places in use (bit p: place p).
    uint64_t usedPlaces = 0;
    // The note values of the group's note records as this voice's note set
    // them (release velocity from its release on), so that copies re-synced
    // with the group mid-note get the same note modulation again.
    float noteValue[kNumExternalModulators] = {};
    bool released = false;

    // Runs the destructors of the copies it holds and forgets them.
    void clear() noexcept;
    // Memory for a new modulator copy of a holder that has none: the first
    // free place, taken from now on.
    std::byte* placeModulator() noexcept;
    // Destroys holder k's copy, if any, and frees its place.
    void dropModulator(int k) noexcept;
};

class VoiceModuleArena {
public:
    VoiceModuleArena() = default;
    VoiceModuleArena(const VoiceModuleArena&) = delete;
    VoiceModuleArena& operator=(const VoiceModuleArena&) = delete;
    ~VoiceModuleArena();

    // Memory for count voices, sized from the largest object of each family;
    // false when it cannot be had.
    bool allocate(int count) noexcept;
    VoiceModuleSlab* slab(int voice) noexcept;
    int count() const noexcept { return mCount; }

    static size_t modulatorSlotBytes() noexcept;
    static size_t filterSlotBytes() noexcept;
    static size_t insertSlotBytes() noexcept;

private:
    std::unique_ptr<VoiceModuleSlab[]> mSlabs;
    std::byte* mMemory = nullptr;
    int mCount = 0;
};

// The modulator copy of the voice for group holder k, or null.
Modulator* voiceModulatorOfHolder(const Voice& voice, int k) noexcept;
