#pragma once

#include "Engine/Effects/Filters/CutoffFilter.h"
#include "Engine/Effects/Filters/TwoPoleFilters.h"

// Kind 28, "lp6pole": a 36 dB per octave low-pass of three resonant
// second-order sections from the order-6 Butterworth prototype. The middle
// section has a soft knee in its feedback path so strong resonance
// saturates instead of growing without bound.
class Lp6PoleFilter final : public CutoffFilter<Lp6PoleFilter> {
public:
    static constexpr double kAngleConstant = 0.99;
    static constexpr DspModuleKind kKind = kKindLp6Pole;
    static constexpr int kSections = 3;

    void computeResponse(float* out, int32_t count) const noexcept override;
    void setSampleRate(float rate) noexcept override;
    void resetState() noexcept override;
    void copyParameters(const DspModule& other) noexcept override;

    void computeCoefficients(float cutoff, float resonance) noexcept;
    template <bool Limited, int Channels>
    void filterFrames(float* first, float* second, int32_t count) noexcept;

    float mOutputGain = 0.0f;
    SectionCoefficients mPrototype[kSections];
    SectionCoefficients mSections[kSections];
    SectionHistory mHistory[kStereoChannels][kSections];
};

// The soft knee of the middle section: unchanged below magnitude 1, slope
// 0.7 beyond.
inline float softKnee(float v) noexcept
{
    return softClipSlope(v, 0.7f);
}

extern template class CutoffFilter<Lp6PoleFilter>;
