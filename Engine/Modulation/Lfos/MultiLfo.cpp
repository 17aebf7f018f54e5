/*
 * Keeps the settings and running state of an LFO that mixes sine, rectangle, triangle, sawtooth
 * and random sources at one shared phase increment. Setters turn outside values into increments,
 * slopes, thresholds and a mix scale. A Runner loads these together with the running state, and
 * its save() writes back the part that advances. The triangle's counter and the sign of its slope
 * together mark the place in the period, so code that changes the slope's size has to preserve its
 * direction.
 */
#include "Engine/Modulation/Lfos/MultiLfo.h"

#include "Engine/Modulation/Lfos/LfoRender.h"
#include "Engine/Modulation/Lfos/RandomLfo.h"

#include <cmath>

namespace {
constexpr double kTwoPi = 6.283185307179586;
constexpr double kPi = 3.141592653589793;

// The kernel's pulse threshold: at most 2^31, as the pulse-width setter gives,
// which the rectangle's four-frame step relies on.
uint32_t kernelThreshold(uint32_t threshold) noexcept
{
    return threshold < 0x80000000u ? threshold : 0x80000000u;
}
} // namespace

MultiLfo::MultiLfo() noexcept
{
    mSmoothing = 0.015f;
}

// Draws twice so that both hold slots have a value from the start. The state is left at the second
// draw, and the same tick gives the same pair.
void MultiLfo::seed(uint32_t tick) noexcept
{
    mRandomState = modmath::lcgNext(tick);
    mRandomHold[0] = modmath::lcgValue(mRandomState);
    mRandomState = modmath::lcgNext(mRandomState);
    mRandomHold[1] = modmath::lcgValue(mRandomState);
}

// Puts the waveforms at the start of a period: triangle at its bottom and rising, sine and cosine
// at angle 0. Only the sign of the slope changes, as its size belongs to the frequency.
void MultiLfo::startState() noexcept
{
    mRectanglePhase = 0;
    mRectangleValue = -1.0f;
    mSineValue = 0.0;
    mCosineValue = 1.0;
    mTriangleValue = -1.0f;
    mTriangleCounter = 0;
    mTriangleSlope = std::fabs(mTriangleSlope);
    seed(RandomLfo::tickCount());
}

void MultiLfo::setSampleRate(float rate) noexcept
{
    Lfo::setSampleRate(rate);
    startState();
    mSmoothedValue = 0.0f;
    // The threshold setPulseWidth() gives for a width of 0.5.
    mPulseWidthThreshold = 1u << 30;
}

void MultiLfo::reset() noexcept
{
    restartFade();
    startState();
    // Matches the triangle's starting value of -1.
    mSmoothedValue = -1.0f;
}

void MultiLfo::setAmount(float amount, bool) noexcept
{
    applyAmountFields(amount);
    updateScaledAmount();
}

// Divides the amount by the sum of the absolute levels, so that sources within -1 to 1 can't add
// up to more than the amount. Sine and triangle at 1 with an amount of 0.5 give a sum of 2 and a
// scale of 0.25. Has to run again whenever a level or the amount changes.
void MultiLfo::updateScaledAmount() noexcept
{
    float sum = std::fabs(mLevelSine) + std::fabs(mLevelRectangle) + std::fabs(mLevelTriangle) + std::fabs(mLevelSawtooth)
                + std::fabs(mLevelRandom);
    // Quiet mixes are not boosted, and an all-zero mix doesn't divide by zero. The negated test
    // also catches NaN.
    if (!(sum >= 1.0f))
        sum = 1.0f;
    mMixScale = mAppliedAmount / sum;
    mMixOffset = std::fabs(mMixScale);
    mInvertOffset = isInverted() ? 1.0f + -2.0f * mMixOffset : 0.0f;
}

void MultiLfo::setLevels(float sine, float rectangle, float triangle, float sawtooth, float random) noexcept
{
    mLevelSine = modmath::finiteOr(sine, 0.0f);
    mLevelRectangle = modmath::finiteOr(rectangle, 0.0f);
    mLevelTriangle = modmath::finiteOr(triangle, 0.0f);
    mLevelSawtooth = modmath::finiteOr(sawtooth, 0.0f);
    mLevelRandom = modmath::finiteOr(random, 0.0f);
    updateScaledAmount();
}

void MultiLfo::anchorTriangle() noexcept
{
    mTriangleValue = MultiLfoKernel::anchoredTriangleValue(mTriangleCounter, mPhaseIncrement, mTriangleSlope);
}

