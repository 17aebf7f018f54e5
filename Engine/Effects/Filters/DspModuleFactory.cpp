/*
 * Turns a run-time kind into a concrete class, either to tell its size or to build it in memory
 * the caller supplies.
 */
#include "Engine/Effects/Filters/DspModule.h"
#include "Engine/Effects/ModuleClasses.h"

#include <algorithm>

namespace {

template <class... Classes>
constexpr size_t largestOf() noexcept
{
    // Worked out at compile time from the listed classes alone, so a new module class must join
    // the list or maxDspModuleSize may be too small for it.
    return std::max({sizeof(Classes)...});
}

constexpr size_t kLargestModule =
    largestOf<Lp1PoleFilter, Hp1PoleFilter, Lp2PoleFilter, Hp2PoleFilter, Bp2PoleFilter, Lp4PoleFilter,
              Hp4PoleFilter, Bp4PoleFilter, Br4PoleFilter, PhaserFilter, VowelAFilter, VowelBFilter,
              SampleAndHoldFilter, VersatileFilter, Lp6PoleFilter, Eq1BandFilter, Eq2BandFilter, Eq3BandFilter>();

static_assert(alignof(VersatileFilter) <= kDspModuleAlignment && alignof(EqualiserFilter) <= kDspModuleAlignment);

} // namespace

size_t maxDspModuleSize() noexcept
{
    return kLargestModule;
}

size_t dspModuleSize(int32_t kind) noexcept
{
    return withDspModuleClass<size_t>(kind, 0, []<class Module>() { return sizeof(Module); });
}

DspModule* constructDspModule(int32_t kind, void* memory) noexcept
{
    if (!memory) {
        return nullptr;
    }
    return withDspModuleClass<DspModule*>(kind, nullptr, [memory]<class Module>() -> DspModule* {
        // Placement new allocates nothing: the caller keeps the memory and must not delete the
        // module.
        return new (memory) Module();
    });
}
