/*
 * Tracks the loudness of incoming audio frame by frame and turns it into gain, control or pitch
 * modulation. Each sample goes through detect, whose peak and level carry over to the next sample,
 * and render maps the level through the applied amount and offset. A block that has recorded
 * values replays them and leaves the detector alone. The sample rate has to be set before
 * setTypeA, since the times are converted with it and setSampleRate replaces both coefficients.
 */
#include "Engine/Modulation/Envelopes/EnvelopeFollower.h"

#include "Engine/Modulation/ModulatorMath.h"
#include "Engine/Modulation/RenderedModulator.h"

#include <cmath>
#include <new>

namespace {

float clampUnit(float value) noexcept
{
    // Written as a negated test so that a NaN, which fails the comparison, also becomes 0.
    if (!(value >= 0.0f))
        return 0.0f;
    return value > 1.0f ? 1.0f : value;
}
} // namespace

EnvelopeFollower::EnvelopeFollower() noexcept
{
    mCategory = ModulatorCategory::Follower;
    mSmoothing = 0.05f;
}

// Finds the per-frame factor whose product over the given time equals adaption: 0.5 over 10 ms at
// 48000 Hz is 480 frames, so 0.5^(1/480), about 0.99856.
float EnvelopeFollower::coefficientFor(float adaption, float milliseconds) const noexcept
{
    if (!(milliseconds > 0.0f))
        milliseconds = 0.0f;
    // The cap keeps the frame count within uint32_t: 1e7 ms at 48000 Hz is 4.8e8 frames.
    if (milliseconds > 1.0e7f)
        milliseconds = 1.0e7f;
    auto frames = static_cast<uint32_t>(milliseconds * 0.001f * mSampleRate);
    if (frames == 0)
        frames = 1;
    return static_cast<float>(std::pow(static_cast<double>(adaption), 1.0 / frames));
}

void EnvelopeFollower::setSampleRate(float rate) noexcept
{
    Modulator::setSampleRate(rate);
    mAdaptionSpeed = 0.5f;
    auto attackFrames = static_cast<uint32_t>(mSampleRate * 0.025f);
    auto decayFrames = static_cast<uint32_t>(mSampleRate * 0.75000006f);
    mAttackCoefficient = static_cast<float>(std::pow(0.5, 1.0 / (attackFrames ? attackFrames : 1u)));
    mDecayCoefficient = static_cast<float>(std::pow(0.5, 1.0 / (decayFrames ? decayFrames : 1u)));
}

void EnvelopeFollower::setTypeA(float attackMs, float decayMs, float adaptionSpeed, float gain) noexcept
{
    // Coefficients above 1 would let the level run away without bound.
    float adaption = clampUnit(adaptionSpeed);
    mAdaptionSpeed = adaption;
    mAttackCoefficient = coefficientFor(adaption, attackMs);
    mDecayCoefficient = coefficientFor(adaption, decayMs);
    mGain = modmath::finiteOr(gain, 1.0f);
}

void EnvelopeFollower::setTypeB(float attack, float decay, float gain) noexcept
{
    // The coefficient runs from 4e-6 at attack 0 to 0.08 at attack 1, so a larger fraction is
    // slower.
    mAttackCoefficient = static_cast<float>(0.08 * std::pow(5e-5, 1.0 - clampUnit(attack)));
    mDecayCoefficient = static_cast<float>(0.08 * std::pow(5e-5, 1.0 - clampUnit(decay)));
    mGain = modmath::finiteOr(gain, 1.0f);
}

void EnvelopeFollower::reset() noexcept
{
    mPeak = 0.0f;
    mLevel = 0.0f;
}

void EnvelopeFollower::copyParameters(const Modulator& otherBase) noexcept
{
    const auto& other = static_cast<const EnvelopeFollower&>(otherBase);
    takeBypass(other);
    mAmount = other.mAmount;
    // With an amount input connected, the applied amount and offset follow this envelope's own
    // input and are not overwritten.
    if (!mAmountInput) {
        mAppliedAmount = other.mAppliedAmount;
        mOutputOffset = other.mOutputOffset;
    }
    mAttackCoefficient = other.mAttackCoefficient;
    mDecayCoefficient = other.mDecayCoefficient;
    mGain = other.mGain;
}

void EnvelopeFollower::copyState(const Modulator& otherBase) noexcept
{
    const auto& other = static_cast<const EnvelopeFollower&>(otherBase);
    mPeak = other.mPeak;
    mLevel = other.mLevel;
}

