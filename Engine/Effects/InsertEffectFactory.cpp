/*
 * Maps an insert kind number to its class, to report the size needed and to construct the effect
 * in memory the caller owns.
 */
#include "Engine/Effects/InsertEffectFactory.h"

#include "Engine/Effects/ModuleClasses.h"

#include <algorithm>

bool isInsertEffectKind(int32_t kind) noexcept
{
    return kind >= kFirstInsertEffectKind && kind <= kLastInsertEffectKind;
}

size_t insertEffectSize(int32_t kind) noexcept
{
    return withInsertEffectClass<size_t>(kind, 0, []<class EffectClass>() { return sizeof(EffectClass); });
}

size_t maxInsertEffectSize() noexcept
{
    // Lets one buffer fit whichever effect is built; a new effect class has to be added here.
    return std::max({sizeof(DistortionEffect), sizeof(LofiEffect), sizeof(CompressorEffect), sizeof(FilterEffect),
                     sizeof(ShaperEffect), sizeof(StereoEffect), sizeof(InverterEffect)});
}

InsertEffect* constructInsertEffect(int32_t kind, void* memory) noexcept
{
    if (!memory) {
        return nullptr;
    }
    return withInsertEffectClass<InsertEffect*>(kind, nullptr, [memory]<class EffectClass>() -> InsertEffect* {
        // Placement new allocates nothing, so the caller must run the destructor and release the
        // memory separately.
        return new (memory) EffectClass();
    });
}
