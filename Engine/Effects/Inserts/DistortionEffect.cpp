/*
 * Shapes each channel with one of two static curves, smooths the result with a one-pole low-pass,
 * then runs a fixed high-pass whose loop also applies the output level. Settings arrive through
 * configure() or setParametersFrom(); process() reads mCurrentDrive, which control steps rewrite
 * while the drive is modulated. Filter histories are kept per channel and carry over between
 * blocks. setSampleRate() puts the type back to tube, so a transistor type has to be configured
 * after it.
 */
#include "Engine/Effects/Inserts/DistortionEffect.h"

#include <cmath>

namespace {

constexpr float kSquareScale = 1.7777777910232544f; // 1 / 0.5625
constexpr float kTransistorFloor = 0.000244140625f; // 2^-12
constexpr float kTransistorKnee = 0.25f;

// Shaper curves with the drive-dependent constants worked out once per block.
struct TubeCurve {
    // At drive 0 both a and b are 0 and the curve returns x unchanged; at drive 1 both are 1 and
    // only the shaped term is left. b stays 0 up to a drive of 0.25, so low drive bends the
    // negative half alone.
    float p, a, b;
    explicit TubeCurve(float d) noexcept
    {
        p = 1.0f + 1.5f * d;
        const float ua = 0.75f - d;
        a = d <= 0.75f ? 1.0f - ua * ua * kSquareScale : 1.0f;
        const float ub = 1.0f - d;
        b = d >= 0.25f ? 1.0f - ub * ub * kSquareScale : 0.0f;
    }
    float operator()(float x) const noexcept
    {
        if (x >= 0.0f) {
            // With p at least 1 the divisor cannot fall below 1. At drive 1, p is 2.5: x = 0.5
            // gives u = 0.75 and an output of about 0.984, while x = -0.5 gives u = -0.75 and
            // about -0.42.
            float u = x * (p + x) / ((p - 1.0f) * x + x * x + 1.0f);
            u = u > 1.0f ? 1.0f : (u < -1.0f ? -1.0f : u);
            const float v = 1.0f - u;
            return x * (1.0f - b) + (1.0f - v * v * v) * b;
        }
        float u = x * (p - x) / ((p - 1.0f) * -x + x * x + 1.0f);
        u = u > 1.0f ? 1.0f : (u < -1.0f ? -1.0f : u);
        return u * u * u * a + x * (1.0f - a);
    }
};

struct TransistorCurve {
    // Drive 0 gives g = 2^-12, l = 1 and e = 1, which makes the curve the identity; drive 1 gives
    // g = 2^-4, l = 2^-8 and e = 5. A drive of 1.25 would make gdb + 12 zero, so callers limit the
    // drive first.
    float g, l, e, invE;
    explicit TransistorCurve(float d) noexcept
    {
        const double gdb = 48.0 * d - 72.0;
        g = static_cast<float>(std::exp2(gdb / 6.0));
        l = kTransistorFloor / g;
        e = static_cast<float>(-60.0 / (gdb + 12.0));
        invE = 1.0f / e;
    }
    float operator()(float x) const noexcept
    {
        if (x >= kTransistorKnee || x <= -kTransistorKnee) {
            return x;
        }
        if (x >= 0.0f) {
            // The straight part near zero meets the power part without a step: at drive 1, x =
            // 2^-12 gives 2^-4 by either formula. The negative side uses e instead of 1 / e, so
            // quiet negative samples shrink where positive ones grow.
            return x > kTransistorFloor ? 0.25f * std::pow(4.0f * x, invE) : x / l;
        }
        const float a = -x;
        return a >= g ? -0.25f * std::pow(4.0f * a, e) : -a * l;
    }
};

} // namespace

float DistortionEffect::limitDrive(float drive) noexcept
{
    // NaN fails the first comparison and becomes 0.
    return drive > 0.0f ? (drive < 1.0f ? drive : 1.0f) : 0.0f;
}

float DistortionEffect::shapeTube(float x, float drive) noexcept
{
    return TubeCurve(limitDrive(drive))(x);
}

float DistortionEffect::shapeTransistor(float x, float drive) noexcept
{
    return TransistorCurve(limitDrive(drive))(x);
}

void DistortionEffect::configure(float drive, float damping, Type type) noexcept
{
    mDrive = mCurrentDrive = limitDrive(drive);
    mType = type;
    if (damping < 0.0f) {
        return;
    }
    mLowPass.forgetDesign();
    mLowPass.computeCoefficients(1.0f - 0.4f * damping, 0.0f);
}

