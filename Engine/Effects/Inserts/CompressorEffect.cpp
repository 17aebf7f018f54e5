/*
 * Compresses a block in place with one of two gain models and then applies the output stage.
 * configure turns threshold, ratio and times into coefficients for the chosen model only, so it
 * has to run again when the model or sample rate changes. For each sample, process measures the
 * level, gets a gain from classicGain or enhancedGain and multiplies the input by it. The state
 * lives in local structs during the loop, returns to the members afterwards and is then cleaned by
 * clearNonFiniteState.
 */
#include "Engine/Effects/Inserts/CompressorEffect.h"

#include <cmath>
#include <initializer_list>

namespace {

// Far above the smallest normal double, about 2.2e-308, yet too small to alter a gain computed as
// 1 minus a multiple of it.
constexpr double kFlushBelow = 1e-30;

float nonNegative(float v) noexcept
{
    // A NaN fails the comparison and also becomes 0.
    return v > 0.0f ? v : 0.0f;
}

// Frames of a time in ms, at least 1.
uint32_t framesOf(double rate, float ms) noexcept
{
    const double frames = std::trunc(rate * (static_cast<double>(ms) * static_cast<double>(0.001f)));
    // At 44100 Hz, 10 ms gives 441 frames. The lower bound matters because configure divides by
    // the result, and the upper one keeps the conversion to uint32_t defined.
    return frames >= 1.0 ? (frames < 4294967295.0 ? static_cast<uint32_t>(frames) : 4294967295u) : 1u;
}

} // namespace

void CompressorEffect::configure(float threshold, float ratio, float attack, float release, StereoLink stereoLink,
                                 Model model) noexcept
{
    mThreshold = threshold;
    mModel = model;
    mStereoLink = stereoLink;
    const double rate = usableSampleRate();
    // Only the derived gains use the limited threshold t; the level comparison uses mThreshold as
    // given. The limit keeps the logarithm and the division by t within range.
    const float t = threshold > kMinThreshold ? (threshold < kMaxThreshold ? threshold : kMaxThreshold) : kMinThreshold;
    const float r = ratio > 0.0f ? (ratio < 1.0f ? ratio : 1.0f) : 0.0f;
    attack = nonNegative(attack);
    release = nonNegative(release);
    if (model == kClassic) {
        const double d = -6.0 * std::log2(static_cast<double>(t));
        // This works out to t to the power (1 - r). With t = 0.25 and r = 0.5, d is 12 and the
        // gain is 2 to the power -1, or 0.5; r = 1 gives 1, which is no reduction.
        mClassicMinGain = static_cast<float>(std::exp2(d * (r - 1.0) / 6.0));
        // Per-frame factors. After the attack time, 0.625 of the envelope's distance to 1 is left;
        // after the release time, the gate has fallen to a third.
        mAttackCoefficient = std::pow(0.625, 1.0 / framesOf(rate, attack));
        mReleaseCoefficient = std::pow(1.0 / 3.0, 1.0 / framesOf(rate, release));
    } else if (model == kEnhanced) {
        const float a = attack > 1.0f ? attack : 1.0f;
        const float l = release > 50.0f ? release : 50.0f;
        mEnhancedAttack = static_cast<float>(2513.2f / (rate * a));
        mEnhancedRelease = static_cast<float>(1.0 - 1778.3f / (rate * l));
        // The two branches nearly meet: r = 0.04 gives about 4.998 against the constant 5. At r =
        // 1 the result is about 0.001, so there is almost no compression.
        const double g = r >= 0.04f ? 1.0 / (0.13f + r) - 0.884f : 5.0;
        // The logarithm takes the attack raised to 1 ms as well: below that
        // it would turn the input gain negative or infinite.
        const double logTerm = 2.0 * 0.14476472536076904 * std::log(static_cast<double>(a));
        mEnhancedInputGain = static_cast<float>((1.0 + logTerm) * g / t);
    }
}

void CompressorEffect::reset() noexcept
{
    // A zero envelope makes classicGain return 1, so the applied gains restart at 1.0 to agree
    // with it.
    mGateLeft = mGateRight = 0.0;
    mEnvelopeLeft = mEnvelopeRight = 0.0;
    mAppliedGainLeft = mAppliedGainRight = 1.0f;
}

