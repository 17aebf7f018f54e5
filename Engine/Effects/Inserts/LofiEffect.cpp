/*
 * Degrades the signal in up to three stages, in this order: sample-and-hold, truncation to coarse
 * steps, added low-passed noise. configure() stores the settings and the current values derived
 * from them; with modulation, process() recomputes the current values at control steps, and
 * runStages() reads only those. A current value below its threshold switches its stage off. The
 * hold counter, held samples and noise state carry over between calls, so splitting a block into
 * pieces does not disturb them.
 */
#include "Engine/Effects/Inserts/LofiEffect.h"

#include "platform/Clock.h"

#include <cmath>
#include <cstring>

namespace {

// Truncation to whole steps; the product is held inside the int32 range
// (a non-finite sample becomes the lower end) before the conversion.
inline float truncateSteps(float x, float levels, float step) noexcept
{
    float v = x * levels;
    v = v > -1e9f ? v : -1e9f;
    v = v < 1e9f ? v : 1e9f;
    // The cast drops the fraction towards zero: at 4 bits levels is 16, so 0.4 becomes 6.4, then
    // 6, then 0.375, and -0.4 becomes -0.375.
    return static_cast<float>(static_cast<int32_t>(v)) * step;
}

} // namespace

void LofiEffect::configure(float bits, float downSample, float noiseLevel, float noiseColor) noexcept
{
    // Written as a negated range test so that NaN also turns the stage off.
    if (!(bits >= 1.0f && bits <= kMaxBits)) {
        bits = 0.0f;
    }
    if (!(downSample >= 1.0f && downSample < 15500.0f)) {
        downSample = 0.0f;
    }
    noiseLevel = noiseLevel > 0.0f ? (noiseLevel < 1.0f ? noiseLevel : 1.0f) : 0.0f;
    mBits = mCurrentBits = bits;
    mDownSample = mCurrentDownSample = downSample;
    mNoiseLevel = mCurrentNoiseLevel = noiseLevel;
    if (bits >= 1.0f) {
        mLevels = std::exp2(bits);
        mStep = 1.0f / mLevels;
    }
    // The hold length is worked out from mSampleRate as it stands now, so the sample rate has to
    // be set before this call.
    if (downSample >= 1.0f) {
        setHoldFromRate(downSample);
    }
    if (noiseColor >= 0.0f) {
        const float color = noiseColor < 1.0f ? noiseColor : 1.0f;
        // Colour 0 gives a coefficient of 1, which passes the noise unfiltered; colour 1 gives
        // 0.1, the strongest smoothing. NaN fails the test above and keeps the old coefficient.
        mNoiseCoefficient = 1.0f - 0.9f * color;
    }
}

void LofiEffect::reset() noexcept
{
    mHoldCounter = 0;
    mHeldLeft = mHeldRight = 0.0f;
    mNoiseLeft = mNoiseRight = 0.0f;
    mNoiseSeed = static_cast<uint32_t>(platform::monotonicMicroseconds() / 1000);
}

void LofiEffect::setParametersFrom(const InsertEffect& source) noexcept
{
    if (!sameKind(source)) {
        return;
    }
    const auto& other = static_cast<const LofiEffect&>(source);
    copyHeaderFrom(other);
    mBits = other.mBits;
    mDownSample = other.mDownSample;
    mNoiseLevel = other.mNoiseLevel;
    // The current values are copied together with what is derived from them, since levels, step
    // and hold length must match. Under modulation the control steps own them all.
    if (!isModulated()) {
        mCurrentBits = other.mCurrentBits;
        mCurrentDownSample = other.mCurrentDownSample;
        mLevels = other.mLevels;
        mStep = other.mStep;
        mHoldLength = other.mHoldLength;
        // Keeps the counter within the new length: a count of 40 with a new length of 10 becomes
        // 10, and the next frame takes a sample.
        if (mHoldCounter > mHoldLength) {
            mHoldCounter = mHoldLength;
        }
        mCurrentNoiseLevel = other.mCurrentNoiseLevel;
    }
    mNoiseCoefficient = other.mNoiseCoefficient;
}

void LofiEffect::setHoldFromRate(float rate) noexcept
{
    const float quotient = mSampleRate / rate;
    int32_t length = 1;
    // NaN fails this test and leaves a length of 1. The cap is the largest float below 2^31, so
    // the conversion cannot overflow. For example, 44100 / 8000 = 5.5125 gives 5.
    if (quotient >= 0.0f) {
        length = quotient < 2147483520.0f ? static_cast<int32_t>(quotient) : 2147483520;
    }
    if (length != mHoldLength) {
        mHoldLength = length;
        mHoldCounter = length;
    }
}

