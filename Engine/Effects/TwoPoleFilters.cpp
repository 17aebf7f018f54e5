#include "Engine/Effects/TwoPoleFilters.h"


template <bool HighPass>
void TwoPoleFilter<HighPass>::computeResponse(float* out, int32_t count) const noexcept
{
    const double num[3] = {mCoefficients.b0, mCoefficients.b1, mCoefficients.b2};
    const double den[3] = {1.0, mCoefficients.a1, mCoefficients.a2};
    evaluateMagnitudeResponse(num, den, 2, out, count, 1.0f, true);
}

template <bool HighPass>
void TwoPoleFilter<HighPass>::process(const AudioBlock& block) noexcept
{
    if (block.right) {
        runControlLaw<2>(*this, block.left, block.right, block.frames);
    } else {
        runControlLaw<1>(*this, block.left, nullptr, block.frames);
    }
}

template <bool HighPass>
void TwoPoleFilter<HighPass>::setSampleRate(float rate) noexcept
{
    DspModule::setSampleRate(rate);
    resetState();
    designButterworthSection(0, 2, mPrototype);
}

template <bool HighPass>
void TwoPoleFilter<HighPass>::resetState() noexcept
{
    mHistory[0] = mHistory[1] = SectionHistory{};
    mFrameCounter = 0;
    mCurrentCutoff = mTargetCutoff;
}

template <bool HighPass>
void TwoPoleFilter<HighPass>::copyParameters(const DspModule& other) noexcept
{
    if (other.mKind != mKind) {
        return;
    }
    const auto& source = static_cast<const TwoPoleFilter&>(other);
    copyHeaderFrom(source);
    if (takeCutoffFrom(source)) {
        mCoefficients = source.mCoefficients;
    }
    mResonance = source.mResonance;
}

template <bool HighPass>
void TwoPoleFilter<HighPass>::updateCoefficients(float cutoff, float resonance) noexcept
{
    mTargetCutoff = mCurrentCutoff = cutoff;
    mResonance = resonance;
    forgetDesign();
    computeCoefficients(cutoff, resonance);
}

template <bool HighPass>
void TwoPoleFilter<HighPass>::computeCoefficients(float cutoff, float resonance) noexcept
{
    const double r = resonanceMapping(resonance);
    const double gain = static_cast<double>(0.45f) + static_cast<double>(0.55f) * (1.0 - r);
    const double w = cutoffDesignAngle(cutoff, kAngleConstant);
    mDisplayAngle = HighPass ? static_cast<float>(w * static_cast<double>(0.92f)) : static_cast<float>(w);
    const double alpha = HighPass ? highPassAlpha(w) : lowPassAlpha(w);
    SectionDesign s = transformSecondOrder(mPrototype, 1.0, 1.0 + static_cast<double>(2.687f) * r, alpha, HighPass);
    normaliseSection(s, gain, HighPass);
    mCoefficients = toSection(s);
}

template <bool HighPass>
template <bool Limited, int Channels>
void TwoPoleFilter<HighPass>::filterFrames(float* first, float* second, int32_t count) noexcept
{
    const SectionCoefficients c = mCoefficients;
    SectionHistory h[2] = {mHistory[0], mHistory[1]};
    float* const buffers[2] = {first, second};
    for (int32_t i = 0; i < count; ++i) {
        for (int ch = 0; ch < Channels; ++ch) {
            buffers[ch][i] = stepSection(c, h[ch], buffers[ch][i]);
        }
    }
    for (int ch = 0; ch < Channels; ++ch) {
        limitHistory<Limited>(h[ch]);
        mHistory[ch] = isFinite(h[ch]) ? h[ch] : SectionHistory{};
    }
}

template class TwoPoleFilter<false>;
template class TwoPoleFilter<true>;

void Bp2PoleFilter::computeResponse(float* out, int32_t count) const noexcept
{
    const double b0L = mLow.b0, b1L = mLow.b1, a1L = mLow.a1;
    const double b0H = mHigh.b0, b1H = mHigh.b1, a1H = mHigh.a1;
    const double num[3] = {b0L * b0H, b0L * b1H + b1L * b0H, b1L * b1H};
    const double den[3] = {1.0, a1L + a1H, -a1L * a1H};
    evaluateMagnitudeResponse(num, den, 2, out, count, 1.0f, true);
}

void Bp2PoleFilter::process(const AudioBlock& block) noexcept
{
    if (block.right) {
        runControlLaw<2>(*this, block.left, block.right, block.frames);
    } else {
        runControlLaw<1>(*this, block.left, nullptr, block.frames);
    }
}

void Bp2PoleFilter::setSampleRate(float rate) noexcept
{
    DspModule::setSampleRate(rate);
    resetState();
    firstOrderPrototype(mPrototype);
}

void Bp2PoleFilter::resetState() noexcept
{
    mHistory[0] = mHistory[1] = History{};
    mFrameCounter = 0;
    mCurrentCutoff = mTargetCutoff;
}

void Bp2PoleFilter::copyParameters(const DspModule& other) noexcept
{
    if (other.mKind != mKind) {
        return;
    }
    const auto& source = static_cast<const Bp2PoleFilter&>(other);
    copyHeaderFrom(source);
    if (takeCutoffFrom(source)) {
        mLow = source.mLow;
        mHigh = source.mHigh;
    }
}

void Bp2PoleFilter::updateCoefficients(float cutoff, float resonance) noexcept
{
    mTargetCutoff = mCurrentCutoff = cutoff;
    mResonance = resonance;
    forgetDesign();
    computeCoefficients(cutoff, resonance);
}

void Bp2PoleFilter::computeCoefficients(float cutoff, float) noexcept
{
    const double w = cutoffDesignAngle(cutoff, kAngleConstant);
    mDisplayAngle = static_cast<float>(w);
    mLow = transformFirstOrder(mPrototype, lowPassAlpha(w), false);
    mHigh = transformFirstOrder(mPrototype, 0.99 * highPassAlpha(w), true);
}

template <bool Limited, int Channels>
void Bp2PoleFilter::filterFrames(float* first, float* second, int32_t count) noexcept
{
    const FirstOrderSection lo = mLow;
    const FirstOrderSection hi = mHigh;
    History h[2] = {mHistory[0], mHistory[1]};
    float* const buffers[2] = {first, second};
    for (int32_t i = 0; i < count; ++i) {
        for (int c = 0; c < Channels; ++c) {
            const float x = buffers[c][i];
            const float u = (lo.b0 * x + lo.b1 * h[c].x1Low + kDenormalGuard) + lo.a1 * h[c].y1Low;
            const float y = (hi.b0 * u + hi.b1 * h[c].x1High + kDenormalGuard) + hi.a1 * h[c].y1High;
            h[c].x1Low = x;
            h[c].y1Low = u;
            h[c].x1High = u;
            h[c].y1High = y;
            buffers[c][i] = y;
        }
    }
    for (History& v : h) {
        v.x1Low = limitState<Limited>(v.x1Low);
        v.x1High = limitState<Limited>(v.x1High);
        v.y1Low = limitState<Limited>(v.y1Low);
        v.y1High = limitState<Limited>(v.y1High);
    }
    auto finite = [](const History& v) { return allFinite(v.x1Low, v.x1High, v.y1Low, v.y1High); };
    for (int c = 0; c < Channels; ++c) {
        mHistory[c] = finite(h[c]) ? h[c] : History{};
    }
}
