#include "Engine/Effects/TwoPoleFilters.h"

#include <utility>

void saveSectionWords(FilterSnapshot& out, int word, const SectionCoefficients& c) noexcept
{
    out.putFloat(word, c.b1);
    out.putFloat(word + 1, c.b2);
    out.putFloat(word + 2, c.a1);
    out.putFloat(word + 3, c.a2);
    out.putFloat(word + 4, c.b0);
}

void restoreSectionWords(const FilterSnapshot& in, int word, SectionCoefficients& c) noexcept
{
    c.b1 = in.getFloat(word);
    c.b2 = in.getFloat(word + 1);
    c.a1 = in.getFloat(word + 2);
    c.a2 = in.getFloat(word + 3);
    c.b0 = in.getFloat(word + 4);
}

template <bool HighPass>
void TwoPoleFilter<HighPass>::computeResponse(float* out, int32_t count) const noexcept
{
    const double num[3] = {mCoefficients.b0, mCoefficients.b1, mCoefficients.b2};
    const double den[3] = {1.0, mCoefficients.a1, mCoefficients.a2};
    evaluateMagnitudeResponse(num, den, 2, out, count, 1.0f, true);
}

template <bool HighPass>
void TwoPoleFilter<HighPass>::swapStates() noexcept
{
    std::swap(mHistory, mSpareHistory);
}

template <bool HighPass>
FilterSnapshot& TwoPoleFilter<HighPass>::saveState(FilterSnapshot& out) const noexcept
{
    out.putFloat(0, mCurrentCutoff);
    out.putFloat(1, mTargetCutoff);
    out.putInt(2, mFrameCounter);
    saveSectionWords(out, 4, mCoefficients);
    return out;
}

template <bool HighPass>
void TwoPoleFilter<HighPass>::restoreState(const FilterSnapshot& in) noexcept
{
    mCurrentCutoff = in.getFloat(0);
    mTargetCutoff = in.getFloat(1);
    mFrameCounter = in.getInt(2);
    restoreSectionWords(in, 4, mCoefficients);
}

template <bool HighPass>
void TwoPoleFilter<HighPass>::process(float* buffer, int32_t count) noexcept
{
    runControlLaw<1>(*this, buffer, nullptr, count);
}

template <bool HighPass>
void TwoPoleFilter<HighPass>::processStereo(float* left, float* right, int32_t count) noexcept
{
    runControlLaw<2>(*this, left, right, count);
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
    mHistory = SectionHistory{};
    mSpareHistory = SectionHistory{};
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
    SectionHistory h[2] = {mHistory, mSpareHistory};
    float* const buffers[2] = {first, second};
    for (int32_t i = 0; i < count; ++i) {
        for (int ch = 0; ch < Channels; ++ch) {
            buffers[ch][i] = stepSection(c, h[ch], buffers[ch][i]);
        }
    }
    limitHistory<Limited>(h[0]);
    limitHistory<Limited>(h[1]);
    mHistory = isFinite(h[0]) ? h[0] : SectionHistory{};
    if constexpr (Channels == 2) {
        mSpareHistory = isFinite(h[1]) ? h[1] : SectionHistory{};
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

void Bp2PoleFilter::swapStates() noexcept
{
    std::swap(mHistory, mSpareHistory);
}

FilterSnapshot& Bp2PoleFilter::saveState(FilterSnapshot& out) const noexcept
{
    out.putFloat(0, mCurrentCutoff);
    out.putFloat(1, mTargetCutoff);
    out.putInt(2, mFrameCounter);
    out.putFloat(4, mLow.b0);
    out.putFloat(5, mLow.b1);
    out.putFloat(6, mLow.a1);
    out.putFloat(7, mHigh.b0);
    out.putFloat(8, mHigh.b1);
    out.putFloat(9, mHigh.a1);
    return out;
}

void Bp2PoleFilter::restoreState(const FilterSnapshot& in) noexcept
{
    mCurrentCutoff = in.getFloat(0);
    mTargetCutoff = in.getFloat(1);
    mFrameCounter = in.getInt(2);
    mLow.b0 = in.getFloat(4);
    mLow.b1 = in.getFloat(5);
    mLow.a1 = in.getFloat(6);
    mHigh.b0 = in.getFloat(7);
    mHigh.b1 = in.getFloat(8);
    mHigh.a1 = in.getFloat(9);
}

void Bp2PoleFilter::process(float* buffer, int32_t count) noexcept
{
    runControlLaw<1>(*this, buffer, nullptr, count);
}

void Bp2PoleFilter::processStereo(float* left, float* right, int32_t count) noexcept
{
    runControlLaw<2>(*this, left, right, count);
}

void Bp2PoleFilter::setSampleRate(float rate) noexcept
{
    DspModule::setSampleRate(rate);
    resetState();
    firstOrderPrototype(mPrototype);
}

void Bp2PoleFilter::resetState() noexcept
{
    mHistory = History{};
    mSpareHistory = History{};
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
    History h[2] = {mHistory, mSpareHistory};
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
    mHistory = finite(h[0]) ? h[0] : History{};
    if constexpr (Channels == 2) {
        mSpareHistory = finite(h[1]) ? h[1] : History{};
    }
}