void LofiEffect::holdStage(float* left, float* right, int32_t frames) noexcept
{
    int32_t counter = mHoldCounter;
    const int32_t length = mHoldLength;
    float heldLeft = mHeldLeft;
    float heldRight = mHeldRight;
    for (int32_t i = 0; i < frames; ++i) {
        // The frame that is taken passes through unchanged and the next length frames repeat it:
        // with a length of 3, a sample is taken every 4 frames. Both channels share the counter,
        // so they are always taken together.
        if (counter >= length) {
            counter = 0;
            heldLeft = left[i];
            heldRight = right ? right[i] : left[i];
        } else {
            left[i] = heldLeft;
            if (right) {
                right[i] = heldRight;
            }
            ++counter;
        }
    }
    mHoldCounter = counter;
    // A non-finite held sample would otherwise be repeated into the next call.
    mHeldLeft = std::isfinite(heldLeft) ? heldLeft : 0.0f;
    mHeldRight = std::isfinite(heldRight) ? heldRight : 0.0f;
}

void LofiEffect::noiseStage(float* samples, int32_t frames, float& state, float amplitude) noexcept
{
    uint32_t seed = mNoiseSeed;
    const float coefficient = mNoiseCoefficient;
    float s = state;
    float value = mNoiseValue;
    for (int32_t i = 0; i < frames; ++i) {
        // The generator wraps modulo 2^32. Its low 23 bits become the mantissa of a float in 2..4
        // (4 excluded), so subtracting 3 gives white noise from -1 to just below 1, which the next
        // step low-passes.
        seed = seed * 196314165u + 907633515u;
        const uint32_t bits = 0x40000000u | (seed & 0x007fffffu);
        std::memcpy(&value, &bits, sizeof value);
        s += (value - 3.0f - s) * coefficient;
        samples[i] += s * amplitude;
    }
    // The right channel continues from the seed the left one stored, so the two get different
    // noise.
    mNoiseSeed = seed;
    mNoiseValue = value;
    state = std::isfinite(s) ? s : 0.0f;
}

void LofiEffect::runStages(const AudioBlock& block, int32_t start, int32_t frames) noexcept
{
    float* left = block.left + start;
    float* right = block.right ? block.right + start : nullptr;
    if (mCurrentDownSample >= 1.0f) {
        holdStage(left, right, frames);
    }
    if (mCurrentBits >= 1.0f) {
        const float levels = mLevels;
        const float step = mStep;
        for (int32_t i = 0; i < frames; ++i) {
            left[i] = truncateSteps(left[i], levels, step);
        }
        if (right) {
            for (int32_t i = 0; i < frames; ++i) {
                right[i] = truncateSteps(right[i], levels, step);
            }
        }
    }
    // Noise comes after the truncation and so is not quantised itself. At full level the amplitude
    // is 0.075.
    if (mCurrentNoiseLevel >= kMinNoiseLevel) {
        const float amplitude = mCurrentNoiseLevel * kNoiseScale;
        noiseStage(left, frames, mNoiseLeft, amplitude);
        if (right) {
            noiseStage(right, frames, mNoiseRight, amplitude);
        }
    }
}

void LofiEffect::process(const AudioBlock& block) noexcept
{
    if (mExecutionOrder == 0 || block.frames <= 0) {
        return;
    }
    if (!isModulated()) {
        runStages(block, 0, block.frames);
    } else {
        runControlSteps(block.frames, [this, &block](int32_t start, int32_t frames, int32_t entry) {
            if (entry >= 0) {
                // One modulated parameter is enough to get here; the others fall back to their
                // settings.
                float bits = mBits;
                // A stage that is off stays off. Otherwise modulation moves from the setting
                // towards the maximum: 8 bits with an entry of 0.5 gives 8 + 7 * 0.5 = 11.5. The
                // floor of 1.1 lies above the threshold of 1, so modulation cannot switch the
                // stage off.
                if (mBits >= 1.0f && mBitsModulation) {
                    bits = mBits + (kMaxBits - mBits) * mBitsModulation[entry];
                    bits = bits > kMinModulatedBits ? (bits < kMaxBits ? bits : kMaxBits) : kMinModulatedBits;
                }
                float rate = mDownSample;
                if (mDownSample > 1.0f && mDownSampleModulation) {
                    rate = mDownSample + (kMaxDownSample - mDownSample) * mDownSampleModulation[entry];
                    rate = rate > kMinModulatedDownSample ? (rate < kMaxDownSample ? rate : kMaxDownSample)
                                                          : kMinModulatedDownSample;
                }
                float noise = mNoiseLevel;
                // Unlike the other two, noise set to 0 can be brought in by modulation; the floor
                // equals the threshold in runStages(), so modulated noise keeps running.
                if (mNoiseLevelModulation) {
                    noise = mNoiseLevel + (1.0f - mNoiseLevel) * mNoiseLevelModulation[entry];
                    noise = noise > kMinNoiseLevel ? (noise < 1.0f ? noise : 1.0f) : kMinNoiseLevel;
                }
                mCurrentBits = bits;
                if (bits >= 1.0f) {
                    mLevels = std::exp2(bits);
                    mStep = 1.0f / mLevels;
                }
                mCurrentDownSample = rate;
                if (rate >= 1.0f) {
                    setHoldFromRate(rate);
                }
                mCurrentNoiseLevel = noise;
            }
            runStages(block, start, frames);
        });
    }
    applyOutputStage(block);
}
