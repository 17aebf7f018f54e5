#pragma once

#include "Engine/Effects/TwoPoleFilters.h"

// Histories of the two sections A and B.
struct SectionPairHistory {
    SectionHistory a;
    SectionHistory b;
};

inline bool isFinite(const SectionPairHistory& h) noexcept
{
    return isFinite(h.a) && isFinite(h.b);
}

// Common layout and operations of the modules built from two second-order
// sections A and B that run in series or in parallel: the four-pole kinds,
// the vowel kinds and the sample-and-hold kind. The prototype is the order-4
// Butterworth low-pass at 1 radian per sample.
class TwoSectionFilter : public DspModule {
public:
    // Series form of the response curve, scaled by the output gain.
    void computeResponse(float* out, int32_t count) const noexcept override;
    void setSampleRate(float rate) noexcept override;
    void resetState() noexcept override;
    void copyParameters(const DspModule& other) noexcept override;

    // Parallel form of the response curve: the sum of the sections.
    void computeParallelResponse(float* out, int32_t count) const noexcept;

    float mOutputGain = 0.0f;
    SectionPairHistory mHistory[kStereoChannels];
    SectionCoefficients mSectionA;
    SectionCoefficients mSectionB;
    SectionCoefficients mPrototypeA;
    SectionCoefficients mPrototypeB;
};
