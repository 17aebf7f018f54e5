/*
 * Runs two second-order sections per channel as a low-pass, high-pass, band-pass or band-reject
 * filter, with the shape fixed at compile time. computeCoefficients designs both sections from one
 * corner angle and the mapped resonance, then stores them with an output gain. process picks the
 * mono or stereo path and hands the block to runControlLaw, while filterFrames does the work per
 * sample and carries the history from call to call. Band-reject adds the two sections; the other
 * shapes chain them, with a soft clip at a place that depends on the shape.
 */
#include "Engine/Effects/FourPoleFilters.h"

template <FourPoleShape Shape>
void FourPoleFilter<Shape>::process(const AudioBlock& block) noexcept
{
    if (block.right) {
        runControlLaw<2>(*this, block.left, block.right, block.frames);
    } else {
        runControlLaw<1>(*this, block.left, nullptr, block.frames);
    }
}

template <FourPoleShape Shape>
void FourPoleFilter<Shape>::computeResponse(float* out, int32_t count) const noexcept
{
    // The response has to follow the wiring in filterFrames: band-reject sums its sections, the
    // other shapes multiply them by running in series.
    if constexpr (Shape == FourPoleShape::BandReject) {
        computeParallelResponse(out, count);
    } else {
        TwoSectionFilter::computeResponse(out, count);
    }
}

template <FourPoleShape Shape>
void FourPoleFilter<Shape>::updateCoefficients(float cutoff, float resonance) noexcept
{
    // Target and current cutoff are set together, so no distance is left to glide over after a
    // direct update.
    mTargetCutoff = mCurrentCutoff = cutoff;
    mResonance = resonance;
    forgetDesign();
    computeCoefficients(cutoff, resonance);
}

template <FourPoleShape Shape>
void FourPoleFilter<Shape>::computeCoefficients(float cutoff, float resonance) noexcept
{
    constexpr bool kBandReject = Shape == FourPoleShape::BandReject;
    constexpr bool kHighA = Shape == FourPoleShape::HighPass;
    // Low-pass uses two low sections and high-pass two high ones. Band-pass and band-reject share
    // a low section A and a high section B, and differ only in gains and wiring.
    constexpr bool kHighB = Shape != FourPoleShape::LowPass;

    const double r = resonanceMapping(resonance);
    const double r2 = r * r;
    // With r = 0.5 the output gain is 0.25 * 0.75 + 0.75 = 0.9375. Band-reject stays at 1 because
    // filterFrames does not apply this gain to its sum.
    mOutputGain = kBandReject ? 1.0f : static_cast<float>(0.25 * (1.0 - r2) + 0.75);
    const double gain = kBandReject ? static_cast<double>(0.2f) * (1.0 - r) + static_cast<double>(0.8f)
                                    : static_cast<double>(0.35f) * (1.0 - r2) + static_cast<double>(0.65f);

    const double w = cutoffDesignAngle(cutoff, kAngleConstant);
    mDisplayAngle = static_cast<float>(w);
    const double alphaLow = (!kHighA || !kHighB) ? lowPassAlpha(w) : 0.0;
    const double alphaHigh = kHighB ? highPassAlpha(w) : 0.0;

    SectionDesign a = transformSecondOrder(mPrototypeA, 1.0 + kSectionAFeedback1 * r, 1.0 + kSectionAFeedback2 * r,
                                           kHighA ? alphaHigh : alphaLow, kHighA);
    SectionDesign b = transformSecondOrder(mPrototypeB, 1.0 + kSectionBFeedback1 * r, 1.0 + kSectionBFeedback2 * r,
                                           kHighB ? alphaHigh : alphaLow, kHighB);

    if constexpr (Shape == FourPoleShape::LowPass) {
        // Feedback terms are added in the recursion, so a section's gain at DC is (b0 + b1 + b2) /
        // (1 - a1 - a2). Both sections share one factor, built from the summed denominators over
        // the summed numerators, which leaves their level relative to each other unchanged.
        const double g = gain * ((1.0 - a.a1 - a.a2) + (1.0 - b.a1 - b.a2)) /
                         ((a.b0 + a.b1 + a.b2) + (b.b0 + b.b1 + b.b2));
        a.b0 *= g, a.b1 *= g, a.b2 *= g;
        b.b0 *= g, b.b1 *= g, b.b2 *= g;
    } else if constexpr (Shape == FourPoleShape::HighPass) {
        // The same scaling taken at the Nyquist frequency, where each one-sample delay contributes
        // -1 and the odd terms b1 and a1 change sign.
        const double g = gain * ((1.0 + a.a1 - a.a2) + (1.0 + b.a1 - b.a2)) /
                         ((a.b0 - a.b1 + a.b2) + (b.b0 - b.b1 + b.b2));
        a.b0 *= g, a.b1 *= g, a.b2 *= g;
        b.b0 *= g, b.b1 *= g, b.b2 *= g;
    } else {
        normaliseSection(a, gain, false);
        normaliseSection(b, gain, true);
    }
    mSectionA = toSection(a);
    mSectionB = toSection(b);
}

