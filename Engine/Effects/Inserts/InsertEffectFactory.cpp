/*
 * Tells which kind numbers are insert effects and how much memory the largest effect class takes.
 */
#include "Engine/Effects/Inserts/InsertEffectFactory.h"

#include "Engine/Effects/ModuleClasses.h"

#include <algorithm>

bool isInsertEffectKind(int32_t kind) noexcept
{
    return kind >= kFirstInsertEffectKind && kind <= kLastInsertEffectKind;
}

size_t maxInsertEffectSize() noexcept
{
    // A new effect class must join this list.
    return std::max({sizeof(DistortionEffect), sizeof(LofiEffect), sizeof(CompressorEffect), sizeof(FilterEffect),
                     sizeof(ShaperEffect), sizeof(StereoEffect), sizeof(InverterEffect)});
}
