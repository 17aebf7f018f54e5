#include "Engine/Effects/TwoPoleFilters.h"

#include <algorithm>

#if defined(__x86_64__) || defined(__i386__)
#define GW_EFFECTS_X86 1
#include <immintrin.h>
#else
#define GW_EFFECTS_X86 0
#endif

namespace {

// The two-pole design's constants: the pass-band gain falls from 1 towards
// kTwoPoleGainFloor as resonance rises, the feedback term grows by
// kTwoPoleFeedback, and the high-pass shows its angle scaled.
constexpr float kTwoPoleGainFloor = 0.45f;
constexpr float kTwoPoleGainSpan = 0.55f;
constexpr float kTwoPoleFeedback = 2.687f;
constexpr float kTwoPoleHighPassDisplay = 0.92f;

} // namespace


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
CutoffDesign TwoPoleFilter<HighPass>::designFrom(const SectionCoefficients& prototype, float scale, float cutoff,
                                                 float resonance) noexcept
{
    const double r = resonanceMapping(resonance);
    const double gain = static_cast<double>(kTwoPoleGainFloor) + static_cast<double>(kTwoPoleGainSpan) * (1.0 - r);
    const double w = cutoffDesignAngle(cutoff, kAngleConstant, scale);
    const double alpha = HighPass ? highPassAlpha(w) : lowPassAlpha(w);
    SectionDesign s =
        transformSecondOrder(prototype, 1.0, 1.0 + static_cast<double>(kTwoPoleFeedback) * r, alpha, HighPass);
    normaliseSection(s, gain, HighPass);
    return {toSection(s), HighPass ? static_cast<float>(w * static_cast<double>(kTwoPoleHighPassDisplay))
                                   : static_cast<float>(w)};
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

namespace {

template <bool HighPass>
void designTwoPolePlain(const SectionCoefficients& prototype, float scale, const float* cutoffs,
                        const float* resonances, int count, CutoffDesign* out) noexcept
{
    for (int i = 0; i < count; ++i)
        out[i] = TwoPoleFilter<HighPass>::designFrom(prototype, scale, cutoffs[i], resonances[i]);
}

#if GW_EFFECTS_X86
// The design on four control frames at a time: the plain design's
// operations in the same order on every lane, its branches as selections.

__attribute__((target("avx2"))) inline __m128 unitClampLanes(__m128 v) noexcept
{
    const __m128 two = _mm_set1_ps(2.0f);
    const __m128 sign = _mm_set1_ps(-0.0f);
    const __m128 t = _mm_sub_ps(_mm_mul_ps(_mm_set1_ps(4.0f), v), two);
    const __m128 inside = _mm_cmplt_ps(_mm_andnot_ps(sign, t), two);
    const __m128 edge = _mm_or_ps(_mm_and_ps(sign, t), two);
    const __m128 limited = _mm_or_ps(_mm_and_ps(inside, t), _mm_andnot_ps(inside, edge));
    return _mm_mul_ps(_mm_add_ps(limited, two), _mm_set1_ps(0.25f));
}

__attribute__((target("avx2"))) inline __m256d set(double v) noexcept
{
    return _mm256_set1_pd(v);
}

// Lanes where |x| is under the series threshold, as the series test it.
__attribute__((target("avx2"))) inline __m256d belowThreshold(__m256d x) noexcept
{
    const double threshold = static_cast<double>(kSeriesThreshold);
    return _mm256_and_pd(_mm256_cmp_pd(x, set(-threshold), _CMP_GT_OQ), _mm256_cmp_pd(x, set(threshold), _CMP_LT_OQ));
}

__attribute__((target("avx2"))) inline __m256d expLanes(__m256d x) noexcept
{
    __m256d sum = set(kExpSeriesTable[6]);
    for (int i = 5; i >= 0; --i)
        sum = _mm256_add_pd(_mm256_mul_pd(sum, x), set(kExpSeriesTable[i]));
    const __m256d series =
        _mm256_add_pd(_mm256_mul_pd(_mm256_add_pd(_mm256_mul_pd(sum, x), set(1.0)), x), set(1.0));
    return _mm256_blendv_pd(series, set(1.0), belowThreshold(x));
}

__attribute__((target("avx2"))) inline __m256d sineLanes(__m256d x) noexcept
{
    const __m256d x2 = _mm256_mul_pd(x, x);
    const __m256d inner = _mm256_add_pd(
        set(kSineSeries[0]),
        _mm256_mul_pd(x2, _mm256_add_pd(set(kSineSeries[1]), _mm256_mul_pd(x2, set(kSineSeries[2])))));
    const __m256d series = _mm256_add_pd(x, _mm256_mul_pd(_mm256_mul_pd(x, x2), inner));
    return _mm256_blendv_pd(series, _mm256_setzero_pd(), belowThreshold(x));
}

__attribute__((target("avx2"))) inline __m256d cosineLanes(__m256d x) noexcept
{
    const __m256d x2 = _mm256_mul_pd(x, x);
    const __m256d inner = _mm256_add_pd(
        set(kCosineSeries[0]),
        _mm256_mul_pd(x2, _mm256_add_pd(set(kCosineSeries[1]), _mm256_mul_pd(x2, set(kCosineSeries[2])))));
    const __m256d series = _mm256_add_pd(set(1.0), _mm256_mul_pd(x2, inner));
    return _mm256_blendv_pd(series, set(1.0), belowThreshold(x));
}

template <bool HighPass>
__attribute__((target("avx2"))) void designFourLanes(const SectionCoefficients& prototype, float scale,
                                                     const float* cutoffs, const float* resonances,
                                                     CutoffDesign* out) noexcept
{
    constexpr double k = TwoPoleFilter<HighPass>::kAngleConstant;
    // Resonance mapping.
    const __m128 q = _mm_loadu_ps(resonances);
    const __m128 dq = _mm_sub_ps(_mm_set1_ps(1.0f), q);
    const __m256d r = _mm256_cvtps_pd(unitClampLanes(_mm_sub_ps(_mm_set1_ps(1.0f), _mm_mul_ps(dq, dq))));
    const __m256d gain = _mm256_add_pd(set(static_cast<double>(kTwoPoleGainFloor)),
                                       _mm256_mul_pd(set(static_cast<double>(kTwoPoleGainSpan)),
                                                     _mm256_sub_pd(set(1.0), r)));
    // Design angle.
    const __m256d c = _mm256_cvtps_pd(unitClampLanes(_mm_loadu_ps(cutoffs)));
    const __m256d curve =
        _mm256_mul_pd(_mm256_sub_pd(expLanes(_mm256_mul_pd(set(6.15), c)), set(1.0)), set(kCutoffCurveScale));
    const __m256d f = _mm256_cvtps_pd(unitClampLanes(_mm256_cvtpd_ps(curve)));
    const __m256d raw = _mm256_mul_pd(
        _mm256_mul_pd(_mm256_mul_pd(_mm256_add_pd(f, set(static_cast<double>(kCutoffFloor))),
                                    set(static_cast<double>(scale))),
                      set(kPi / 2.0)),
        set(k));
    const __m256d limit = set(maxDesignAngle(k));
    const __m256d w = _mm256_blendv_pd(limit, raw, _mm256_cmp_pd(raw, limit, _CMP_LT_OQ));
    // The transformation's alpha.
    __m256d alpha;
    if constexpr (HighPass) {
        const __m256d v = _mm256_mul_pd(set(kHighPassWarp), w);
        const __m256d numerator = _mm256_xor_pd(cosineLanes(_mm256_add_pd(set(0.5), v)), set(-0.0));
        alpha = _mm256_div_pd(numerator, cosineLanes(_mm256_sub_pd(v, set(0.5))));
    } else {
        const __m256d u = _mm256_mul_pd(set(kLowPassWarp), w);
        alpha = _mm256_div_pd(sineLanes(_mm256_sub_pd(set(0.5), u)), sineLanes(_mm256_add_pd(set(0.5), u)));
    }
    // transformSecondOrder with a1 scale 1.
    const __m256d b0p = set(prototype.b0);
    const __m256d b1p = set(prototype.b1);
    const __m256d b2p = set(prototype.b2);
    const __m256d a1p = set(prototype.a1);
    const __m256d a2p = _mm256_mul_pd(
        set(prototype.a2), _mm256_add_pd(set(1.0), _mm256_mul_pd(set(static_cast<double>(kTwoPoleFeedback)), r)));
    const __m256d alpha2 = _mm256_mul_pd(alpha, alpha);
    const __m256d twoAlpha = _mm256_mul_pd(set(2.0), alpha);
    const __m256d onePlusAlpha2 = _mm256_add_pd(set(1.0), alpha2);
    const __m256d d =
        _mm256_sub_pd(_mm256_add_pd(set(1.0), _mm256_mul_pd(alpha, a1p)), _mm256_mul_pd(alpha2, a2p));
    __m256d b0 = _mm256_div_pd(
        _mm256_add_pd(_mm256_sub_pd(b0p, _mm256_mul_pd(alpha, b1p)), _mm256_mul_pd(alpha2, b2p)), d);
    __m256d b1 = _mm256_div_pd(
        _mm256_sub_pd(_mm256_mul_pd(b1p, onePlusAlpha2), _mm256_mul_pd(twoAlpha, _mm256_add_pd(b0p, b2p))), d);
    __m256d b2 = _mm256_div_pd(
        _mm256_add_pd(_mm256_sub_pd(b2p, _mm256_mul_pd(alpha, b1p)), _mm256_mul_pd(alpha2, b0p)), d);
    __m256d a1 = _mm256_div_pd(
        _mm256_sub_pd(_mm256_add_pd(twoAlpha, _mm256_mul_pd(a1p, onePlusAlpha2)), _mm256_mul_pd(twoAlpha, a2p)),
        d);
    const __m256d a2 = _mm256_div_pd(_mm256_sub_pd(_mm256_sub_pd(a2p, _mm256_mul_pd(alpha, a1p)), alpha2), d);
    // normaliseSection.
    __m256d g;
    if constexpr (HighPass) {
        b1 = _mm256_xor_pd(b1, set(-0.0));
        a1 = _mm256_xor_pd(a1, set(-0.0));
        g = _mm256_div_pd(_mm256_mul_pd(gain, _mm256_sub_pd(_mm256_add_pd(set(1.0), a1), a2)),
                          _mm256_add_pd(_mm256_sub_pd(b0, b1), b2));
    } else {
        g = _mm256_div_pd(_mm256_mul_pd(gain, _mm256_sub_pd(_mm256_sub_pd(set(1.0), a1), a2)),
                          _mm256_add_pd(_mm256_add_pd(b0, b1), b2));
    }
    b0 = _mm256_mul_pd(b0, g);
    b1 = _mm256_mul_pd(b1, g);
    b2 = _mm256_mul_pd(b2, g);
    const __m128 display = HighPass ? _mm256_cvtpd_ps(_mm256_mul_pd(w, set(static_cast<double>(kTwoPoleHighPassDisplay))))
                                    : _mm256_cvtpd_ps(w);
    alignas(16) float lanes[6][4];
    _mm_store_ps(lanes[0], _mm256_cvtpd_ps(b0));
    _mm_store_ps(lanes[1], _mm256_cvtpd_ps(b1));
    _mm_store_ps(lanes[2], _mm256_cvtpd_ps(b2));
    _mm_store_ps(lanes[3], _mm256_cvtpd_ps(a1));
    _mm_store_ps(lanes[4], _mm256_cvtpd_ps(a2));
    _mm_store_ps(lanes[5], display);
    for (int i = 0; i < 4; ++i) {
        out[i].coefficients.b0 = lanes[0][i];
        out[i].coefficients.b1 = lanes[1][i];
        out[i].coefficients.b2 = lanes[2][i];
        out[i].coefficients.a1 = lanes[3][i];
        out[i].coefficients.a2 = lanes[4][i];
        out[i].displayAngle = lanes[5][i];
    }
}

template <bool HighPass>
__attribute__((target("avx2"))) void designTwoPoleAvx2(const SectionCoefficients& prototype, float scale,
                                                       const float* cutoffs, const float* resonances, int count,
                                                       CutoffDesign* out) noexcept
{
    int i = 0;
    for (; i + 4 <= count; i += 4)
        designFourLanes<HighPass>(prototype, scale, cutoffs + i, resonances + i, out + i);
    if (i < count) {
        // The last few in lanes of their own, the spare lanes repeating the last frame.
        float c[4];
        float r[4];
        CutoffDesign d[4];
        for (int j = 0; j < 4; ++j) {
            c[j] = cutoffs[std::min(i + j, count - 1)];
            r[j] = resonances[std::min(i + j, count - 1)];
        }
        designFourLanes<HighPass>(prototype, scale, c, r, d);
        std::copy(d, d + (count - i), out + i);
    }
}
#endif

} // namespace

TwoPoleDesignKernels TwoPoleDesignKernels::forLevel(platform::SimdLevel level) noexcept
{
    TwoPoleDesignKernels k{designTwoPolePlain<false>, designTwoPolePlain<true>};
#if GW_EFFECTS_X86
    if (level >= platform::SimdLevel::Avx2) {
        k.lowPass = designTwoPoleAvx2<false>;
        k.highPass = designTwoPoleAvx2<true>;
    }
#else
    (void)level;
#endif
    return k;
}

const TwoPoleDesignKernels& twoPoleDesignKernels() noexcept
{
    static const TwoPoleDesignKernels kernels = TwoPoleDesignKernels::forLevel(platform::simdLevel());
    return kernels;
}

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
