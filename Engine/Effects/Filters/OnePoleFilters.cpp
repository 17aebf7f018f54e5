/*
 * Runs a first-order recursive filter in place on one or two channels, low-pass or high-pass by
 * the template argument. The cutoff becomes a factor alpha that moves the prototype's corner, and
 * filterFrames and computeResponse then read the resulting section. setSampleRate fills the
 * prototype, so it has to run before coefficients are designed. The last input and output of a
 * channel carry over between blocks.
 */
#include "Engine/Effects/Filters/OnePoleFilters.h"

#include "Engine/Effects/Filters/CutoffFilterMembers.h"


template <bool HighPass>
void OnePoleFilter<HighPass>::computeResponse(float* out, int32_t count) const noexcept
{
    const double num[2] = {mCoefficients.b0, mCoefficients.b1};
    // a1 is passed with the sign it has in filterFrames, where the feedback term is added.
    const double den[2] = {1.0, mCoefficients.a1};
    evaluateMagnitudeResponse(num, den, 1, out, count, 1.0f, true);
}

template <bool HighPass>
void OnePoleFilter<HighPass>::setSampleRate(float rate) noexcept
{
    DspModule::setSampleRate(rate);
    resetState();
    firstOrderPrototype(mPrototype);
}

template <bool HighPass>
void OnePoleFilter<HighPass>::resetState() noexcept
{
    for (int c = 0; c < kStereoChannels; ++c) {
        mX1[c] = mY1[c] = 0.0f;
    }
    this->mFrameCounter = 0;
    this->mCurrentCutoff = this->mTargetCutoff;
}

template <bool HighPass>
void OnePoleFilter<HighPass>::copyParameters(const DspModule& other) noexcept
{
    // The cast below is valid only for a module of the same kind.
    if (other.mKind != this->mKind) {
        return;
    }
    const auto& source = static_cast<const OnePoleFilter&>(other);
    this->copyHeaderFrom(source);
    if (this->takeCutoffFrom(source)) {
        mCoefficients = source.mCoefficients;
    }
}

template <bool HighPass>
void OnePoleFilter<HighPass>::computeCoefficients(float cutoff, float) noexcept
{
    const double w = cutoffDesignAngle(cutoff, kAngleConstant);
    this->mDisplayAngle = static_cast<float>(w);
    const double alpha = HighPass ? highPassAlpha(w) : lowPassAlpha(w);
    mCoefficients = transformFirstOrder(mPrototype, alpha, HighPass);
}

template <bool HighPass>
template <bool Limited, int Channels>
void OnePoleFilter<HighPass>::filterFrames(float* first, float* second, int32_t count) noexcept
{
    const float b0 = mCoefficients.b0;
    const float b1 = mCoefficients.b1;
    const float a1 = mCoefficients.a1;
    float x1[2] = {mX1[0], mX1[1]};
    float y1[2] = {mY1[0], mY1[1]};
    float* const buffers[2] = {first, second};
    for (int32_t i = 0; i < count; ++i) {
        for (int c = 0; c < Channels; ++c) {
            const float x = buffers[c][i];
            const float y = (b0 * x + b1 * x1[c] + kDenormalGuard) + a1 * y1[c];
            x1[c] = x;
            y1[c] = y;
            buffers[c][i] = y;
        }
    }
    for (int c = 0; c < Channels; ++c) {
        x1[c] = limitState<Limited>(x1[c]);
        y1[c] = limitState<Limited>(y1[c]);
        // One non-finite value clears both histories of the channel; a NaN left in y1 would feed
        // back into every later output.
        const bool finite = allFinite(x1[c], y1[c]);
        mX1[c] = finite ? x1[c] : 0.0f;
        mY1[c] = finite ? y1[c] : 0.0f;
    }
}

// The header declares these instantiations extern, so their definitions have to be emitted here.
template class CutoffFilter<OnePoleFilter<false>>;
template class CutoffFilter<OnePoleFilter<true>>;
template class OnePoleFilter<false>;
template class OnePoleFilter<true>;