void DistortionEffect::reset() noexcept
{
    mLowPass.resetState();
    mHighPass.resetState();
}

void DistortionEffect::setSampleRate(float rate) noexcept
{
    InsertEffect::setSampleRate(rate);
    mLowPass.setSampleRate(rate);
    mHighPass.setSampleRate(rate);
    const double r = usableSampleRate();
    // The corner enters as a fraction of half the rate: at 48000 Hz, 15 / 24000 = 0.000625, which
    // makes hB about 0.00098.
    const double hB = 0.99713317384107 * (kHighPassHertz / (r / 2.0)) * (kPi / 2.0);
    const double beta = -cosineSeries(0.5 + hB) / cosineSeries(hB - 0.5);
    mHighPass.forgetDesign();
    mHighPass.mCoefficients = toSection(transformSecondOrder(mHighPass.mPrototype, 1.0, 1.0, beta, true));
    mType = kTube;
}

void DistortionEffect::setParametersFrom(const InsertEffect& source) noexcept
{
    if (!sameKind(source)) {
        return;
    }
    const auto& other = static_cast<const DistortionEffect&>(source);
    copyHeaderFrom(other);
    mDrive = other.mDrive;
    // While modulated, mCurrentDrive belongs to the control steps; copying it would make the drive
    // jump until the next step.
    if (!isModulated()) {
        mCurrentDrive = other.mCurrentDrive;
    }
    mType = other.mType;
    // The high-pass is left out because its design depends on the sample rate, not on the
    // settings.
    mLowPass.copyParameters(other.mLowPass);
}

void DistortionEffect::shapeAndDamp(float* samples, int32_t count, int channel) noexcept
{
    const float b0 = mLowPass.mCoefficients.b0;
    const float b1 = mLowPass.mCoefficients.b1;
    const float a1 = mLowPass.mCoefficients.a1;
    float s1 = mLowPass.mX1[channel];
    float y1 = mLowPass.mY1[channel];
    // Generic, so each curve gets its own loop and the type is tested once per call instead of
    // once per sample.
    auto run = [&](auto curve) {
        for (int32_t i = 0; i < count; ++i) {
            const float s = curve(samples[i]);
            const float y = (b0 * s + b1 * s1 + kDenormalGuard) + a1 * y1;
            s1 = s;
            y1 = y;
            samples[i] = y;
        }
    };
    const float drive = limitDrive(mCurrentDrive);
    if (mType == kTube) {
        run(TubeCurve(drive));
    } else {
        run(TransistorCurve(drive));
    }
    // A NaN or infinity in the history would feed back into later blocks, so the history restarts
    // from zero; samples already written stay as they are.
    if (allFinite(s1, y1)) {
        mLowPass.mX1[channel] = s1;
        mLowPass.mY1[channel] = y1;
    } else {
        mLowPass.mX1[channel] = mLowPass.mY1[channel] = 0.0f;
    }
}

void DistortionEffect::highPassAndLevel(float* samples, int32_t count, float gain, int channel) noexcept
{
    const SectionCoefficients c = mHighPass.mCoefficients;
    SectionHistory h = mHighPass.mHistory[channel];
    for (int32_t i = 0; i < count; ++i) {
        samples[i] = stepSection(c, h, samples[i]) * gain;
    }
    mHighPass.mHistory[channel] = isFinite(h) ? h : SectionHistory{};
}

void DistortionEffect::process(const AudioBlock& block) noexcept
{
    if (mExecutionOrder == 0 || block.frames <= 0) {
        return;
    }
    const bool shapes = mType == kTube || mType == kTransistor;
    if (shapes) {
        if (isModulated()) {
            runControlSteps(block.frames, [this, &block](int32_t start, int32_t frames, int32_t entry) {
                if (entry >= 0) {
                    // Modulation moves the drive from its setting towards 1: 0.4 with an entry of
                    // 0.5 gives 0.7. A negative entry index keeps the last drive.
                    mCurrentDrive = limitDrive(mDrive + (1.0f - mDrive) * mDriveModulation[entry]);
                }
                shapeAndDamp(block.left + start, frames, 0);
                if (block.right) {
                    shapeAndDamp(block.right + start, frames, 1);
                }
            });
        } else {
            shapeAndDamp(block.left, block.frames, 0);
            if (block.right) {
                shapeAndDamp(block.right, block.frames, 1);
            }
        }
    }
    highPassAndLevel(block.left, block.frames, mOutLevel * mGainLeft, 0);
    if (block.right) {
        highPassAndLevel(block.right, block.frames, mOutLevel * mGainRight, 1);
    }
}
