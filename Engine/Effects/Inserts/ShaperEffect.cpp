/*
 * Holds three small effects: a wave shaper, a stereo width control and a polarity and channel
 * switch. The first two share a base that separates the setting, mValue, from the value in use,
 * mCurrentValue; they pass processSteps() their value limits and a callback that handles one
 * stretch of frames with the current value. The third has no modulated value and works on whole
 * blocks.
 */
#include "Engine/Effects/Inserts/ShaperEffect.h"

#include <cmath>
#include <utility>

void ModulatedValueEffect::setParametersFrom(const InsertEffect& source) noexcept
{
    if (!sameKind(source)) {
        return;
    }
    const auto& other = static_cast<const ModulatedValueEffect&>(source);
    copyHeaderFrom(other);
    mValue = other.mValue;
    // A modulated effect keeps its current value; taking over the source's would make the sound
    // jump.
    if (!isModulated()) {
        mCurrentValue = other.mCurrentValue;
    }
}

namespace {

float limitTo(float v, float low, float high, float fallback) noexcept
{
    // Only NaN differs from itself. The callers' fallbacks are the neutral settings, 0 for the
    // shape and 0.5 for the spread, while infinities go to the nearer limit.
    if (!(v == v)) {
        return fallback;
    }
    return v > low ? (v < high ? v : high) : low;
}

} // namespace

void ShaperEffect::configure(float shape) noexcept
{
    mValue = mCurrentValue = limitTo(shape, -0.5f, 0.5f, 0.0f);
}

void StereoEffect::configure(float spread) noexcept
{
    // Maps -1..1 to 0..1, with 0 landing on the neutral 0.5.
    mValue = mCurrentValue = limitTo(0.5f + 0.5f * spread, 0.0f, 1.0f, 0.5f);
}

void ShaperEffect::shape(float* samples, int32_t count, float u) noexcept
{
    // Maps -0.5..0.5 to 0..8. Below 4 a cubic lowers quiet samples but keeps 1 at 1: at s = 0, k
    // is 0.1 and x = 0.5 gives 0.175 / 1.1, about 0.16.
    const float s = 8.0f * (u + 0.5f);
    if (s < 4.0f) {
        const float k = 0.975f * s + 0.1f;
        const float scale = 1.0f / (1.0f + k);
        for (int32_t i = 0; i < count; ++i) {
            const float x = samples[i];
            samples[i] = (x * x * x + k * x) * scale;
        }
    } else if (s < 5.0f) {
        // Fades from the dry signal to the parabola; t = 0, the neutral shape, returns x
        // unchanged.
        const float t = s - 4.0f;
        for (int32_t i = 0; i < count; ++i) {
            const float x = samples[i];
            const float a = std::fabs(x);
            const float c = a < 1.0f ? a : 1.0f;
            samples[i] = (1.0f - t) * x + t * std::copysign(2.0f * c - c * c, x);
        }
    } else {
        // Starts at g = 1, where the fade above ends, and rises to 4. With u = 0.25, g is 2 and x
        // = 0.25 gives 2 * 0.5 - 0.25 = 0.75.
        const float g = s - 4.0f;
        for (int32_t i = 0; i < count; ++i) {
            const float x = samples[i];
            const float a = g * std::fabs(x);
            // The parabola peaks at 1 and falls beyond it, so the limit makes louder samples clip
            // instead of folding back.
            const float c = a < 1.0f ? a : 1.0f;
            samples[i] = std::copysign(2.0f * c - c * c, x);
        }
    }
}

void ShaperEffect::process(const AudioBlock& block) noexcept
{
    processSteps(block, -0.5f, 0.5f, [this, left = block.left, right = block.right](int32_t start, int32_t frames) {
        shape(left + start, frames, mCurrentValue);
        if (right) {
            shape(right + start, frames, mCurrentValue);
        }
    });
}

void StereoEffect::spread(float* left, float* right, int32_t count, float cs) noexcept
{
    // Both branches keep left + right unchanged. At 0 both channels become their mean; at 1, left
    // 0.6 and right 0.2 become 1.0 and -0.2. Exactly 0.5 leaves the samples alone.
    if (cs < 0.5f) {
        const float a = 0.5f + cs;
        const float b = 0.5f - cs;
        for (int32_t i = 0; i < count; ++i) {
            const float l = left[i];
            const float r = right[i];
            left[i] = a * l + b * r;
            right[i] = a * r + b * l;
        }
    } else if (cs > 0.5f) {
        const float w = 2.0f * (cs - 0.5f);
        for (int32_t i = 0; i < count; ++i) {
            const float l = left[i];
            const float r = right[i];
            left[i] = l + w * (l - r);
            right[i] = r + w * (r - l);
        }
    }
}

void StereoEffect::process(const AudioBlock& block) noexcept
{
    processSteps(block, 0.0f, 1.0f, [this, left = block.left, right = block.right](int32_t start, int32_t frames) {
        if (right) {
            spread(left + start, right + start, frames, mCurrentValue);
        }
    });
}

void InverterEffect::setParametersFrom(const InsertEffect& source) noexcept
{
    if (!sameKind(source)) {
        return;
    }
    const auto& other = static_cast<const InverterEffect&>(source);
    copyHeaderFrom(other);
    mSwitches = other.mSwitches;
}

void InverterEffect::process(const AudioBlock& block) noexcept
{
    if (mExecutionOrder == 0 || block.frames <= 0) {
        return;
    }
    const int32_t n = block.frames;
    if (mSwitches & kInvertPolarity) {
        for (int32_t i = 0; i < n; ++i) {
            block.left[i] = -block.left[i];
        }
        if (block.right) {
            for (int32_t i = 0; i < n; ++i) {
                block.right[i] = -block.right[i];
            }
        }
    }
    // Inversion treats both channels alike, so its order against the swap does not matter. The
    // output stage follows the swap, so channel gains go with the output side.
    if ((mSwitches & kSwapChannels) && block.right) {
        for (int32_t i = 0; i < n; ++i) {
            std::swap(block.left[i], block.right[i]);
        }
    }
    applyOutputStage(block);
}
