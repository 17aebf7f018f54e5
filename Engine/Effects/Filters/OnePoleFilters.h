#pragma once

#include "Engine/Effects/Filters/CutoffFilter.h"
#include "Engine/Effects/Filters/DspModule.h"

// First-order low-pass (kind 14, "lp1pole") and high-pass (kind 15,
// "hp1pole"), 6 dB per octave, built on the first-order prototype. They have
// no resonance: it is stored but never used.
template <bool HighPass>
class OnePoleFilter final : public CutoffFilter<OnePoleFilter<HighPass>> {
public:
    static constexpr DspModuleKind kKind = HighPass ? kKindHp1Pole : kKindLp1Pole;
    static constexpr double kAngleConstant = HighPass ? 0.82 : 0.99;

    void computeResponse(float* out, int32_t count) const noexcept override;
    void setSampleRate(float rate) noexcept override;
    void resetState() noexcept override;
    void copyParameters(const DspModule& other) noexcept override;

    void computeCoefficients(float cutoff, float resonance) noexcept;
    template <bool Limited, int Channels>
    void filterFrames(float* first, float* second, int32_t count) noexcept;

    FirstOrderCoefficients mPrototype;
    FirstOrderSection mCoefficients;
    // Last input and output, per channel.
    float mX1[kStereoChannels] = {};
    float mY1[kStereoChannels] = {};
};

using Lp1PoleFilter = OnePoleFilter<false>;
using Hp1PoleFilter = OnePoleFilter<true>;

extern template class CutoffFilter<OnePoleFilter<false>>;
extern template class CutoffFilter<OnePoleFilter<true>>;
extern template class OnePoleFilter<false>;
extern template class OnePoleFilter<true>;
