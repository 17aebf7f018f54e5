/*
 * Designs and runs four fourth-order filters from two second-order sections, A and B.
 * computeCoefficients maps resonance to feedback strength, moves both prototypes to the cutoff and
 * levels them; filterFrames then works from the stored sections and output gain. Low-pass,
 * high-pass and band-pass run A into B, while band-reject adds the two outputs, and
 * computeResponse makes the same split.
 */
#include "Engine/Effects/Filters/FourPoleFilters.h"

#include "Engine/Effects/Filters/CutoffFilterMembers.h"

template <FourPoleShape Shape>
void FourPoleFilter<Shape>::computeResponse(float* out, int32_t count) const noexcept
{
    if constexpr (Shape == FourPoleShape::BandReject) {
        this->computeParallelResponse(out, count);
    } else {
        TwoSectionFilter::computeResponse(out, count);
    }
}

template <FourPoleShape Shape>
void FourPoleFilter<Shape>::computeCoefficients(float cutoff, float resonance) noexcept
{
    constexpr bool kBandReject = Shape == FourPoleShape::BandReject;
    // Only the high-pass shape makes A a high-pass, and only the low-pass shape makes B a
    // low-pass, so both band shapes pair a low-pass A with a high-pass B at one cutoff.
    constexpr bool kHighA = Shape == FourPoleShape::HighPass;
    constexpr bool kHighB = Shape != FourPoleShape::LowPass;

    const double r = resonanceMapping(resonance);
    const double r2 = r * r;
    // Levels fall as resonance rises: a setting of 0.5 maps to r = 0.75 and r2 = 0.5625, giving an
    // output gain of 0.859 and a section gain of 0.803. Band-reject follows r itself and goes no
    // lower than 0.8.
    this->mOutputGain = kBandReject ? 1.0f : static_cast<float>(0.25 * (1.0 - r2) + 0.75);
    const double gain = kBandReject ? static_cast<double>(0.2f) * (1.0 - r) + static_cast<double>(0.8f)
                                    : static_cast<double>(0.35f) * (1.0 - r2) + static_cast<double>(0.65f);

    const double w = cutoffDesignAngle(cutoff, kAngleConstant);
    this->mDisplayAngle = static_cast<float>(w);
    const double alphaLow = (!kHighA || !kHighB) ? lowPassAlpha(w) : 0.0;
    const double alphaHigh = kHighB ? highPassAlpha(w) : 0.0;

    SectionDesign a = transformSecondOrder(this->mPrototypeA, 1.0 + kSectionAFeedback1 * r,
                                           1.0 + kSectionAFeedback2 * r, kHighA ? alphaHigh : alphaLow, kHighA);
    SectionDesign b = transformSecondOrder(this->mPrototypeB, 1.0 + kSectionBFeedback1 * r,
                                           1.0 + kSectionBFeedback2 * r, kHighB ? alphaHigh : alphaLow, kHighB);

    if constexpr (Shape == FourPoleShape::LowPass) {
        // One factor scales both sections, the sum of their denominators at z = 1 over the sum of
        // their numerators, so their relative levels survive. Without resonance each section
        // already has unit gain at 0 Hz, and g comes to 1.
        const double g = gain * ((1.0 - a.a1 - a.a2) + (1.0 - b.a1 - b.a2)) /
                         ((a.b0 + a.b1 + a.b2) + (b.b0 + b.b1 + b.b2));
        a.b0 *= g, a.b1 *= g, a.b2 *= g;
        b.b0 *= g, b.b1 *= g, b.b2 *= g;
    } else if constexpr (Shape == FourPoleShape::HighPass) {
        // The same rule taken at Nyquist, z = -1, where b1 and a1 enter with reversed sign.
        const double g = gain * ((1.0 + a.a1 - a.a2) + (1.0 + b.a1 - b.a2)) /
                         ((a.b0 - a.b1 + a.b2) + (b.b0 - b.b1 + b.b2));
        a.b0 *= g, a.b1 *= g, a.b2 *= g;
        b.b0 *= g, b.b1 *= g, b.b2 *= g;
    } else {
        // A and B pass opposite ends of the spectrum, so each is levelled at its own end.
        normaliseSection(a, gain, false);
        normaliseSection(b, gain, true);
    }
    this->mSectionA = toSection(a);
    this->mSectionB = toSection(b);
}

template <FourPoleShape Shape>
template <bool Limited, int Channels>
void FourPoleFilter<Shape>::filterFrames(float* first, float* second, int32_t count) noexcept
{
    const float outputGain = this->mOutputGain;
    this->template runSections<Limited, Channels>(
        first, second, count,
        [outputGain](const SectionCoefficients& a, const SectionCoefficients& b, SectionHistory& ha, SectionHistory& hb,
                     float x) {
            if constexpr (Shape == FourPoleShape::BandReject) {
                // Both sections take the same unclipped input and each advances its own history.
                return stepSection(a, ha, x) + stepSection(b, hb, x);
            } else if constexpr (Shape == FourPoleShape::HighPass) {
                // Here the clip comes before section A, outside both feedback loops.
                return stepSection(b, hb, stepSection(a, ha, softClip(x))) * outputGain;
            } else {
                // The clip sits inside section A's feedback: its output
                // history takes the clipped value.
                return stepSection(b, hb, stepShapedSection(a, ha, x, softClip)) * outputGain;
            }
        });
}

// These must match the extern declarations in the header one for one, or users of a shape fail to
// link.
template class CutoffFilter<Lp4PoleFilter, TwoSectionFilter>;
template class CutoffFilter<Hp4PoleFilter, TwoSectionFilter>;
template class CutoffFilter<Bp4PoleFilter, TwoSectionFilter>;
template class CutoffFilter<Br4PoleFilter, TwoSectionFilter>;
template class FourPoleFilter<FourPoleShape::LowPass>;
template class FourPoleFilter<FourPoleShape::HighPass>;
template class FourPoleFilter<FourPoleShape::BandPass>;
template class FourPoleFilter<FourPoleShape::BandReject>;