// Works out everything that depends on the frequency without touching the object. The increment
// must be from 1 to 2^31, or one of the divisions below has a zero divisor.
MultiLfo::FrequencySetting MultiLfo::frequencySetting(float hz) const noexcept
{
    auto increment = static_cast<uint32_t>(static_cast<uint64_t>(stepRatio(hz) * 4294967296.0));
    // Steps in half a period. An increment of 2^22 gives 512, so the triangle climbs from -1 to 1
    // by 2/512 a step, and the sine turns by pi/512.
    uint32_t half = 0x80000000u / increment;
    return {increment, static_cast<float>(static_cast<double>(mSampleRate) / periodSteps(increment, half)),
            static_cast<float>(2.0 / half), 2.0 * modmath::sinQuarter(kPi / (2.0 * half))};
}

void MultiLfo::takeFrequency(const FrequencySetting& setting) noexcept
{
    mPhaseIncrement = setting.increment;
    mFrequency = setting.frequency;
    mTriangleSlope = triangleFalling() ? -setting.slope : setting.slope;
    // Needs the new increment and the signed slope, so it comes after both. The counter is kept,
    // so the phase carries on.
    anchorTriangle();
    mSineCoefficient = setting.sineCoefficient;
}

// Hands the new frequency to a running kernel as a change. The slope is passed as a magnitude, and
// mTriangleSlope is left alone because Runner::save() overwrites it.
void MultiLfo::takeFrequencyAt(const FrequencySetting& setting, MultiLfoKernel::Change& change) noexcept
{
    mPhaseIncrement = setting.increment;
    mFrequency = setting.frequency;
    mSineCoefficient = setting.sineCoefficient;
    change.frequency = true;
    change.increment = setting.increment;
    change.slope = setting.slope;
    change.coefficient = setting.sineCoefficient;
}

void MultiLfo::takePulseWidthAt(MultiLfoKernel::Change& change) const noexcept
{
    change.pulse = true;
    change.threshold = kernelThreshold(mPulseWidthThreshold);
}

void MultiLfo::setPulseWidth(float width) noexcept
{
    // Written as a negation so that NaN becomes 0 too.
    if (!(width >= 0.0f))
        width = 0.0f;
    if (width > 1.0f)
        width = 1.0f;
    mPulseWidth = width;
    mPulseWidthThreshold = static_cast<uint32_t>(static_cast<double>(width) * 2147483648.0);
}

void MultiLfo::setPosition(const ModulatorPosition& position) noexcept
{
    double p = position.position;
    uint32_t c = modmath::truncToU32(p * 4294967296.0);
    // The low 31 bits count within a half period and the top bit means falling. A position of 0.75
    // gives 0xC0000000: counter 0x40000000, falling.
    mTriangleCounter = c & 0x7FFFFFFFu;
    float magnitude = std::fabs(mTriangleSlope);
    mTriangleSlope = (c & 0x80000000u) ? -magnitude : magnitude;
    // The rectangle's phase spans 2^31 over a whole period, leaving the top bit free to flag the
    // low level. Below the threshold the subtraction wraps and the flag is set. With a threshold
    // of 2^30, position 0.25 gives -1 and 0.75 gives 1.
    uint32_t h = c >> 1;
    if ((h - mPulseWidthThreshold) & 0x80000000u)
        h ^= 0x80000000u;
    mRectanglePhase = h;
    mRectangleValue = modmath::bitsToFloat(0x3F800000u | (h & 0x80000000u));
    double t = p * 4.0 - 1.0;
    if (t > 1.0)
        t = 2.0 - t;
    mTriangleValue = mSmoothedValue = static_cast<float>(t);
    // The angle runs backwards, so position 0.25 gives a sine of -1 and 0.75 gives 1.
    double a = (1.0 - p) * kTwoPi;
    mSineValue = std::sin(a);
    mCosineValue = std::cos(a);
    mRandomState = static_cast<uint32_t>(position.stage);
}

// The inverse of setPosition(): the falling half adds 2^31 to the counter, and the stage carries
// the random state's bits.
void MultiLfo::getPosition(ModulatorPosition& out) const noexcept
{
    double whole = (triangleFalling() ? 2147483648.0 : 0.0) + mTriangleCounter;
    out.position = whole * (1.0 / 4294967296.0);
    out.stage = static_cast<int32_t>(mRandomState);
}