template <FourPoleShape Shape>
template <bool Limited, int Channels>
void FourPoleFilter<Shape>::filterFrames(float* first, float* second, int32_t count) noexcept
{
    const SectionCoefficients a = mSectionA;
    const SectionCoefficients b = mSectionB;
    // The loop works on local copies. Only the first Channels entries are written back, so a mono
    // run leaves the second channel's history as it was.
    SectionHistory ha[2] = {mHistory[0].a, mHistory[1].a};
    SectionHistory hb[2] = {mHistory[0].b, mHistory[1].b};
    float* const buffers[2] = {first, second};
    const float outputGain = mOutputGain;
    for (int32_t i = 0; i < count; ++i) {
        for (int c = 0; c < Channels; ++c) {
            const float x = buffers[c][i];
            if constexpr (Shape == FourPoleShape::BandReject) {
                const float ya = stepSection(a, ha[c], x);
                const float yb = stepSection(b, hb[c], x);
                buffers[c][i] = ya + yb;
            } else if constexpr (Shape == FourPoleShape::HighPass) {
                // The clip comes before both sections here, so the feedback paths hold unclipped
                // section outputs.
                const float ya = stepSection(a, ha[c], softClip(x));
                buffers[c][i] = stepSection(b, hb[c], ya) * outputGain;
            } else {
                // The clip sits inside section A's feedback: its output
                // history takes the clipped value.
                SectionHistory& h = ha[c];
                const float raw = (a.b0 * x + a.b1 * h.x1 + a.b2 * h.x2 + a.a2 * h.y2 + kDenormalGuard) + a.a1 * h.y1;
                const float ya = softClip(raw);
                h.x2 = h.x1;
                h.x1 = x;
                h.y2 = h.y1;
                h.y1 = ya;
                buffers[c][i] = stepSection(b, hb[c], ya) * outputGain;
            }
        }
    }
    // Histories are checked once per call, not per sample. If either section of a channel ends up
    // infinite or NaN, both of that channel's histories restart from zero; otherwise the bad value
    // would feed back into every later sample.
    for (int c = 0; c < Channels; ++c) {
        limitHistory<Limited>(ha[c]);
        limitHistory<Limited>(hb[c]);
        SectionPairHistory& target = mHistory[c];
        if (isFinite(ha[c]) && isFinite(hb[c])) {
            target.a = ha[c];
            target.b = hb[c];
        } else {
            target = SectionPairHistory{};
        }
    }
}

template class FourPoleFilter<FourPoleShape::LowPass>;
template class FourPoleFilter<FourPoleShape::HighPass>;
template class FourPoleFilter<FourPoleShape::BandPass>;
template class FourPoleFilter<FourPoleShape::BandReject>;
