/*
 * Connects modulation buffers to the float pointers through which filter modules and insert
 * effects take them. Attaching, detaching and reading back all go through ModulationInputs::of,
 * which returns the address of the matching pointer. A new target therefore needs its case there
 * and, to be detached as well, an entry in the target tables or the equaliser range. Buffers are
 * stored by pointer and not copied, so each must outlive its attachment.
 */
#include "Engine/Effects/EffectModulation.h"

#include "Engine/Effects/Inserts/DistortionEffect.h"
#include "Engine/Effects/Filters/EqualiserFilter.h"
#include "Engine/Effects/Inserts/LofiEffect.h"
#include "Engine/Effects/Inserts/ShaperEffect.h"
#include "Engine/Effects/Filters/VersatileFilter.h"
#include "Engine/Model/ModulationSettings.h"

#include <iterator>

namespace {

// Three bands with three inputs each.
constexpr int32_t kEqTargets = 9;

// Every target a filter module or an insert effect may have.
constexpr int32_t kFilterTargets[] = {kTargetFilterCutoff, kTargetFilterQ, kTargetVfShift, kTargetVfType,
                                      kTargetVfBypass};
constexpr int32_t kInsertTargets[] = {kTargetDistortionIntensity, kTargetStereoSpreadIntensity, kTargetShaper,
                                      kTargetBitdepth, kTargetDownsample, kTargetNoiselevel};

} // namespace

// The one map from a target to the input it drives.
struct ModulationInputs {
    // The input of target, or null when the module has none.
    static const float** of(DspModule& module, int32_t target) noexcept
    {
        if (module.mIsEqualiser) {
            const int32_t index = target - kTargetEqFreq1;
            auto& eq = static_cast<EqualiserFilter&>(module);
            // The sign test is needed because -1 / 3 is 0 in C++: a target just below the range
            // would otherwise pass as band 0 and read inputs[-1].
            if (index < 0 || index >= kEqTargets || index / 3 >= eq.mBandCount) {
                return nullptr;
            }
            // Targets run frequency, bandwidth, gain within a band: index 4 is band 1, input 1,
            // its bandwidth.
            EqualizerBand& band = eq.mBands[index / 3];
            const float** inputs[3] = {&band.frequencyModulation, &band.bandWidthModulation, &band.gainModulation};
            return inputs[index % 3];
        }
        switch (target) {
        case kTargetFilterCutoff: return &module.mCutoffModulation;
        case kTargetFilterQ: return &module.mResonanceModulation;
        default: break;
        }
        // Cutoff and resonance were answered above for every kind but the equaliser; the cast
        // below holds only for the versatile kind.
        if (module.mKind != kKindVersatile) {
            return nullptr;
        }
        auto& f = static_cast<VersatileFilter&>(module);
        switch (target) {
        case kTargetVfShift: return &f.mShiftModulation;
        case kTargetVfType: return &f.mTypeModulation;
        case kTargetVfBypass: return &f.mAmountModulation;
        default: return nullptr;
        }
    }

    static const float** of(InsertEffect& effect, int32_t target) noexcept
    {
        switch (target) {
        case kTargetDistortionIntensity:
            return effect.mKind == kKindDistortion ? &static_cast<DistortionEffect&>(effect).mDriveModulation : nullptr;
        case kTargetStereoSpreadIntensity:
        case kTargetShaper:
            // Both kinds keep their input in ModulatedValueEffect, so the two targets differ only
            // in the kind they expect.
            return effect.mKind == (target == kTargetShaper ? kKindShaper : kKindStereo)
                       ? &static_cast<ModulatedValueEffect&>(effect).mModulation
                       : nullptr;
        case kTargetBitdepth:
        case kTargetDownsample:
        case kTargetNoiselevel: {
            if (effect.mKind != kKindLofi) {
                return nullptr;
            }
            auto& lofi = static_cast<LofiEffect&>(effect);
            return target == kTargetBitdepth     ? &lofi.mBitsModulation
                   : target == kTargetDownsample ? &lofi.mDownSampleModulation
                                                 : &lofi.mNoiseLevelModulation;
        }
        default:
            return nullptr;
        }
    }
};

void clearFilterModulation(DspModule& module) noexcept
{
    // Only the inputs of the module's kind: the voice render clears them at
    // every sub-block.
    if (module.mIsEqualiser) {
        // Bands beyond the band count are refused by attachFilterModulation, so the loop need not
        // know the count.
        for (int32_t i = 0; i < kEqTargets; ++i) {
            attachFilterModulation(module, kTargetEqFreq1 + i, nullptr);
        }
        return;
    }
    // Cutoff and resonance first; the rest are the versatile filter's.
    const size_t count = module.mKind == kKindVersatile ? std::size(kFilterTargets) : 2;
    for (size_t t = 0; t < count; ++t) {
        attachFilterModulation(module, kFilterTargets[t], nullptr);
    }
}

bool attachFilterModulation(DspModule& module, int32_t target, const float* buffer) noexcept
{
    // True means that the input exists, not that a buffer is attached: detaching with null gives
    // true as well.
    const float** input = ModulationInputs::of(module, target);
    if (!input) {
        return false;
    }
    *input = buffer;
    return true;
}

const float* attachedFilterModulation(const DspModule& module, int32_t target) noexcept
{
    // The cast only lets the const and non-const paths share one map; the input is read here and
    // not written.
    const float** input = ModulationInputs::of(const_cast<DspModule&>(module), target);
    return input ? *input : nullptr;
}

void clearInsertModulation(InsertEffect& effect) noexcept
{
    // Targets of other kinds find no input and are skipped, so each effect loses just its own.
    for (int32_t target : kInsertTargets) {
        attachInsertModulation(effect, target, nullptr);
    }
}

bool attachInsertModulation(InsertEffect& effect, int32_t target, const float* buffer) noexcept
{
    const float** input = ModulationInputs::of(effect, target);
    if (!input) {
        return false;
    }
    *input = buffer;
    return true;
}

const float* attachedInsertModulation(const InsertEffect& effect, int32_t target) noexcept
{
    const float** input = ModulationInputs::of(const_cast<InsertEffect&>(effect), target);
    return input ? *input : nullptr;
}
