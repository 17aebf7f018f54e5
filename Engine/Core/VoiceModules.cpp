/*
 * Cuts one aligned allocation into equal stretches, one per voice, and ends the lives of the
 * objects built there. Until allocate succeeds, slab answers null. Callers construct copies in the
 * slots and store the pointers in the slab; clear and dropModulator run the destructors by hand,
 * and the memory itself goes only with the arena.
 */
#include "Engine/Core/VoiceModules.h"

#include "Engine/Effects/Filters/DspModule.h"
#include "Engine/Effects/Effect.h"
#include "Engine/Effects/Inserts/InsertEffectFactory.h"
#include "Engine/Modulation/ModulatorFactory.h"
#include "Engine/Render/Voice.h"

#include <algorithm>
#include <bit>
#include <new>

namespace {

constexpr size_t kSlotAlignment = 64;
static_assert(kModulatorSlotAlignment <= kSlotAlignment && kDspModuleAlignment <= kSlotAlignment &&
                  alignof(InsertEffect) <= kSlotAlignment,
              "every slot starts on a boundary that suits its family");

size_t roundUp(size_t bytes) noexcept
{
    // 1 gives 64, 64 stays 64 and 65 gives 128. Zero counts as one byte, so no slot is empty.
    return (std::max<size_t>(bytes, 1) + kSlotAlignment - 1) / kSlotAlignment * kSlotAlignment;
}

} // namespace

static_assert(kNumModulators <= 64, "a bit per modulator place");

void VoiceModuleSlab::clear() noexcept
{
    for (int k = 0; k < kNumModulators; ++k)
        dropModulator(k);
    if (filter)
        filter->~DspModule();
    // Nulled so that a second clear destroys nothing twice. The note values and the released mark
    // stay as they are.
    filter = nullptr;
    for (InsertEffect*& e : insert) {
        if (e)
            e->~InsertEffect();
        e = nullptr;
    }
}

// With places 0, 1 and 3 taken (binary 1011) the trailing ones number 2, the lowest free place.
// The caller must store its copy in modulator[k], or dropModulator cannot free the place.
std::byte* VoiceModuleSlab::placeModulator() noexcept
{
    // A place per holder: there is always a free one for a holder without a copy.
    const int place = std::countr_one(usedPlaces);
    usedPlaces |= uint64_t{1} << place;
    return modulatorMemory + static_cast<size_t>(place) * VoiceModuleArena::modulatorSlotBytes();
}

void VoiceModuleSlab::dropModulator(int k) noexcept
{
    Modulator*& copy = modulator[k];
    if (!copy)
        return;
    // The place is not stored but worked out from the copy's address, so this comes before the
    // pointer is nulled.
    const auto offset = static_cast<size_t>(reinterpret_cast<std::byte*>(copy) - modulatorMemory);
    copy->~Modulator();
    copy = nullptr;
    usedPlaces &= ~(uint64_t{1} << (offset / VoiceModuleArena::modulatorSlotBytes()));
}

size_t VoiceModuleArena::modulatorSlotBytes() noexcept
{
    return roundUp(kModulatorSlotSize);
}

size_t VoiceModuleArena::filterSlotBytes() noexcept
{
    return roundUp(maxDspModuleSize());
}

size_t VoiceModuleArena::insertSlotBytes() noexcept
{
    return roundUp(maxInsertEffectSize());
}

VoiceModuleArena::~VoiceModuleArena()
{
    for (int v = 0; v < mCount; ++v)
        mSlabs[v].clear();
    ::operator delete(mMemory, std::align_val_t{kSlotAlignment});
}

bool VoiceModuleArena::allocate(int count) noexcept
{
    const size_t modulators = kNumModulators * modulatorSlotBytes();
    const size_t filter = filterSlotBytes();
    const size_t inserts = kVoiceInsertSlots * insertSlotBytes();
    const size_t perVoice = modulators + filter + inserts;
    mSlabs.reset(new (std::nothrow) VoiceModuleSlab[static_cast<size_t>(count)]);
    mMemory = static_cast<std::byte*>(
        ::operator new(perVoice * static_cast<size_t>(count), std::align_val_t{kSlotAlignment}, std::nothrow));
    if (!mSlabs || !mMemory)
        return false;
    // Set only once both allocations hold; the destructor frees whatever a failed call obtained.
    mCount = count;
    for (int v = 0; v < count; ++v) {
        std::byte* base = mMemory + perVoice * static_cast<size_t>(v);
        mSlabs[v].filterMemory = base;
        mSlabs[v].modulatorMemory = base + filter;
        mSlabs[v].insertMemory = base + filter + modulators;
    }
    return true;
}

VoiceModuleSlab* VoiceModuleArena::slab(int voice) noexcept
{
    return voice >= 0 && voice < mCount ? &mSlabs[voice] : nullptr;
}

// k is the holder's index, not a position in voice.modulators, which skips holders without a copy.
Modulator* voiceModulatorOfHolder(const Voice& voice, int k) noexcept
{
    return voice.moduleSlab && k >= 0 && k < kNumModulators ? voice.moduleSlab->modulator[k] : nullptr;
}
