#include "Engine/Effects/InsertEffectFactory.h"

#include "Engine/Effects/CompressorEffect.h"
#include "Engine/Effects/DistortionEffect.h"
#include "Engine/Effects/FilterEffect.h"
#include "Engine/Effects/LofiEffect.h"
#include "Engine/Effects/ShaperEffect.h"

#include <algorithm>

namespace {

template <class T>
InsertEffect* build(void* memory) noexcept
{
    return new (memory) T();
}

} // namespace

bool isInsertEffectKind(int32_t kind) noexcept
{
    return kind >= kFirstInsertEffectKind && kind <= kLastInsertEffectKind;
}

size_t insertEffectSize(int32_t kind) noexcept
{
    switch (kind) {
    case kKindDistortion: return sizeof(DistortionEffect);
    case kKindLofi: return sizeof(LofiEffect);
    case kKindCompressor: return sizeof(CompressorEffect);
    case kKindFilterEffect: return sizeof(FilterEffect);
    case kKindShaper: return sizeof(ShaperEffect);
    case kKindStereo: return sizeof(StereoEffect);
    case kKindInverter: return sizeof(InverterEffect);
    default: return 0;
    }
}

size_t maxInsertEffectSize() noexcept
{
    return std::max({sizeof(DistortionEffect), sizeof(LofiEffect), sizeof(CompressorEffect), sizeof(FilterEffect),
                     sizeof(ShaperEffect), sizeof(StereoEffect), sizeof(InverterEffect)});
}

InsertEffect* constructInsertEffect(int32_t kind, void* memory) noexcept
{
    if (!memory) {
        return nullptr;
    }
    switch (kind) {
    case kKindDistortion: return build<DistortionEffect>(memory);
    case kKindLofi: return build<LofiEffect>(memory);
    case kKindCompressor: return build<CompressorEffect>(memory);
    case kKindFilterEffect: return build<FilterEffect>(memory);
    case kKindShaper: return build<ShaperEffect>(memory);
    case kKindStereo: return build<StereoEffect>(memory);
    case kKindInverter: return build<InverterEffect>(memory);
    default: return nullptr;
    }
}
