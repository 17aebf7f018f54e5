/*
 * Turns a cutoff and a resonance into two second-order sections, a low-pass and a high-pass, whose
 * outputs are added to form a pair of vowel formants. computeCoefficients derives two corner
 * angles from the one cutoff and stores the finished sections; filterFrames feeds the same input
 * sample to both of them. The explicit instantiations at the end supply the code that the header's
 * extern templates leave out elsewhere.
 */
#include "Engine/Effects/Filters/VowelFilters.h"

#include "Engine/Effects/Filters/CutoffFilterMembers.h"
#include "Engine/Effects/Filters/FourPoleFilters.h"

template <DspModuleKind Kind>
void VowelFilter<Kind>::computeResponse(float* out, int32_t count) const noexcept
{
    this->computeParallelResponse(out, count);
}

template <DspModuleKind Kind>
void VowelFilter<Kind>::computeCoefficients(float cutoff, float resonance) noexcept
{
    const double c = unitClamp(cutoff);
    const double q = resonanceMapping(resonance);
    const double r1 = 0.85 + kConstants.k1 * q;
    const double r2 = 0.2 + kConstants.k2 * q;
    // The level drops as resonance rises. For vowel A, q = 0 gives r2 = 0.2 and a gain of 0.864; q
    // = 1 gives r2 = 0.7 and 0.524.
    const double gain = static_cast<double>(0.32f) + static_cast<double>(0.68f) * (1.0 - r2);

    // The cutoff enters linearly; bounded by its 44.1 kHz value so a low
    // sample rate cannot push the first formant's angle through zero.
    double w = (c + static_cast<double>(0.00200000009f)) * static_cast<double>(rateScale()) * (kPi / 2.0);
    const double limit = maxDesignAngle(1.0);
    if (w > limit) {
        w = limit;
    }
    // Vowel A has a negative first slope, so its formants move apart as the cutoff rises. With w =
    // 0.78854, wA is about 0.0267 and wB about 0.1249.
    const double wA = kConstants.f1Base + kConstants.f1Slope * w;
    const double wB = kConstants.f2Base + kConstants.f2Slope * w;
    this->mDisplayAngle = static_cast<float>(wB);

    SectionDesign a = transformSecondOrder(this->mPrototypeA, 1.0 + kSectionAFeedback1 * r1,
                                           1.0 + kSectionAFeedback2 * r1, lowPassAlpha(wA), false);
    normaliseSection(a, gain, false);
    SectionDesign b = transformSecondOrder(this->mPrototypeB, 1.0 + kSectionBFeedback1 * r2,
                                           1.0 + kSectionBFeedback2 * r2, highPassAlpha(wB), true);
    normaliseSection(b, gain, true);
    this->mSectionA = toSection(a);
    this->mSectionB = toSection(b);
}

template <DspModuleKind Kind>
template <bool Limited, int Channels>
void VowelFilter<Kind>::filterFrames(float* first, float* second, int32_t count) noexcept
{
    this->template runSections<Limited, Channels>(
        first, second, count,
        [](const SectionCoefficients& a, const SectionCoefficients& b, SectionHistory& ha, SectionHistory& hb,
           float x) { return stepSection(a, ha, x) + stepSection(b, hb, x); });
}

template class CutoffFilter<VowelAFilter, TwoSectionFilter>;
template class CutoffFilter<VowelBFilter, TwoSectionFilter>;
template class VowelFilter<kKindVowelA>;
template class VowelFilter<kKindVowelB>;