void MultiLfo::copyParameters(const Modulator& otherBase) noexcept
{
    const auto& other = static_cast<const MultiLfo&>(otherBase);
    if (copyCommonParameters(other)) {
        mMixScale = other.mMixScale;
        mMixOffset = other.mMixOffset;
    }
    mPulseWidth = other.mPulseWidth;
    if (!mPulseWidthInput)
        mPulseWidthThreshold = other.mPulseWidthThreshold;
    // A source with a zero increment has no usable frequency to copy. Otherwise its slope size is
    // taken, but this object's own direction and counter stay.
    if (!mFrequencyInput && other.mPhaseIncrement != 0) {
        mSineCoefficient = other.mSineCoefficient;
        mPhaseIncrement = other.mPhaseIncrement;
        float magnitude = std::fabs(other.mTriangleSlope);
        mTriangleSlope = triangleFalling() ? -magnitude : magnitude;
        anchorTriangle();
    }
    mLevelSine = other.mLevelSine;
    mLevelRectangle = other.mLevelRectangle;
    mLevelTriangle = other.mLevelTriangle;
    mLevelSawtooth = other.mLevelSawtooth;
    mLevelRandom = other.mLevelRandom;
}

void MultiLfo::copyState(const Modulator& otherBase) noexcept
{
    // The triangle travels with the rest: it times the sawtooth and the random
    // source, so a copy without it would drift from the owner.
    const auto& other = static_cast<const MultiLfo&>(otherBase);
    copyFade(other);
    mSineValue = other.mSineValue;
    mCosineValue = other.mCosineValue;
    mRectangleValue = other.mRectangleValue;
    mRectanglePhase = other.mRectanglePhase;
    mRandomHold[0] = other.mRandomHold[0];
    mRandomHold[1] = other.mRandomHold[1];
    mRandomState = other.mRandomState;
    mTriangleValue = other.mTriangleValue;
    mTriangleCounter = other.mTriangleCounter;
    // Direction is state and comes from the other object; the slope's size is a parameter and
    // stays.
    float magnitude = std::fabs(mTriangleSlope);
    mTriangleSlope = other.triangleFalling() ? -magnitude : magnitude;
    mSmoothedValue = other.mSmoothedValue;
}

MultiLfo::Runner::Runner(const MultiLfo& lfo) noexcept
{
    fade.gain = lfo.mFadeGain;
    fade.counter = lfo.mFadeCounter;
    fade.multiplier = lfo.fadeMultiplier[0];
    fade.increment = static_cast<uint32_t>(lfo.fadeIncrement[0]);
    triangle.counter = lfo.mTriangleCounter;
    triangle.increment = lfo.mPhaseIncrement;
    triangle.value = lfo.mTriangleValue;
    triangle.slope = lfo.mTriangleSlope;
    triangle.hold[0] = lfo.mRandomHold[0];
    triangle.hold[1] = lfo.mRandomHold[1];
    sine = lfo.mSineValue;
    cosine = lfo.mCosineValue;
    setCoefficient(lfo.mSineCoefficient);
    setSmoothing(lfo.mSmoothing);
    smoothed = lfo.mSmoothedValue;
    levelSine = lfo.mLevelSine;
    levelRectangle = lfo.mLevelRectangle;
    levelTriangle = lfo.mLevelTriangle;
    levelSawtooth = lfo.mLevelSawtooth;
    levelRandom = lfo.mLevelRandom;
    rectanglePhase = lfo.mRectanglePhase;
    // Half the triangle's increment, because the rectangle's phase covers 2^31 in a period while
    // the triangle's counter covers 2^31 in half of one.
    halfIncrement = lfo.mPhaseIncrement >> 1;
    threshold = kernelThreshold(lfo.mPulseWidthThreshold);
    // Keeps only the sign bit, set for -1 and clear for 1. save() rebuilds the float by merging it
    // with the bits of 1.0f.
    rectangleLow = modmath::floatBits(lfo.mRectangleValue) & 0x80000000u;
    randomState = lfo.mRandomState;
}

// Writes back only what moves while running. Levels, threshold, smoothing and increments are not
// returned; the slope is, since its sign holds the direction.
void MultiLfo::Runner::save(MultiLfo& lfo) const noexcept
{
    lfo.mFadeGain = fade.gain;
    lfo.mFadeCounter = fade.counter;
    lfo.mSineValue = sine;
    lfo.mCosineValue = cosine;
    lfo.mRectanglePhase = rectanglePhase;
    lfo.mRectangleValue = modmath::bitsToFloat(0x3F800000u | rectangleLow);
    lfo.mRandomHold[0] = triangle.hold[0];
    lfo.mRandomHold[1] = triangle.hold[1];
    lfo.mRandomState = randomState;
    lfo.mTriangleValue = triangle.value;
    lfo.mTriangleSlope = triangle.slope;
    lfo.mTriangleCounter = triangle.counter;
    lfo.mSmoothedValue = static_cast<float>(smoothed);
}

// Explicit instantiation emits the members of both templates in this translation unit.
template class LfoBase<MultiLfo>;
template class RenderedModulator<MultiLfo, Lfo>;
