/*
 * Declares one class template that yields four resonant filters, with the shape fixed at compile
 * time so the sample loop carries no branch on it. Each shape passes itself to CutoffFilter as a
 * template argument, which lets that base reach computeCoefficients and filterFrames without
 * virtual calls. The soft clip and feedback weights sit outside the class so that other filters
 * can use them.
 */
#pragma once

#include "Engine/Effects/Filters/CutoffFilter.h"
#include "Engine/Effects/Filters/TwoSectionFilter.h"

enum class FourPoleShape { LowPass, HighPass, BandPass, BandReject };

// Fourth-order low-pass (kind 21), high-pass (22), band-pass (19) and
// band-reject (20) with resonance, from the order-4 Butterworth prototype.
template <FourPoleShape Shape>
class FourPoleFilter final : public CutoffFilter<FourPoleFilter<Shape>, TwoSectionFilter> {
public:
    // lowPassAlpha and highPassAlpha take the angle as half the corner, so at full cutoff 0.99
    // puts the corner near 3.11 radians per sample, just under pi, and 0.82 near 2.57.
    static constexpr double kAngleConstant = Shape == FourPoleShape::LowPass ? 0.99 : 0.82;
    // Band-reject is the fall-through case, so a shape added to the enum needs its own test here.
    static constexpr DspModuleKind kKind = Shape == FourPoleShape::LowPass    ? kKindLp4Pole
                                           : Shape == FourPoleShape::HighPass ? kKindHp4Pole
                                           : Shape == FourPoleShape::BandPass ? kKindBp4Pole
                                                                              : kKindBr4Pole;

    void computeResponse(float* out, int32_t count) const noexcept override;

    void computeCoefficients(float cutoff, float resonance) noexcept;
    template <bool Limited, int Channels>
    void filterFrames(float* first, float* second, int32_t count) noexcept;
};

using Lp4PoleFilter = FourPoleFilter<FourPoleShape::LowPass>;
using Hp4PoleFilter = FourPoleFilter<FourPoleShape::HighPass>;
using Bp4PoleFilter = FourPoleFilter<FourPoleShape::BandPass>;
using Br4PoleFilter = FourPoleFilter<FourPoleShape::BandReject>;

extern template class CutoffFilter<Lp4PoleFilter, TwoSectionFilter>;
extern template class CutoffFilter<Hp4PoleFilter, TwoSectionFilter>;
extern template class CutoffFilter<Bp4PoleFilter, TwoSectionFilter>;
extern template class CutoffFilter<Br4PoleFilter, TwoSectionFilter>;
extern template class FourPoleFilter<FourPoleShape::LowPass>;
extern template class FourPoleFilter<FourPoleShape::HighPass>;
extern template class FourPoleFilter<FourPoleShape::BandPass>;
extern template class FourPoleFilter<FourPoleShape::BandReject>;

// The four-pole soft clip: unchanged below magnitude 1, slope 0.6 beyond.
inline float softClip(float v) noexcept
{
    // An input of 1.5 gives 1.5 + 0.4 * (1 - 1.5) = 1.3.
    return softClipSlope(v, 0.600000024f);
}

// Feedback scaling of the two prototype sections by the mapped resonance R,
// shared with the sample-and-hold filter.
constexpr float kSectionAFeedback1 = 0.647f;
// At R = 1 this multiplies section A's a2 by 7.294, against 1.796 for B. The scaled a2 must stay
// above -1 or the poles leave the unit circle.
constexpr float kSectionAFeedback2 = 6.294f;
constexpr float kSectionBFeedback1 = 0.3f;
constexpr float kSectionBFeedback2 = 0.796f;
