/*
 * Runs a resonant sixth-order low-pass as three second-order sections in series. setSampleRate
 * designs the fixed prototypes, computeCoefficients moves them to a cutoff and adds resonance, and
 * filterFrames runs the result over one or two channels, carrying each channel's history from
 * block to block. computeResponse multiplies the same sections into one curve, leaving out the
 * soft knee because that is not linear.
 */
#include "Engine/Effects/Filters/Lp6PoleFilter.h"

#include "Engine/Effects/Filters/CutoffFilterMembers.h"


namespace {

// Resonance weights of the feedback coefficients, per section.
constexpr float kFeedbackWeight1[3] = {0.771f, 0.572f, 0.149f};
// At R = 1 the prototypes' a2 of about -0.103, -0.254 and -0.642 grow to about -0.907, -0.860 and
// -0.946. They must stay above -1 for the poles to remain inside the unit circle, so a larger
// weight needs checking.
constexpr float kFeedbackWeight2[3] = {7.786f, 2.388f, 0.473f};

} // namespace

void Lp6PoleFilter::computeResponse(float* out, int32_t count) const noexcept
{
    double num[7];
    double den[7];
    expandSectionCascade(mSections, 6, num, den);
    evaluateMagnitudeResponse(num, den, 6, out, count, mOutputGain, true);
}

void Lp6PoleFilter::setSampleRate(float rate) noexcept
{
    DspModule::setSampleRate(rate);
    resetState();
    for (int s = 0; s < kSections; ++s) {
        // computeCoefficients divides by a sum built from these prototypes, so they must be
        // designed before it runs.
        designButterworthSection(s, 6, mPrototype[s]);
    }
}

void Lp6PoleFilter::resetState() noexcept
{
    for (int s = 0; s < kSections; ++s) {
        mHistory[0][s] = SectionHistory{};
        mHistory[1][s] = SectionHistory{};
    }
    mFrameCounter = 0;
    // Ends a glide in progress by jumping to its target.
    mCurrentCutoff = mTargetCutoff;
}

void Lp6PoleFilter::copyParameters(const DspModule& other) noexcept
{
    // Equal kinds are what make the downcast below valid; another kind leaves this filter
    // unchanged.
    if (other.mKind != mKind) {
        return;
    }
    const auto& source = static_cast<const Lp6PoleFilter&>(other);
    copyHeaderFrom(source);
    // Sections and output gain are copied together because they come from one computation; the
    // resonance is taken over in either case.
    if (takeCutoffFrom(source)) {
        for (int s = 0; s < kSections; ++s) {
            mSections[s] = source.mSections[s];
        }
        mOutputGain = source.mOutputGain;
    }
    mResonance = source.mResonance;
}

void Lp6PoleFilter::computeCoefficients(float cutoff, float resonance) noexcept
{
    const double r = resonanceMapping(resonance);
    const double g = 1.0 - r * r;
    mOutputGain = static_cast<float>(0.25 * g + 0.75);
    const double level = static_cast<double>(0.55f) * g + static_cast<double>(0.45f);
    const double w = cutoffDesignAngle(cutoff, kAngleConstant);
    mDisplayAngle = static_cast<float>(w);
    const double alpha = lowPassAlpha(w);

    SectionDesign d[kSections];
    double feedbackSum = 0.0;
    double forwardSum = 0.0;
    for (int s = 0; s < kSections; ++s) {
        d[s] = transformSecondOrder(mPrototype[s], 1.0 + kFeedbackWeight1[s] * r, 1.0 + kFeedbackWeight2[s] * r,
                                    alpha, false);
        feedbackSum += d[s].a1 + d[s].a2;
        forwardSum += d[s].b0 + d[s].b1 + d[s].b2;
    }
    // 3 - feedbackSum adds up the three denominators at 0 Hz. Without resonance it equals
    // forwardSum and level is 1, so m is 1; at r = 1 level drops to 0.45.
    const double m = level * (3.0 - feedbackSum) / forwardSum;
    for (int s = 0; s < kSections; ++s) {
        d[s].b0 *= m;
        d[s].b1 *= m;
        d[s].b2 *= m;
        mSections[s] = toSection(d[s]);
    }
}

template <bool Limited, int Channels>
void Lp6PoleFilter::filterFrames(float* first, float* second, int32_t count) noexcept
{
    const SectionCoefficients c0 = mSections[0];
    const SectionCoefficients c1 = mSections[1];
    const SectionCoefficients c2 = mSections[2];
    SectionHistory h0[2] = {mHistory[0][0], mHistory[1][0]};
    SectionHistory h1[2] = {mHistory[0][1], mHistory[1][1]};
    SectionHistory h2[2] = {mHistory[0][2], mHistory[1][2]};
    float* const buffers[2] = {first, second};
    const float outputGain = mOutputGain;
    for (int32_t i = 0; i < count; ++i) {
        for (int c = 0; c < Channels; ++c) {
            const float y0 = stepSection(c0, h0[c], buffers[c][i]);
            // Only the middle section has the knee, applied within its own step, so it bounds the
            // resonance there and not just the final output.
            const float y1 = stepShapedSection(c1, h1[c], y0, softKnee);
            buffers[c][i] = stepSection(c2, h2[c], y1) * outputGain;
        }
    }
    for (int c = 0; c < Channels; ++c) {
        limitHistory<Limited>(h0[c]);
        limitHistory<Limited>(h1[c]);
        limitHistory<Limited>(h2[c]);
        SectionHistory* target = mHistory[c];
        // One bad value clears all three sections of that channel, since a NaN would otherwise
        // keep circulating through the feedback; the other channel keeps its history.
        const bool finite = isFinite(h0[c]) && isFinite(h1[c]) && isFinite(h2[c]);
        target[0] = finite ? h0[c] : SectionHistory{};
        target[1] = finite ? h1[c] : SectionHistory{};
        target[2] = finite ? h2[c] : SectionHistory{};
    }
}

template class CutoffFilter<Lp6PoleFilter>;