void CompressorEffect::setParametersFrom(const InsertEffect& source) noexcept
{
    // The kind check makes the downcast below valid. Finished coefficients are copied and not
    // computed again, so they still fit the sample rate of the source.
    if (!sameKind(source)) {
        return;
    }
    const auto& other = static_cast<const CompressorEffect&>(source);
    copyHeaderFrom(other);
    mStereoLink = other.mStereoLink;
    mModel = other.mModel;
    mAttackCoefficient = other.mAttackCoefficient;
    mReleaseCoefficient = other.mReleaseCoefficient;
    mThreshold = other.mThreshold;
    mClassicMinGain = other.mClassicMinGain;
    mEnhancedAttack = other.mEnhancedAttack;
    mEnhancedRelease = other.mEnhancedRelease;
    mEnhancedInputGain = other.mEnhancedInputGain;
}

// A piecewise linear curve whose segments meet at their limits: at 1.207 both neighbours give 0.5.
// The slope falls from 0.46 to about 0.198, so larger overshoots add less and less. The tests must
// run from the highest limit down, as the first match wins.
float CompressorEffect::enhancedCurve(float x) noexcept
{
    if (x > 12.449f) {
        return 0.198195f * x + 0.832671f;
    }
    if (x > 8.449f) {
        return 0.215f * x + 0.623465f;
    }
    if (x > 5.621f) {
        return 0.23338f * x + 0.468168f;
    }
    if (x > 3.621f) {
        return 0.26f * x + 0.31854f;
    }
    if (x > 2.207f) {
        return 0.29703f * x + 0.184456f;
    }
    if (x > 1.207f) {
        return 0.34f * x + 0.08962f;
    }
    if (x > 0.5f) {
        return 0.381895f * x + 0.0390524f;
    }
    return 0.46f * x;
}

double CompressorEffect::classicGain(ClassicState& s, float level) const noexcept
{
    double g = s.gate;
    double e = s.envelope;
    // While the level stays above the threshold, the gate decays slightly from 1 and is set back
    // once it is below 0.985.
    if (level > mThreshold && g < 0.985) {
        g = 1.0;
    } else {
        g *= mReleaseCoefficient;
    }
    if (e < g) {
        // The envelope approaches 1 but is capped at the gate. Once the gate is no higher, it
        // follows the gate down directly.
        const double rise = 1.0 - (1.0 - e) * mAttackCoefficient;
        e = rise < g ? rise : g;
    } else {
        e = g;
    }
    if (g < 0.97 && (1.0 + e) / (1.0 + g) < 0.985) {
        // When the envelope lags far behind a falling gate, the gate is pulled down until (1 + e)
        // / (1 + g) is 0.985. With e = 0.5 and g = 0.9, g becomes about 0.523, so after a short
        // peak the release starts near the level the envelope really reached.
        g = (1.0 + e) * 1.015228426395939 - 1.0;
    }
    s.gate = g;
    s.envelope = e;
    // Blends between no reduction and the full one: with a minimum gain of 0.5, an envelope of 0.5
    // gives 0.75.
    return 1.0 - e * (1.0 - mClassicMinGain);
}

float CompressorEffect::enhancedGain(EnhancedState& s, float level) const noexcept
{
    const float over = level - mThreshold;
    const float p = over < 0.0f ? 0.0f : enhancedCurve(over * mEnhancedInputGain);
    // velocity and smooth form a damped second-order low-pass that settles at p. The updated
    // velocity is used in the next step, so the order of the two lines matters.
    s.velocity += (p - (1.8f * s.velocity + s.smooth)) * mEnhancedAttack;
    // The tiny constant keeps smooth from decaying into the denormal range during silence.
    s.smooth = s.smooth + 1e-12f + s.velocity * mEnhancedAttack;
    const float released = s.peak * mEnhancedRelease;
    // The peak rises with smooth at once but falls only by the release factor. A peak of 1 gives a
    // gain of 0.5.
    s.peak = s.smooth > released ? s.smooth : released;
    return 1.0f / (1.0f + s.peak);
}

