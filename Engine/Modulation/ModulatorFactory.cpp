/*
 * Turns a modulator kind number into an object through one table, kKinds, whose rows hold the
 * size, alignment and two construction functions of a concrete class. constructModulator builds in
 * memory the caller supplies, while createModulator builds inside a group's holder and reports
 * whether the old object went or a new one came. Both give a new object its sample rate and then
 * its kind before anyone else sees it. The voice slot size comes from the same table, so a larger
 * class widens the slots by itself.
 */
#include "Engine/Modulation/ModulatorFactory.h"

#include "Engine/Modulation/Envelopes/AhdsrEnvelope.h"
#include "Engine/Modulation/ControllerModulator.h"
#include "Engine/Modulation/Envelopes/DbdEnvelope.h"
#include "Engine/Modulation/Envelopes/EnvelopeFollower.h"
#include "Engine/Modulation/GlideModulator.h"
#include "Engine/Modulation/Lfos/MultiLfo.h"
#include "Engine/Modulation/Envelopes/MultiStageEnvelope.h"
#include "Engine/Modulation/Lfos/RandomLfo.h"
#include "Engine/Modulation/Lfos/RectangleLfo.h"
#include "Engine/Modulation/Lfos/SawtoothLfo.h"
#include "Engine/Modulation/Lfos/SineLfo.h"
#include "Engine/Modulation/StepModulator.h"
#include "Engine/Modulation/Lfos/TriangleLfo.h"

#include <algorithm>
#include <new>

namespace {

template <class T>
Modulator* build(void* memory) noexcept
{
    return new (memory) T();
}

template <class T>
Modulator* buildIn(ModuleHolder<Modulator>& holder, int kind) noexcept
{
    return holder.build<T>(kind);
}

struct KindInfo {
    size_t size;
    size_t alignment;
    Modulator* (*construct)(void*) noexcept;
    Modulator* (*constructIn)(ModuleHolder<Modulator>&, int) noexcept;
};

template <class T>
constexpr KindInfo info()
{
    return {sizeof(T), alignof(T), &build<T>, &buildIn<T>};
}

// Indexed by kind; the order is the module-kind numbering.
const KindInfo kKinds[] = {
    {0, 1, nullptr, nullptr},
    info<RandomLfo>(),
    info<MultiLfo>(),
    info<RectangleLfo>(),
    info<SawtoothLfo>(),
    info<SineLfo>(),
    info<TriangleLfo>(),
    info<AhdsrEnvelope>(),
    info<DbdEnvelope>(),
    info<MultiStageEnvelope>(),
    info<StepModulator>(),
    info<EnvelopeFollower>(),
    info<GlideModulator>(),
    info<ControllerModulator>(),
};
// A kind is used directly as an index, so the table needs a row for each number from 0 to
// kLastModulatorKind.
static_assert(sizeof(kKinds) / sizeof(kKinds[0]) == kLastModulatorKind + 1);

constexpr size_t largestSize()
{
    size_t largest = 0;
    for (const KindInfo& k : kKinds)
        largest = std::max(largest, k.size);
    // Rounds up to a whole number of alignment units: a largest size of 200 gives (200 + 63) / 64
    // * 64 = 256.
    return (largest + kModulatorSlotAlignment - 1) / kModulatorSlotAlignment * kModulatorSlotAlignment;
}

} // namespace

const size_t kModulatorSlotSize = largestSize();

size_t modulatorSize(int kind) noexcept
{
    return kind >= 1 && kind <= kLastModulatorKind ? kKinds[kind].size : 0;
}

size_t modulatorAlignment(int kind) noexcept
{
    return kind >= 1 && kind <= kLastModulatorKind ? kKinds[kind].alignment : 1;
}

Modulator* constructModulator(int kind, void* memory, float sampleRate) noexcept
{
    // Kind 0 is refused along with the numbers out of range because its row has null construction
    // functions.
    if (kind < 1 || kind > kLastModulatorKind || !memory)
        return nullptr;
    Modulator* modulator = kKinds[kind].construct(memory);
    modulator->setSampleRate(sampleRate);
    modulator->setKind(static_cast<ModulatorKind>(kind));
    return modulator;
}

void destroyModulator(void* object) noexcept
{
    // Ends the object's lifetime only; the memory stays with whoever supplied it.
    static_cast<Modulator*>(object)->~Modulator();
}

bool createModulator(ModuleHolder<Modulator>& holder, int kind, float sampleRate, bool& recreated) noexcept
{
    recreated = false;
    // An unchanged kind leaves the object as it is, and the sample rate passed in is not applied
    // to it.
    if (kind == holder.kind())
        return true;
    if (holder.holdsObject()) {
        recreated = true;
        holder.clear();
    }
    if (kind == 0)
        return true;
    // This test follows the clearing, so an unknown kind also costs the holder its old object, and
    // recreated is then already true.
    if (kind < 0 || kind > kLastModulatorKind)
        return false;
    Modulator* modulator = kKinds[kind].constructIn(holder, kind);
    if (!modulator)
        return false;
    modulator->setSampleRate(sampleRate);
    modulator->setKind(static_cast<ModulatorKind>(kind));
    recreated = true;
    return true;
}
