/*
 * Designs and runs two-pole low-pass and high-pass filters, and a band-pass made of a first-order
 * low-pass followed by a first-order high-pass. setSampleRate fills a prototype section, a design
 * step bends it to the wanted cutoff, and process filters the block in place through
 * runControlLaw. The low-pass and high-pass design exists twice, as plain code and as an AVX2
 * version for eight control frames at a time, and a table chosen once per run says which is used.
 * The prototype has to be in place before coefficients are designed from it.
 */
#include "Engine/Effects/TwoPoleFilters.h"

#include <algorithm>

#if defined(__x86_64__) || defined(__i386__)
// The AVX2 functions carry their own target attribute, so the rest of the code can be built for a
// processor without AVX2; other architectures get the plain design alone.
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


// The feedback terms are passed with the sign they have in the recursion, where they are added to
// the output.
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

// Fills the prototype that designFrom transforms, so it has to run before a design is asked for.
// The history is cleared as well, since it belongs to sound at the old rate.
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
    // Jumps to the target, so no cutoff glide from before the reset continues after it.
    mCurrentCutoff = mTargetCutoff;
}

template <bool HighPass>
void TwoPoleFilter<HighPass>::copyParameters(const DspModule& other) noexcept
{
    // The kind is compared before the cast because static_cast checks nothing itself; a module of
    // another kind leaves this one unchanged.
    if (other.mKind != mKind) {
        return;
    }
    const auto& source = static_cast<const TwoPoleFilter&>(other);
    copyHeaderFrom(source);
    // The coefficients are taken only when the cutoff was, so that the two stay a matching pair.
    if (takeCutoffFrom(source)) {
        mCoefficients = source.mCoefficients;
    }
    mResonance = source.mResonance;
}

template <bool HighPass>
void TwoPoleFilter<HighPass>::updateCoefficients(float cutoff, float resonance) noexcept
{
    // Current and target get the same value, so the new cutoff applies at once instead of being
    // glided to.
    mTargetCutoff = mCurrentCutoff = cutoff;
    mResonance = resonance;
    forgetDesign();
    computeCoefficients(cutoff, resonance);
}

// Works from its arguments alone and touches no filter object, which lets the batch kernels call
// it for a run of control frames. designEightLanes repeats this calculation lane by lane, so a
// change here has to be made there too, or the sound would depend on the processor.
template <bool HighPass>
CutoffDesign TwoPoleFilter<HighPass>::designFrom(const SectionCoefficients& prototype, float scale, float cutoff,
                                                 float resonance) noexcept
{
    const double r = resonanceMapping(resonance);
    // With a mapped resonance r of 0.5 the gain is 0.45 + 0.55 * 0.5 = 0.725, and the prototype's
    // a2 is scaled below by 1 + 2.687 * 0.5 = 2.3435.
    const double gain = static_cast<double>(kTwoPoleGainFloor) + static_cast<double>(kTwoPoleGainSpan) * (1.0 - r);
    const double w = cutoffDesignAngle(cutoff, kAngleConstant, scale);
    const double alpha = HighPass ? highPassAlpha(w) : lowPassAlpha(w);
    SectionDesign s =
        transformSecondOrder(prototype, 1.0, 1.0 + static_cast<double>(kTwoPoleFeedback) * r, alpha, HighPass);
    // Normalising comes after the transformation because the raised feedback has changed the
    // section's gain by then.
    normaliseSection(s, gain, HighPass);
    return {toSection(s), HighPass ? static_cast<float>(w * static_cast<double>(kTwoPoleHighPassDisplay))
                                   : static_cast<float>(w)};
}

template <bool HighPass>
template <bool Limited, int Channels>
void TwoPoleFilter<HighPass>::filterFrames(float* first, float* second, int32_t count) noexcept
{
    // The coefficients are fixed for the whole run of frames, so a moving cutoff needs separate
    // calls for its steps. With one channel the second history stays as it was.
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
        // A non-finite history would feed back into every later sample, so it is cleared and the
        // filter starts again from silence.
        mHistory[ch] = isFinite(h[ch]) ? h[ch] : SectionHistory{};
    }
}

