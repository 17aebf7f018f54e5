#include "Engine/Effects/EffectModulation.h"

#include "Engine/Effects/DistortionEffect.h"
#include "Engine/Effects/EqualiserFilter.h"
#include "Engine/Effects/LofiEffect.h"
#include "Engine/Effects/ShaperEffect.h"
#include "Engine/Effects/VersatileFilter.h"
#include "Engine/Model/ModulationSettings.h"

namespace {

constexpr int32_t kEqTargets = 9;

} // namespace

void clearFilterModulation(DspModule& module) noexcept
{
    module.mCutoffModulation = nullptr;
    module.mResonanceModulation = nullptr;
    if (module.mIsEqualiser) {
        for (EqualizerBand& band : static_cast<EqualiserFilter&>(module).mBands) {
            band.frequencyModulation = band.bandWidthModulation = band.gainModulation = nullptr;
        }
    } else if (module.mKind == kKindVersatile) {
        auto& f = static_cast<VersatileFilter&>(module);
        f.mShiftModulation = f.mTypeModulation = f.mAmountModulation = nullptr;
    }
}

bool attachFilterModulation(DspModule& module, int32_t target, const float* buffer) noexcept
{
    if (module.mIsEqualiser) {
        const int32_t index = target - kTargetEqFreq1;
        auto& eq = static_cast<EqualiserFilter&>(module);
        if (index < 0 || index >= kEqTargets || index / 3 >= eq.mBandCount) {
            return false;
        }
        EqualizerBand& band = eq.mBands[index / 3];
        const float** inputs[3] = {&band.frequencyModulation, &band.bandWidthModulation, &band.gainModulation};
        *inputs[index % 3] = buffer;
        return true;
    }
    switch (target) {
    case kTargetFilterCutoff:
        module.mCutoffModulation = buffer;
        return true;
    case kTargetFilterQ:
        module.mResonanceModulation = buffer;
        return true;
    default:
        break;
    }
    if (module.mKind != kKindVersatile) {
        return false;
    }
    auto& f = static_cast<VersatileFilter&>(module);
    switch (target) {
    case kTargetVfShift:
        f.mShiftModulation = buffer;
        return true;
    case kTargetVfType:
        f.mTypeModulation = buffer;
        return true;
    case kTargetVfBypass:
        f.mAmountModulation = buffer;
        return true;
    default:
        return false;
    }
}

void clearInsertModulation(InsertEffect& effect) noexcept
{
    switch (effect.mKind) {
    case kKindDistortion:
        static_cast<DistortionEffect&>(effect).mDriveModulation = nullptr;
        break;
    case kKindLofi: {
        auto& lofi = static_cast<LofiEffect&>(effect);
        lofi.mBitsModulation = lofi.mDownSampleModulation = lofi.mNoiseLevelModulation = nullptr;
        break;
    }
    case kKindShaper:
    case kKindStereo:
        static_cast<ModulatedValueEffect&>(effect).mModulation = nullptr;
        break;
    default:
        break;
    }
}

bool attachInsertModulation(InsertEffect& effect, int32_t target, const float* buffer) noexcept
{
    switch (target) {
    case kTargetDistortionIntensity:
        if (effect.mKind != kKindDistortion) {
            return false;
        }
        static_cast<DistortionEffect&>(effect).mDriveModulation = buffer;
        return true;
    case kTargetStereoSpreadIntensity:
    case kTargetShaper:
        if (effect.mKind != (target == kTargetShaper ? kKindShaper : kKindStereo)) {
            return false;
        }
        static_cast<ModulatedValueEffect&>(effect).mModulation = buffer;
        return true;
    case kTargetBitdepth:
    case kTargetDownsample:
    case kTargetNoiselevel: {
        if (effect.mKind != kKindLofi) {
            return false;
        }
        auto& lofi = static_cast<LofiEffect&>(effect);
        (target == kTargetBitdepth       ? lofi.mBitsModulation
         : target == kTargetDownsample   ? lofi.mDownSampleModulation
                                         : lofi.mNoiseLevelModulation) = buffer;
        return true;
    }
    default:
        return false;
    }
}
