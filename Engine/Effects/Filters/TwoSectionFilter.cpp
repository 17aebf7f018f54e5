/*
 * Draws the response curve of sections A and B, multiplied together in series or summed in
 * parallel, designs their prototypes when the sample rate is set, and copies settings between
 * modules. Copying leaves the signal histories alone, so a running filter carries on without a
 * restart.
 */
#include "Engine/Effects/Filters/TwoSectionFilter.h"


void TwoSectionFilter::computeResponse(float* out, int32_t count) const noexcept
{
    const SectionCoefficients sections[2] = {mSectionA, mSectionB};
    double num[5];
    double den[5];
    expandSectionCascade(sections, 4, num, den);
    evaluateMagnitudeResponse(num, den, 4, out, count, mOutputGain, true);
}

void TwoSectionFilter::computeParallelResponse(float* out, int32_t count) const noexcept
{
    double num[5];
    double den[5];
    sumSectionPair(mSectionA, mSectionB, num, den);
    evaluateMagnitudeResponse(num, den, 4, out, count, 1.0f, true);
}

void TwoSectionFilter::setSampleRate(float rate) noexcept
{
    DspModule::setSampleRate(rate);
    resetState();
    designButterworthSection(0, 4, mPrototypeA);
    designButterworthSection(1, 4, mPrototypeB);
    mFrameCounter = 0;
}

void TwoSectionFilter::resetState() noexcept
{
    mHistory[0] = mHistory[1] = SectionPairHistory{};
    mFrameCounter = 0;
    mCurrentCutoff = mTargetCutoff;
}

void TwoSectionFilter::copyParameters(const DspModule& other) noexcept
{
    // The static_cast below relies on this test: a module of another kind is ignored and nothing
    // changes.
    if (other.mKind != mKind) {
        return;
    }
    const auto& source = static_cast<const TwoSectionFilter&>(other);
    // Sections and output gain are taken together, and only when takeCutoffFrom agrees; the
    // resonance is copied either way.
    copyHeaderFrom(source);
    if (takeCutoffFrom(source)) {
        mSectionA = source.mSectionA;
        mSectionB = source.mSectionB;
        mOutputGain = source.mOutputGain;
    }
    mResonance = source.mResonance;
}
