/*
 * Lowers the effective sample rate of a filtered signal: section A filters the input, its output
 * is latched once per hold period, and section B smooths the resulting steps. updateCoefficients
 * designs both sections and the period from one angle, so cutoff and period move together. The
 * held value, the histories and a running frame counter persist between blocks, which keeps the
 * holds in step whatever the block size.
 */
#include "Engine/Effects/Filters/SampleAndHoldFilter.h"

#include "Engine/Effects/Filters/FourPoleFilters.h"

#include <cmath>

void SampleAndHoldFilter::process(const AudioBlock& block) noexcept
{
    if (block.right) {
        filterFrames<2>(block.left, block.right, block.frames);
    } else {
        filterFrames<1>(block.left, nullptr, block.frames);
    }
}

void SampleAndHoldFilter::computeResponse(float* out, int32_t count) const noexcept
{
    const SectionCoefficients sections[2] = {mSectionA, mSectionB};
    double num[5];
    double den[5];
    expandSectionCascade(sections, 4, num, den);
    evaluateMagnitudeResponse(num, den, 4, out, count, 1.0f, true);
}

void SampleAndHoldFilter::resetState() noexcept
{
    TwoSectionFilter::resetState();
    for (int c = 0; c < kStereoChannels; ++c) {
        mHeldValue[c] = mLatestSample[c] = 0.0f;
    }
    // With the counter at zero the next frame has phase 0 and latches a fresh value at once.
    mSampleCounter = 0;
    mCurrentCutoff = mTargetCutoff;
}

void SampleAndHoldFilter::copyParameters(const DspModule& other) noexcept
{
    if (other.mKind != mKind) {
        return;
    }
    const auto& source = static_cast<const SampleAndHoldFilter&>(other);
    copyHeaderFrom(source);
    // This filter never glides, so a sounding copy takes a new cutoff at once
    // together with the hold period that belongs to it.
    mCurrentCutoff = mTargetCutoff = source.mCurrentCutoff;
    mSectionA = source.mSectionA;
    mSectionB = source.mSectionB;
    mOutputGain = source.mOutputGain;
    mResonance = source.mResonance;
    mHoldFactor = source.mHoldFactor;
    mHoldPeriod = source.mHoldPeriod;
}

void SampleAndHoldFilter::setHoldFactor(float factor) noexcept
{
    // The negated comparison also catches NaN.
    if (!(factor > 0.0f) || !std::isfinite(factor)) {
        factor = kDefaultHoldFactor;
    }
    mHoldFactor = factor < kMaxHoldFactor ? factor : kMaxHoldFactor;
}

void SampleAndHoldFilter::updateCoefficients(float cutoff, float resonance) noexcept
{
    mTargetCutoff = mCurrentCutoff = cutoff;
    mResonance = resonance;

    const double r = resonanceMapping(resonance);
    const double gain = static_cast<double>(0.78f) * (1.0 - r) + static_cast<double>(0.22f);
    const double w = cutoffDesignAngle(cutoff, kAngleConstant);
    mDisplayAngle = static_cast<float>(w);
    const double alpha = lowPassAlpha(w);
    SectionDesign a = transformSecondOrder(mPrototypeA, 1.0 + kSectionAFeedback1 * r, 1.0 + kSectionAFeedback2 * r,
                                           alpha, false);
    SectionDesign b = transformSecondOrder(mPrototypeB, 1.0 + kSectionBFeedback1 * r, 1.0 + kSectionBFeedback2 * r,
                                           alpha, false);
    // One factor, taken from the summed coefficients of both sections, scales both numerators. The
    // poles stay where they are, since the feedback terms are left alone.
    const double m = gain * (2.0 - (a.a1 + a.a2 + b.a1 + b.a2)) / ((a.b0 + a.b1 + a.b2) + (b.b0 + b.b1 + b.b2));
    a.b0 *= m, a.b1 *= m, a.b2 *= m;
    b.b0 *= m, b.b1 *= m, b.b2 *= m;
    mSectionA = toSection(a);
    mSectionB = toSection(b);

    // The factor is bounded, so the period stays far below 2^32 frames.
    const double period = std::trunc(kPi / w * static_cast<double>(mHoldFactor));
    // With w = 0.1 and a factor of 1, pi / w is 31.4 and the hold lasts 31 frames; a result below
    // one becomes one frame.
    mHoldPeriod = period >= 1.0 ? static_cast<uint32_t>(period) : 1u;
}

template <int Channels>
void SampleAndHoldFilter::filterFrames(float* first, float* second, int32_t count) noexcept
{
    if (count <= 0) {
        return;
    }
    const SectionCoefficients a = mSectionA;
    const SectionCoefficients b = mSectionB;
    SectionHistory ha[2] = {mHistory[0].a, mHistory[1].a};
    SectionHistory hb[2] = {mHistory[0].b, mHistory[1].b};
    float held[2] = {mHeldValue[0], mHeldValue[1]};
    float latest[2] = {mLatestSample[0], mLatestSample[1]};
    float* const buffers[2] = {first, second};
    // A period of zero would make the remainder below divide by zero.
    const uint32_t period = mHoldPeriod ? mHoldPeriod : 1u;
    // With a period of 3 and a counter of 4 the block starts at phase 1, so its third frame is the
    // first to latch.
    uint32_t phase = mSampleCounter % period;
    for (int32_t i = 0; i < count; ++i) {
        for (int c = 0; c < Channels; ++c) {
            // Section A runs on every frame, even where its output is not latched, because its
            // recursion needs the unbroken input.
            latest[c] = stepSection(a, ha[c], buffers[c][i]);
            if (phase == 0) {
                held[c] = latest[c];
            }
            buffers[c][i] = stepSection(b, hb[c], held[c]);
        }
        if (++phase == period) {
            phase = 0;
        }
    }
    mSampleCounter += static_cast<uint32_t>(count);
    for (int c = 0; c < Channels; ++c) {
        SectionPairHistory& target = mHistory[c];
        // One non-finite value clears the channel's whole state, held value included, so that it
        // cannot circulate through section B.
        const bool finite = isFinite(ha[c]) && isFinite(hb[c]) && allFinite(held[c], latest[c]);
        target.a = finite ? ha[c] : SectionHistory{};
        target.b = finite ? hb[c] : SectionHistory{};
        mHeldValue[c] = finite ? held[c] : 0.0f;
        mLatestSample[c] = finite ? latest[c] : 0.0f;
    }
}
