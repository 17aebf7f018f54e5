/*
 * Turns a filter kind into its module class, in two steps: the caller learns how much memory is
 * needed and then has the module built inside memory it supplies. Nothing is allocated here, and
 * the memory stays the caller's, who also has to end the module's life. The size can be asked for
 * one kind or as the largest of all, for a buffer that may hold any of them in turn. The class
 * list and both switches must name the same classes.
 */
#include "Engine/Effects/DspModule.h"
#include "Engine/Effects/EqualiserFilter.h"
#include "Engine/Effects/FourPoleFilters.h"
#include "Engine/Effects/Lp6PoleFilter.h"
#include "Engine/Effects/OnePoleFilters.h"
#include "Engine/Effects/PhaserFilter.h"
#include "Engine/Effects/SampleAndHoldFilter.h"
#include "Engine/Effects/TwoPoleFilters.h"
#include "Engine/Effects/VersatileFilter.h"
#include "Engine/Effects/VowelFilters.h"

#include <algorithm>

namespace {

// Evaluated at compile time, so the largest size is a plain constant.
template <class... Classes>
constexpr size_t largestOf() noexcept
{
    return std::max({sizeof(Classes)...});
}

// A new module class must be added here as well as to both switches. If it is missing and larger
// than the rest, buffers of maxDspModuleSize bytes would be too small for it.
constexpr size_t kLargestModule =
    largestOf<Lp1PoleFilter, Hp1PoleFilter, Lp2PoleFilter, Hp2PoleFilter, Bp2PoleFilter, Lp4PoleFilter,
              Hp4PoleFilter, Bp4PoleFilter, Br4PoleFilter, PhaserFilter, VowelAFilter, VowelBFilter,
              SampleAndHoldFilter, VersatileFilter, Lp6PoleFilter, Eq1BandFilter, Eq2BandFilter, Eq3BandFilter>();

// Stops the build if one of these classes needs stricter alignment than the module buffers
// promise.
static_assert(alignof(VersatileFilter) <= kDspModuleAlignment && alignof(EqualiserFilter) <= kDspModuleAlignment);

// Constructs in place, without allocating. The memory must be large enough and aligned for Module.
template <class Module>
DspModule* build(void* memory) noexcept
{
    return new (memory) Module();
}

} // namespace

size_t maxDspModuleSize() noexcept
{
    return kLargestModule;
}

// An unknown kind gives 0, matching the null from constructDspModule.
size_t dspModuleSize(int32_t kind) noexcept
{
    switch (kind) {
    case kKindLp1Pole: return sizeof(Lp1PoleFilter);
    case kKindHp1Pole: return sizeof(Hp1PoleFilter);
    case kKindHp2Pole: return sizeof(Hp2PoleFilter);
    case kKindLp2Pole: return sizeof(Lp2PoleFilter);
    case kKindBp2Pole: return sizeof(Bp2PoleFilter);
    case kKindBp4Pole: return sizeof(Bp4PoleFilter);
    case kKindBr4Pole: return sizeof(Br4PoleFilter);
    case kKindLp4Pole: return sizeof(Lp4PoleFilter);
    case kKindHp4Pole: return sizeof(Hp4PoleFilter);
    case kKindPhaser: return sizeof(PhaserFilter);
    case kKindVowelA: return sizeof(VowelAFilter);
    case kKindVowelB: return sizeof(VowelBFilter);
    case kKindSampleAndHold: return sizeof(SampleAndHoldFilter);
    case kKindVersatile: return sizeof(VersatileFilter);
    case kKindLp6Pole: return sizeof(Lp6PoleFilter);
    case kKindEq1Band: return sizeof(Eq1BandFilter);
    case kKindEq2Band: return sizeof(Eq2BandFilter);
    case kKindEq3Band: return sizeof(Eq3BandFilter);
    default: return 0;
    }
}

// The memory needs at least dspModuleSize(kind) bytes. With an unknown kind it is left untouched,
// so null means that nothing was built there.
DspModule* constructDspModule(int32_t kind, void* memory) noexcept
{
    if (!memory) {
        return nullptr;
    }
    switch (kind) {
    case kKindLp1Pole: return build<Lp1PoleFilter>(memory);
    case kKindHp1Pole: return build<Hp1PoleFilter>(memory);
    case kKindHp2Pole: return build<Hp2PoleFilter>(memory);
    case kKindLp2Pole: return build<Lp2PoleFilter>(memory);
    case kKindBp2Pole: return build<Bp2PoleFilter>(memory);
    case kKindBp4Pole: return build<Bp4PoleFilter>(memory);
    case kKindBr4Pole: return build<Br4PoleFilter>(memory);
    case kKindLp4Pole: return build<Lp4PoleFilter>(memory);
    case kKindHp4Pole: return build<Hp4PoleFilter>(memory);
    case kKindPhaser: return build<PhaserFilter>(memory);
    case kKindVowelA: return build<VowelAFilter>(memory);
    case kKindVowelB: return build<VowelBFilter>(memory);
    case kKindSampleAndHold: return build<SampleAndHoldFilter>(memory);
    case kKindVersatile: return build<VersatileFilter>(memory);
    case kKindLp6Pole: return build<Lp6PoleFilter>(memory);
    case kKindEq1Band: return build<Eq1BandFilter>(memory);
    case kKindEq2Band: return build<Eq2BandFilter>(memory);
    case kKindEq3Band: return build<Eq3BandFilter>(memory);
    default: return nullptr;
    }
}