// The member definitions are in a source file, so both variants are instantiated here for other
// files to link against.
template class TwoPoleFilter<false>;
template class TwoPoleFilter<true>;

namespace {

// The reference for the AVX2 kernel, which follows the same order of operations. A count of 0
// writes nothing.
template <bool HighPass>
void designTwoPolePlain(const SectionCoefficients& prototype, float scale, const float* cutoffs,
                        const float* resonances, int count, CutoffDesign* out) noexcept
{
    for (int i = 0; i < count; ++i)
        out[i] = TwoPoleFilter<HighPass>::designFrom(prototype, scale, cutoffs[i], resonances[i]);
}

#if GW_EFFECTS_X86
// The design on eight control frames at a time: the plain design's
// operations in the same order on every lane, its branches as selections.
// The design is one long chain of dependent operations; eight lanes, which
// the AVX2 target carries out as two interleaved halves, keep two chains in
// flight where four lanes keep one.

#define GW_AVX2 [[gnu::always_inline]] __attribute__((target("avx2"))) inline

// Eight doubles as two halves, so that every operation is written once.
struct Doubles {
    // lo holds control frames 0..3 and hi frames 4..7.
    __m256d lo, hi;
};

GW_AVX2 Doubles splat(double v) noexcept
{
    return {_mm256_set1_pd(v), _mm256_set1_pd(v)};
}
GW_AVX2 Doubles operator+(Doubles a, Doubles b) noexcept
{
    return {_mm256_add_pd(a.lo, b.lo), _mm256_add_pd(a.hi, b.hi)};
}
GW_AVX2 Doubles operator-(Doubles a, Doubles b) noexcept
{
    return {_mm256_sub_pd(a.lo, b.lo), _mm256_sub_pd(a.hi, b.hi)};
}
GW_AVX2 Doubles operator*(Doubles a, Doubles b) noexcept
{
    return {_mm256_mul_pd(a.lo, b.lo), _mm256_mul_pd(a.hi, b.hi)};
}
GW_AVX2 Doubles operator/(Doubles a, Doubles b) noexcept
{
    return {_mm256_div_pd(a.lo, b.lo), _mm256_div_pd(a.hi, b.hi)};
}
GW_AVX2 Doubles operator-(Doubles a) noexcept
{
    // Flipping the sign bit also turns 0 into -0, as the scalar minus does; subtracting from 0
    // would give +0.
    const __m256d sign = _mm256_set1_pd(-0.0);
    return {_mm256_xor_pd(a.lo, sign), _mm256_xor_pd(a.hi, sign)};
}
// These mixed overloads let the formulas below be written like the scalar ones, with constants
// spread over the lanes.
GW_AVX2 Doubles operator+(double a, Doubles b) noexcept { return splat(a) + b; }
GW_AVX2 Doubles operator+(Doubles a, double b) noexcept { return a + splat(b); }
GW_AVX2 Doubles operator-(double a, Doubles b) noexcept { return splat(a) - b; }
GW_AVX2 Doubles operator-(Doubles a, double b) noexcept { return a - splat(b); }
GW_AVX2 Doubles operator*(double a, Doubles b) noexcept { return splat(a) * b; }
GW_AVX2 Doubles operator*(Doubles a, double b) noexcept { return a * splat(b); }
// Each lane from then where the mask's lane is set, else from otherwise.
GW_AVX2 Doubles select(Doubles mask, Doubles then, Doubles otherwise) noexcept
{
    return {_mm256_blendv_pd(otherwise.lo, then.lo, mask.lo), _mm256_blendv_pd(otherwise.hi, then.hi, mask.hi)};
}
// The comparison is false when either side is NaN, so select then takes its last argument.
GW_AVX2 Doubles lessThan(Doubles a, Doubles b) noexcept
{
    return {_mm256_cmp_pd(a.lo, b.lo, _CMP_LT_OQ), _mm256_cmp_pd(a.hi, b.hi, _CMP_LT_OQ)};
}
// The lower four floats go to lo and the upper four to hi; narrow joins them in the same order, so
// a lane stays with its control frame.
GW_AVX2 Doubles widen(__m256 v) noexcept
{
    return {_mm256_cvtps_pd(_mm256_castps256_ps128(v)), _mm256_cvtps_pd(_mm256_extractf128_ps(v, 1))};
}
GW_AVX2 __m256 narrow(Doubles v) noexcept
{
    return _mm256_set_m128(_mm256_cvtpd_ps(v.hi), _mm256_cvtpd_ps(v.lo));
}

// Limits to 0..1 by way of t = 4v - 2, which is kept while |t| < 2 and otherwise becomes 2 with
// the sign of t. For v = 1.5, t = 4 becomes 2 and the result is 1; for v = -0.5, t = -4 becomes -2
// and the result is 0. A plain minimum and maximum would not match: a tiny v such as 1e-9 is lost
// in the subtraction and comes out as exactly 0.
GW_AVX2 __m256 unitClampLanes(__m256 v) noexcept
{
    const __m256 two = _mm256_set1_ps(2.0f);
    const __m256 sign = _mm256_set1_ps(-0.0f);
    const __m256 t = _mm256_sub_ps(_mm256_mul_ps(_mm256_set1_ps(4.0f), v), two);
    const __m256 inside = _mm256_cmp_ps(_mm256_andnot_ps(sign, t), two, _CMP_LT_OQ);
    const __m256 edge = _mm256_or_ps(_mm256_and_ps(sign, t), two);
    const __m256 limited = _mm256_or_ps(_mm256_and_ps(inside, t), _mm256_andnot_ps(inside, edge));
    return _mm256_mul_ps(_mm256_add_ps(limited, two), _mm256_set1_ps(0.25f));
}

// Lanes where |x| is under the series threshold, as the series test it.
GW_AVX2 Doubles belowThreshold(Doubles x) noexcept
{
    const double threshold = static_cast<double>(kSeriesThreshold);
    return {_mm256_and_pd(_mm256_cmp_pd(x.lo, _mm256_set1_pd(-threshold), _CMP_GT_OQ),
                          _mm256_cmp_pd(x.lo, _mm256_set1_pd(threshold), _CMP_LT_OQ)),
            _mm256_and_pd(_mm256_cmp_pd(x.hi, _mm256_set1_pd(-threshold), _CMP_GT_OQ),
                          _mm256_cmp_pd(x.hi, _mm256_set1_pd(threshold), _CMP_LT_OQ))};
}

GW_AVX2 Doubles expLanes(Doubles x) noexcept
{
    // Horner's scheme from the highest table entry down. The last two steps add the terms x and 1,
    // so table entry i belongs to the power i + 2.
    Doubles sum = splat(static_cast<double>(kExpSeriesTable[6]));
    for (int i = 5; i >= 0; --i)
        sum = sum * x + static_cast<double>(kExpSeriesTable[i]);
    const Doubles series = (sum * x + 1.0) * x + 1.0;
    // Both sides are computed and the mask picks one. Near zero the result is exactly 1, so the
    // cutoff curve starts at exactly 0.
    return select(belowThreshold(x), splat(1.0), series);
}

// An odd series up to the seventh power with no range reduction, so it holds only for arguments
// near zero.
GW_AVX2 Doubles sineLanes(Doubles x) noexcept
{
    const Doubles x2 = x * x;
    const Doubles inner = static_cast<double>(kSineSeries[0]) +
                          x2 * (static_cast<double>(kSineSeries[1]) + x2 * static_cast<double>(kSineSeries[2]));
    const Doubles series = x + x * x2 * inner;
    return select(belowThreshold(x), splat(0.0), series);
}

// The even counterpart, up to the sixth power, with the same limit on its arguments.
GW_AVX2 Doubles cosineLanes(Doubles x) noexcept
{
    const Doubles x2 = x * x;
    const Doubles inner = static_cast<double>(kCosineSeries[0]) +
                          x2 * (static_cast<double>(kCosineSeries[1]) + x2 * static_cast<double>(kCosineSeries[2]));
    const Doubles series = 1.0 + x2 * inner;
    return select(belowThreshold(x), splat(1.0), series);
}

#undef GW_AVX2

template <bool HighPass>
__attribute__((target("avx2"))) void designEightLanes(const SectionCoefficients& prototype, float scale,
                                                      const float* cutoffs, const float* resonances,
                                                      CutoffDesign* out) noexcept
{
    constexpr double k = TwoPoleFilter<HighPass>::kAngleConstant;
    // Resonance mapping.
    const __m256 dq = _mm256_sub_ps(_mm256_set1_ps(1.0f), _mm256_loadu_ps(resonances));
    // The mapping is 1 - (1 - q)^2, steep at first and flat near the top: q = 0.5 gives r = 0.75,
    // and from it a gain of 0.45 + 0.55 * 0.25 = 0.5875.
    const Doubles r = widen(unitClampLanes(_mm256_sub_ps(_mm256_set1_ps(1.0f), _mm256_mul_ps(dq, dq))));
    const Doubles gain = static_cast<double>(kTwoPoleGainFloor) + static_cast<double>(kTwoPoleGainSpan) * (1.0 - r);
    // Design angle.
    const Doubles c = widen(unitClampLanes(_mm256_loadu_ps(cutoffs)));
    const Doubles curve = (expLanes(6.15 * c) - 1.0) * kCutoffCurveScale;
    // The curve is rounded to float before it is limited. Staying in double here would change the
    // last bits against the plain design.
    const Doubles f = widen(unitClampLanes(narrow(curve)));
    // At cutoff 0 the curve is 0 and the floor term alone sets the angle.
    const Doubles raw = (f + static_cast<double>(kCutoffFloor)) * static_cast<double>(scale) * (kPi / 2.0) * k;
    const Doubles limit = splat(maxDesignAngle(k));
    // Angles at or above the limit take the limit, and so does a NaN, because the comparison is
    // false for it.
    const Doubles w = select(lessThan(raw, limit), raw, limit);
    // The transformation's alpha.
    Doubles alpha;
    // Alpha says how far the prototype's band edge is moved. In the low-pass, u = 0.5 makes the
    // upper sine 0 and alpha 0, which leaves the prototype's frequencies where they are; a smaller
    // u gives a positive alpha and a lower edge.
    if constexpr (HighPass) {
        const Doubles v = kHighPassWarp * w;
        alpha = -cosineLanes(0.5 + v) / cosineLanes(v - 0.5);
    } else {
        const Doubles u = kLowPassWarp * w;
        alpha = sineLanes(0.5 - u) / sineLanes(0.5 + u);
    }
    // transformSecondOrder with a1 scale 1.
    const double b0p = prototype.b0;
    const double b1p = prototype.b1;
    const double b2p = prototype.b2;
    const double a1p = prototype.a1;
    // Resonance acts on the prototype's a2 before the transformation, so each formula below that
    // needs it has to use a2p and not the prototype's own value.
    const Doubles a2p = static_cast<double>(prototype.a2) * (1.0 + static_cast<double>(kTwoPoleFeedback) * r);
    const Doubles alpha2 = alpha * alpha;
    const Doubles twoAlpha = 2.0 * alpha;
    const Doubles onePlusAlpha2 = 1.0 + alpha2;
    // The constant term of the transformed denominator. Dividing the other terms by it brings the
    // leading coefficient back to 1, as the recursion expects. With alpha = 0 it is 1 and the
    // section comes out as it went in, with a2 scaled.
    const Doubles d = (1.0 + alpha * a1p) - alpha2 * a2p;
    Doubles b0 = ((b0p - alpha * b1p) + alpha2 * b2p) / d;
    Doubles b1 = (b1p * onePlusAlpha2 - twoAlpha * (b0p + b2p)) / d;
    Doubles b2 = ((b2p - alpha * b1p) + alpha2 * b0p) / d;
    Doubles a1 = ((twoAlpha + a1p * onePlusAlpha2) - twoAlpha * a2p) / d;
    const Doubles a2 = ((a2p - alpha * a1p) - alpha2) / d;
    // normaliseSection.
    Doubles g;
    // The gain is set where the pass band lies: at zero frequency for the low-pass, at half the
    // sample rate for the high-pass. There the odd terms change sign, and b1 and a1 must be
    // negated before g is computed because its formula uses the new values.
    if constexpr (HighPass) {
        b1 = -b1;
        a1 = -a1;
        g = gain * ((1.0 + a1) - a2) / ((b0 - b1) + b2);
    } else {
        g = gain * ((1.0 - a1) - a2) / ((b0 + b1) + b2);
    }
    b0 = b0 * g;
    b1 = b1 * g;
    b2 = b2 * g;
    // The aligned stores need 32-byte alignment. Each row holds one coefficient for eight frames,
    // and the loop below turns the rows into one design per frame.
    alignas(32) float lanes[6][8];
    _mm256_store_ps(lanes[0], narrow(b0));
    _mm256_store_ps(lanes[1], narrow(b1));
    _mm256_store_ps(lanes[2], narrow(b2));
    _mm256_store_ps(lanes[3], narrow(a1));
    _mm256_store_ps(lanes[4], narrow(a2));
    _mm256_store_ps(lanes[5], narrow(HighPass ? w * static_cast<double>(kTwoPoleHighPassDisplay) : w));
    for (int i = 0; i < 8; ++i) {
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
    constexpr int kLanes = 8;
    int i = 0;
    // With 11 frames this loop designs 0..7 and leaves i at 8; the remainder then fills its lanes
    // with frames 8, 9 and 10, the last one repeated.
    for (; i + kLanes <= count; i += kLanes)
        designEightLanes<HighPass>(prototype, scale, cutoffs + i, resonances + i, out + i);
    if (i < count) {
        // The last few in lanes of their own, the spare lanes repeating the last frame.
        float c[kLanes];
        float r[kLanes];
        CutoffDesign d[kLanes];
        for (int j = 0; j < kLanes; ++j) {
            c[j] = cutoffs[std::min(i + j, count - 1)];
            r[j] = resonances[std::min(i + j, count - 1)];
        }
        designEightLanes<HighPass>(prototype, scale, c, r, d);
        // Only the real frames are copied, so out needs room for count designs and no more.
        std::copy(d, d + (count - i), out + i);
    }
}
#endif

} // namespace

// Starts from the plain kernels and replaces them only when the level allows it, since AVX2
// instructions fault on a processor without them. The comparison relies on the levels being in
// ascending order.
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
    // Initialised on the first call, in a thread-safe way, and kept for the rest of the run.
    static const TwoPoleDesignKernels kernels = TwoPoleDesignKernels::forLevel(platform::simdLevel());
    return kernels;
}

// Multiplies the two first-order sections into one second-order response. The feedback product is
// 1 - (a1L + a1H)z + a1L * a1H * z^2; written as added feedback terms, the sum is positive and the
// product negative.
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
    // Both halves of the band-pass are derived from this one first-order prototype, so it is
    // needed before computeCoefficients.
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

// One design angle serves both sections, so the low-pass and the high-pass meet around the cutoff
// and leave a band there. The resonance argument has no effect on the shape.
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
            // The low-pass output u feeds the high-pass directly. The guard is added inside both
            // recursions, so neither decays into denormal numbers, which are slow to compute.
            const float u = (lo.b0 * x + lo.b1 * h[c].x1Low + kDenormalGuard) + lo.a1 * h[c].y1Low;
            const float y = (hi.b0 * u + hi.b1 * h[c].x1High + kDenormalGuard) + hi.a1 * h[c].y1High;
            // The history moves on only after u and y are computed, since both need the previous
            // values.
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
    // Only the channels that were filtered are written back; one that has gone non-finite restarts
    // from silence without disturbing the other.
    for (int c = 0; c < Channels; ++c) {
        mHistory[c] = finite(h[c]) ? h[c] : History{};
    }
}