void CompressorEffect::clearNonFiniteState() noexcept
{
    // One bad value resets both channels, because a NaN in the recursion would otherwise stay
    // there for good.
    if (!std::isfinite(mGateLeft) || !std::isfinite(mGateRight) || !std::isfinite(mEnvelopeLeft) ||
        !std::isfinite(mEnvelopeRight)) {
        reset();
    }
    // A released gate decays towards 0 by a factor per frame; flushed well
    // before the denormal range, where every frame would cost many times more.
    for (double* v : {&mGateLeft, &mGateRight, &mEnvelopeLeft, &mEnvelopeRight}) {
        if (std::fabs(*v) < kFlushBelow) {
            *v = 0.0;
        }
    }
    // A NaN or infinity in one term makes the sum non-finite, so a single test covers the six
    // values.
    const float enhanced = mVelocityLeft + mVelocityRight + mSmoothLeft + mSmoothRight + mPeakLeft + mPeakRight;
    if (!std::isfinite(enhanced)) {
        mVelocityLeft = mVelocityRight = mSmoothLeft = mSmoothRight = mPeakLeft = mPeakRight = 0.0f;
    }
}

void CompressorEffect::process(const AudioBlock& block) noexcept
{
    if (mExecutionOrder == 0 || block.frames <= 0) {
        return;
    }
    float* left = block.left;
    float* right = block.right;
    const int32_t n = block.frames;
    // Linking needs a right channel; a mono block takes the unlinked path even when the option is
    // set.
    const bool linked = mStereoLink && right;
    if (mModel == kClassic) {
        ClassicState l{mGateLeft, mEnvelopeLeft};
        ClassicState r{mGateRight, mEnvelopeRight};
        double gainLeft = mAppliedGainLeft;
        double gainRight = mAppliedGainRight;
        for (int32_t i = 0; i < n; ++i) {
            if (linked) {
                // Both channels get the gain of their mean magnitude, which keeps the stereo image
                // steady: 0.8 and -0.4 count as 0.6. Only the left state advances, and the right
                // one is written back unchanged.
                gainLeft = classicGain(l, 0.5f * (std::fabs(left[i]) + std::fabs(right[i])));
                left[i] = static_cast<float>(left[i] * gainLeft);
                right[i] = static_cast<float>(right[i] * gainLeft);
            } else {
                gainLeft = classicGain(l, std::fabs(left[i]));
                left[i] = static_cast<float>(left[i] * gainLeft);
                if (right) {
                    gainRight = classicGain(r, std::fabs(right[i]));
                    right[i] = static_cast<float>(right[i] * gainRight);
                }
            }
        }
        mGateLeft = l.gate;
        mEnvelopeLeft = l.envelope;
        mGateRight = r.gate;
        mEnvelopeRight = r.envelope;
        // The last gain of the block is kept; a channel whose gain was not computed keeps its
        // earlier value.
        mAppliedGainLeft = static_cast<float>(gainLeft);
        mAppliedGainRight = static_cast<float>(gainRight);
    } else if (mModel == kEnhanced) {
        EnhancedState l{mVelocityLeft, mSmoothLeft, mPeakLeft};
        EnhancedState r{mVelocityRight, mSmoothRight, mPeakRight};
        for (int32_t i = 0; i < n; ++i) {
            if (linked) {
                const float gain = enhancedGain(l, 0.5f * (std::fabs(left[i]) + std::fabs(right[i])));
                left[i] *= gain;
                right[i] *= gain;
            } else {
                left[i] *= enhancedGain(l, std::fabs(left[i]));
                if (right) {
                    right[i] *= enhancedGain(r, std::fabs(right[i]));
                }
            }
        }
        mVelocityLeft = l.velocity;
        mSmoothLeft = l.smooth;
        mPeakLeft = l.peak;
        mVelocityRight = r.velocity;
        mSmoothRight = r.smooth;
        mPeakRight = r.peak;
    }
    clearNonFiniteState();
    // An unknown model leaves the signal as it is but still applies the
    // output stage, which may carry the instrument's volume and pan.
    applyOutputStage(block);
}
