/*
 * Runs two second-order sections side by side on the same input and adds their outputs: section A
 * is designed as a low-pass and section B as a high-pass. The Constants template argument sets the
 * offset and slope of each section's angle and how strongly resonance sharpens it.
 * updateCoefficients designs both sections, and filterFrames then runs them with the histories
 * kept for each channel.
 */
#include "Engine/Effects/VowelFilters.h"

#include "Engine/Effects/FourPoleFilters.h"

template <const VowelConstants& Constants>
void VowelFilter<Constants>::process(const AudioBlock& block) noexcept
{
    // A null right pointer means mono: one channel is run and the second buffer is not touched.
    if (block.right) {
        runControlLaw<2>(*this, block.left, block.right, block.frames);
    } else {
        runControlLaw<1>(*this, block.left, nullptr, block.frames);
    }
}

template <const VowelConstants& Constants>
void VowelFilter<Constants>::computeResponse(float* out, int32_t count) const noexcept
{
    computeParallelResponse(out, count);
}

template <const VowelConstants& Constants>
void VowelFilter<Constants>::updateCoefficients(float cutoff, float resonance) noexcept
{
    // Setting target and current alike leaves no glide from the old cutoff. The remembered design
    // is dropped before the new one is computed.
    mTargetCutoff = mCurrentCutoff = cutoff;
    mResonance = resonance;
    forgetDesign();
    computeCoefficients(cutoff, resonance);
}

template <const VowelConstants& Constants>
void VowelFilter<Constants>::computeCoefficients(float cutoff, float resonance) noexcept
{
    const double c = unitClamp(cutoff);
    const double q = resonanceMapping(resonance);
    const double r1 = 0.85 + Constants.k1 * q;
    const double r2 = 0.2 + Constants.k2 * q;
    // A larger r2 lowers the gain of both sections: with q at 0, r2 is 0.2 and the gain 0.32 +
    // 0.68 * 0.8 = 0.864.
    const double gain = static_cast<double>(0.32f) + static_cast<double>(0.68f) * (1.0 - r2);

    // The cutoff enters linearly; bounded by its 44.1 kHz value so a low
    // sample rate cannot push the first formant's angle through zero.
    double w = (c + static_cast<double>(0.00200000009f)) * static_cast<double>(rateScale()) * (kPi / 2.0);
    const double limit = maxDesignAngle(1.0);
    if (w > limit) {
        w = limit;
    }
    // Both angles move along straight lines in the bounded w, so the limit above holds for the two
    // sections together.
    const double wA = Constants.f1Base + Constants.f1Slope * w;
    const double wB = Constants.f2Base + Constants.f2Slope * w;
    mDisplayAngle = static_cast<float>(wB);

    SectionDesign a = transformSecondOrder(mPrototypeA, 1.0 + kSectionAFeedback1 * r1, 1.0 + kSectionAFeedback2 * r1,
                                           lowPassAlpha(wA), false);
    normaliseSection(a, gain, false);
    SectionDesign b = transformSecondOrder(mPrototypeB, 1.0 + kSectionBFeedback1 * r2, 1.0 + kSectionBFeedback2 * r2,
                                           highPassAlpha(wB), true);
    normaliseSection(b, gain, true);
    mSectionA = toSection(a);
    mSectionB = toSection(b);
}

template <const VowelConstants& Constants>
template <bool Limited, int Channels>
void VowelFilter<Constants>::filterFrames(float* first, float* second, int32_t count) noexcept
{
    // The loop works on local copies; the histories are stored only after the last frame.
    const SectionCoefficients a = mSectionA;
    const SectionCoefficients b = mSectionB;
    SectionHistory ha[2] = {mHistory[0].a, mHistory[1].a};
    SectionHistory hb[2] = {mHistory[0].b, mHistory[1].b};
    float* const buffers[2] = {first, second};
    for (int32_t i = 0; i < count; ++i) {
        for (int c = 0; c < Channels; ++c) {
            const float x = buffers[c][i];
            buffers[c][i] = stepSection(a, ha[c], x) + stepSection(b, hb[c], x);
        }
    }
    for (int c = 0; c < Channels; ++c) {
        limitHistory<Limited>(ha[c]);
        limitHistory<Limited>(hb[c]);
        SectionPairHistory& target = mHistory[c];
        // One non-finite value clears both sections of the channel, since feedback would carry it
        // into each later block.
        if (isFinite(ha[c]) && isFinite(hb[c])) {
            target.a = ha[c];
            target.b = hb[c];
        } else {
            target = SectionPairHistory{};
        }
    }
}

// The member templates are defined in this source file, so the kinds used elsewhere must be
// instantiated here.
template class VowelFilter<kVowelAConstants>;
template class VowelFilter<kVowelBConstants>;
