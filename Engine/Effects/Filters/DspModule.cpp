/*
 * Maps filter types to module kinds and holds the base behaviour that module classes extend or
 * override. When settings are copied, takeCutoffFrom decides whether a module glides to the new
 * cutoff or takes the other's coefficients.
 */
#include "Engine/Effects/Filters/DspModule.h"

#include <cmath>

namespace {

// Filter type 1..18 -> module kind. Kind 16 is the two-pole high-pass and 17
// the two-pole low-pass although type 3 is the low-pass and type 4 the high-pass.
constexpr DspModuleKind kKindOfType[kMaxFilterType + 1] = {
    kKindNone,    kKindLp1Pole, kKindHp1Pole, kKindLp2Pole,       kKindHp2Pole,
    kKindBp2Pole, kKindLp4Pole, kKindHp4Pole, kKindBp4Pole,       kKindBr4Pole,
    kKindLp6Pole, kKindPhaser,  kKindVowelA,  kKindVowelB,        kKindSampleAndHold,
    kKindVersatile, kKindEq1Band, kKindEq2Band, kKindEq3Band,
};

} // namespace

DspModuleKind moduleKindForFilterType(int32_t type) noexcept
{
    // The table has an entry for each type from 0 to 18, so this check keeps the index inside it.
    if (type < 0 || type > kMaxFilterType) {
        return kKindNone;
    }
    return kKindOfType[type];
}

bool isDspModuleKind(int32_t kind) noexcept
{
    return kind >= kFirstDspModuleKind && kind <= kLastDspModuleKind;
}

void DspModule::computeResponse(float*, int32_t) const noexcept {}

void DspModule::setSampleRate(float rate) noexcept
{
    forgetDesign();
    storeFilterSampleRate(rate);
}

void DspModule::setSampleRateValue(float rate) noexcept
{
    storeFilterSampleRate(rate);
}

void DspModule::copyParameters(const DspModule& other) noexcept
{
    copyHeaderFrom(other);
}

void DspModule::updateCoefficients(float, float) noexcept {}

void DspModule::copyHeaderFrom(const DspModule& other) noexcept
{
    // Kind, frame counter and attached modulation buffers stay this module's own.
    mExecutionOrder = other.mExecutionOrder;
    mBypass = other.mBypass;
}

bool DspModule::takeCutoffFrom(const DspModule& other) noexcept
{
    // A modulated module jumps to the new cutoff without a glide, and its next control frame works
    // from that value.
    if (hasModulation()) {
        mTargetCutoff = other.mCurrentCutoff;
        mCurrentCutoff = other.mCurrentCutoff;
        return false;
    }
    const float difference = std::fabs(mCurrentCutoff - other.mCurrentCutoff);
    // Only the target moves here; the control law then brings the current cutoff towards it.
    if (static_cast<double>(difference) >= kCopyGlideThreshold) {
        mTargetCutoff = other.mCurrentCutoff;
        return false;
    }
    forgetDesign();
    return true;
}