float EnvelopeFollower::currentValue() const noexcept
{
    return mLevel * mAppliedAmount + mOutputOffset;
}

inline float EnvelopeFollower::detect(float x) noexcept
{
    float t = modmath::clampToTwo(x * mGain * 2.0f);
    float r = std::fabs(t * 0.5f);
    float peak = mPeak;
    if (r < peak) {
        peak = peak * mDecayCoefficient;
        if (r >= peak)
            peak = r;
    } else {
        peak = r;
    }
    mPeak = peak;
    float level = mLevel;
    if (level >= peak) {
        level = peak;
    } else {
        // The rise aims at 1 and is cut off at the peak: with coefficient 0.5 and peak 0.6, a
        // level of 0 goes to 0.5, then to 0.75, which is held to 0.6.
        float w = 1.0f - mAttackCoefficient * (1.0f - level);
        level = w >= peak ? peak : w;
    }
    mLevel = level;
    return level;
}

// setAmount stores the modulated amount in mAmount too, so the set amount is put back; otherwise
// each input value would modulate the result of the one before.
void EnvelopeFollower::applyAmountInput(float m) noexcept
{
    float a = mAmount;
    setAmount(modulatedAmount(a, m), false);
    mAmount = a;
}

float EnvelopeFollower::pitchRatioAt(int index) noexcept
{
    float v;
    if (mSourceBuffer) {
        v = mSourceBuffer[index];
    } else {
        v = detect(mInput ? *mInput : 0.0f);
        if (mTapBuffer)
            mTapBuffer[index] = v;
    }
    return modmath::pitchRatio(v * mAppliedAmount * mLn2, mExpCoefficients);
}

template <RenderOp Kind>
void EnvelopeFollower::render(float* out0, float* out1, int frames, int step, bool set) noexcept
{
    beginBlock(frames);
    const float* amountIn = mAmountInput;
    int amountIndex = 0;
    if (amountIn && servesSeveralRoutes())
        applyAmountInput(amountIn[0]);
    if (step < 1)
        step = 1;
    constexpr bool control = Kind == RenderOp::Unipolar || Kind == RenderOp::Bipolar;
    const int stride = control ? step : 1;

    auto emit = [&](int i, int k, float v) {
        float a = mAppliedAmount;
        float o = mOutputOffset;
        if constexpr (Kind == RenderOp::AmpMono) {
            // The gain drops as the level rises: amount 0.5, offset 0 and level 0.8 give 0.6.
            out0[i] *= 1.0f - a * v - o;
        } else if constexpr (Kind == RenderOp::AmpStereo) {
            float g = 1.0f - a * v - o;
            out0[i] *= g;
            out1[i] *= g;
        } else if constexpr (Kind == RenderOp::Unipolar) {
            float u = a * v + o;
            out0[k] = set ? u : combineUnipolar(out0[k], u);
        } else if constexpr (Kind == RenderOp::Bipolar) {
            float b = a * v;
            out0[k] = set ? b : out0[k] + b;
        } else {
            float r = modmath::pitchRatio(v * a * mLn2, mExpCoefficients);
            out0[i] = set ? r : out0[i] * r;
        }
    };
    auto check = [&](int frameCount) {
        if (!amountIn)
            return;
        // The new amount is taken after the frame's value went out, so it acts from the next value
        // on.
        if ((mInputCounter & 31) == 0)
            applyAmountInput(amountIn[amountIndex++]);
        mInputCounter += frameCount;
    };

    // Recorded values are one per frame for every operation.
    if (const float* source = mSourceBuffer) {
        for (int i = 0, k = 0; i < frames; i += stride, ++k) {
            emit(i, k, source[i]);
            check(stride);
        }
        return;
    }
    float* tap = mTapBuffer;
    const float* input = mInput;
    // The detector needs every frame, even when only every stride-th value is written: with step
    // 32, frames 0 and 32 fill out0[0] and out0[1].
    for (int i = 0; i < frames; ++i) {
        float v = detect(input ? input[i] : 0.0f);
        if (tap)
            tap[i] = v;
        if (i % stride == 0)
            emit(i, i / stride, v);
        check(1);
    }
    if (input)
        mInput = input + (frames > 0 ? frames : 0);
    endBlock();
}

// The header declares this instantiation extern, so its code is generated here, where the body of
// render is visible.
template class RenderedModulator<EnvelopeFollower, ModulatableModulator>;
