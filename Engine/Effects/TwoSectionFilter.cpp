/*
 * Holds the state of a filter built from two second-order sections: their coefficients, an output
 * gain, and a main and a spare history. setSampleRate fills the two prototypes, and the response
 * functions combine the sections either in series or side by side.
 */
#include "Engine/Effects/TwoSectionFilter.h"

#include <utility>

void TwoSectionFilter::computeResponse(float* out, int32_t count) const noexcept
{
    const SectionCoefficients sections[2] = {mSectionA, mSectionB};
    // Two second-order sections multiply to fourth order, hence five coefficients.
    double num[5];
    double den[5];
    expandSectionCascade(sections, 4, num, den);
    evaluateMagnitudeResponse(num, den, 4, out, count, mOutputGain, true);
}

// The sections are added rather than chained, and the output gain is left out.
void TwoSectionFilter::computeParallelResponse(float* out, int32_t count) const noexcept
{
    double num[5];
    double den[5];
    sumSectionPair(mSectionA, mSectionB, num, den);
    evaluateMagnitudeResponse(num, den, 4, out, count, 1.0f, true);
}

// Exchanges the histories and leaves the coefficients, so two signals can take turns through one
// filter.
void TwoSectionFilter::swapStates() noexcept
{
    std::swap(mHistory, mSpareHistory);
}

FilterSnapshot& TwoSectionFilter::saveState(FilterSnapshot& out) const noexcept
{
    out.putFloat(0, mCurrentCutoff);
    out.putFloat(1, mTargetCutoff);
    out.putInt(2, mFrameCounter);
    saveSectionWords(out, 4, mSectionA);
    saveSectionWords(out, 9, mSectionB);
    // The output gain goes along, so a second channel filtered from the
    // snapshot is scaled as the first one was.
    out.putFloat(14, mOutputGain);
    return out;
}

// The slot numbers must match those in saveState: the sections start at 4 and 9 and the gain is at
// 14. The histories are not part of the snapshot.
void TwoSectionFilter::restoreState(const FilterSnapshot& in) noexcept
{
    mCurrentCutoff = in.getFloat(0);
    mTargetCutoff = in.getFloat(1);
    mFrameCounter = in.getInt(2);
    restoreSectionWords(in, 4, mSectionA);
    restoreSectionWords(in, 9, mSectionB);
    mOutputGain = in.getFloat(14);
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
    mHistory = SectionPairHistory{};
    mSpareHistory = SectionPairHistory{};
    mFrameCounter = 0;
    mCurrentCutoff = mTargetCutoff;
}

void TwoSectionFilter::copyParameters(const DspModule& other) noexcept
{
    if (other.mKind != mKind) {
        return;
    }
    const auto& source = static_cast<const TwoSectionFilter&>(other);
    copyHeaderFrom(source);
    // Sections and gain belong to one design, so they are copied together or not at all.
    if (takeCutoffFrom(source)) {
        mSectionA = source.mSectionA;
        mSectionB = source.mSectionB;
        mOutputGain = source.mOutputGain;
    }
    mResonance = source.mResonance;
}
