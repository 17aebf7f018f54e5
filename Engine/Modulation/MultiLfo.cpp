/*
 * Keeps the five waveforms of one LFO on a shared phase and hands them to the render kernel. A
 * frequency is first worked out as a setting and then taken over, either straight into the members
 * or as a change for a render in progress. The sign bit of triangleSlope records which half of the
 * period is running, so code that writes the slope must keep or set that sign on purpose. During a
 * render call Runner works on its own copy of the state, and save puts the advanced part back.
 */
#include "Engine/Modulation/MultiLfo.h"

#include "Engine/Modulation/LfoRender.h"
#include "Engine/Modulation/RandomLfo.h"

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

void MultiLfo::seed(uint32_t tick) noexcept
{
    randomState = modmath::lcgNext(tick);
    randomHold[0] = modmath::lcgValue(randomState);
    randomState = modmath::lcgNext(randomState);
    randomHold[1] = modmath::lcgValue(randomState);
}

void MultiLfo::startState() noexcept
{
    rectanglePhase = 0;
    rectangleValue = -1.0f;
    sineValue = 0.0;
    cosineValue = 1.0;
    triangleValue = -1.0f;
    triangleCounter = 0;
    // The magnitude belongs to the frequency and stays; clearing the sign marks the rising half,
    // to match a triangle value of -1.
    triangleSlope = std::fabs(triangleSlope);
    seed(RandomLfo::tickCount());
}

void MultiLfo::setSampleRate(float rate) noexcept
{
    Lfo::setSampleRate(rate);
    startState();
    mSmoothedValue = 0.0f;
    // This is the threshold of a pulse width of 0.5, so a different width has to be set after the
    // sample rate, not before.
    pulseWidthThreshold = 1u << 30;
}

void MultiLfo::reset() noexcept
{
    restartFade();
    startState();
    mSmoothedValue = -1.0f;
}

void MultiLfo::setAmount(float amount, bool) noexcept
{
    applyAmountFields(amount);
    updateScaledAmount();
}

// Divides the applied amount by the sum of the level magnitudes, but by no less than 1, so a quiet
// mix is not raised. With an amount of 0.5, two levels of 1 give a mixScale of 0.25, while levels
// of 0.3 and 0.2 leave it at 0.5. The negated test also turns a NaN sum into 1.
void MultiLfo::updateScaledAmount() noexcept
{
    float sum = std::fabs(levelSine) + std::fabs(levelRectangle) + std::fabs(levelTriangle) + std::fabs(levelSawtooth)
                + std::fabs(levelRandom);
    if (!(sum >= 1.0f))
        sum = 1.0f;
    mixScale = mAppliedAmount / sum;
    mixOffset = std::fabs(mixScale);
    mInvertOffset = isInverted() ? 1.0f + -2.0f * mixOffset : 0.0f;
}

void MultiLfo::setLevels(float sine, float rectangle, float triangle, float sawtooth, float random) noexcept
{
    levelSine = modmath::finiteOr(sine, 0.0f);
    levelRectangle = modmath::finiteOr(rectangle, 0.0f);
    levelTriangle = modmath::finiteOr(triangle, 0.0f);
    levelSawtooth = modmath::finiteOr(sawtooth, 0.0f);
    levelRandom = modmath::finiteOr(random, 0.0f);
    updateScaledAmount();
}

void MultiLfo::anchorTriangle() noexcept
{
    triangleValue = MultiLfoKernel::anchoredTriangleValue(triangleCounter, phaseIncrement, triangleSlope);
}

// Rounds the half period down to whole steps and derives the slope and the sine rotation from that
// count, so the triangle and the sine keep the same period. An increment of 0x01000000 gives 128
// steps, a slope of 2/128 and a coefficient of 2 sin(pi/256). The increment must lie in 1..2^31,
// because it and the step count are both divisors.
MultiLfo::FrequencySetting MultiLfo::frequencySetting(float hz) const noexcept
{
    auto increment = static_cast<uint32_t>(static_cast<uint64_t>(stepRatio(hz) * 4294967296.0));
    uint32_t half = 0x80000000u / increment;
    return {increment, static_cast<float>(static_cast<double>(mSampleRate) / periodSteps(increment, half)),
            static_cast<float>(2.0 / half), 2.0 * modmath::sinQuarter(kPi / (2.0 * half))};
}

void MultiLfo::takeFrequency(const FrequencySetting& setting) noexcept
{
    phaseIncrement = setting.increment;
    mFrequency = setting.frequency;
    // The direction is read from the old slope before it is overwritten; anchorTriangle then needs
    // the new increment and slope in place.
    triangleSlope = triangleFalling() ? -setting.slope : setting.slope;
    anchorTriangle();
    sineCoefficient = setting.sineCoefficient;
}

// Updates just the members that save does not write back. The slope goes into the change as a
// positive magnitude, and the triangle members stay untouched because save would overwrite them.
void MultiLfo::takeFrequencyAt(const FrequencySetting& setting, MultiLfoKernel::Change& change) noexcept
{
    phaseIncrement = setting.increment;
    mFrequency = setting.frequency;
    sineCoefficient = setting.sineCoefficient;
    change.frequency = true;
    change.increment = setting.increment;
    change.slope = setting.slope;
    change.coefficient = setting.sineCoefficient;
}

void MultiLfo::takePulseWidthAt(MultiLfoKernel::Change& change) const noexcept
{
    change.pulse = true;
    change.threshold = kernelThreshold(pulseWidthThreshold);
}

void MultiLfo::setPulseWidth(float width) noexcept
{
    if (!(width >= 0.0f))
        width = 0.0f;
    if (width > 1.0f)
        width = 1.0f;
    mPulseWidth = width;
    pulseWidthThreshold = static_cast<uint32_t>(static_cast<double>(width) * 2147483648.0);
}

void MultiLfo::setPosition(const ModulatorPosition& position) noexcept
{
    double p = position.position;
    uint32_t c = modmath::truncToU32(p * 4294967296.0);
    triangleCounter = c & 0x7FFFFFFFu;
    float magnitude = std::fabs(triangleSlope);
    triangleSlope = (c & 0x80000000u) ? -magnitude : magnitude;
    uint32_t h = c >> 1;
    if ((h - pulseWidthThreshold) & 0x80000000u)
        h ^= 0x80000000u;
    rectanglePhase = h;
    rectangleValue = modmath::bitsToFloat(0x3F800000u | (h & 0x80000000u));
    double t = p * 4.0 - 1.0;
    if (t > 1.0)
        t = 2.0 - t;
    triangleValue = mSmoothedValue = static_cast<float>(t);
    double a = (1.0 - p) * kTwoPi;
    sineValue = std::sin(a);
    cosineValue = std::cos(a);
    randomState = static_cast<uint32_t>(position.stage);
}

// The inverse of setPosition: a falling triangle adds half a period, so a counter of 0x40000000
// reads 0.25 when rising and 0.75 when falling. The generator state travels in stage as a bit
// pattern.
void MultiLfo::getPosition(ModulatorPosition& out) const noexcept
{
    double whole = (triangleFalling() ? 2147483648.0 : 0.0) + triangleCounter;
    out.position = whole * (1.0 / 4294967296.0);
    out.stage = static_cast<int32_t>(randomState);
}

void MultiLfo::copyParameters(const Modulator& otherBase) noexcept
{
    const auto& other = static_cast<const MultiLfo&>(otherBase);
    if (copyCommonParameters(other)) {
        mixScale = other.mixScale;
        mixOffset = other.mixOffset;
    }
    mPulseWidth = other.mPulseWidth;
    if (!mPulseWidthInput)
        pulseWidthThreshold = other.pulseWidthThreshold;
    // An LFO with its own frequency input keeps its rate, and a source whose increment is still 0
    // has no rate to give. The sign of the slope stays this LFO's own, since the direction is
    // state and not a parameter.
    if (!mFrequencyInput && other.phaseIncrement != 0) {
        sineCoefficient = other.sineCoefficient;
        phaseIncrement = other.phaseIncrement;
        float magnitude = std::fabs(other.triangleSlope);
        triangleSlope = triangleFalling() ? -magnitude : magnitude;
        anchorTriangle();
    }
    levelSine = other.levelSine;
    levelRectangle = other.levelRectangle;
    levelTriangle = other.levelTriangle;
    levelSawtooth = other.levelSawtooth;
    levelRandom = other.levelRandom;
}

void MultiLfo::copyState(const Modulator& otherBase) noexcept
{
    // The triangle travels with the rest: it times the sawtooth and the random
    // source, so a copy without it would drift from the owner.
    const auto& other = static_cast<const MultiLfo&>(otherBase);
    copyFade(other);
    sineValue = other.sineValue;
    cosineValue = other.cosineValue;
    rectangleValue = other.rectangleValue;
    rectanglePhase = other.rectanglePhase;
    randomHold[0] = other.randomHold[0];
    randomHold[1] = other.randomHold[1];
    randomState = other.randomState;
    triangleValue = other.triangleValue;
    triangleCounter = other.triangleCounter;
    float magnitude = std::fabs(triangleSlope);
    triangleSlope = other.triangleFalling() ? -magnitude : magnitude;
    mSmoothedValue = other.mSmoothedValue;
}

MultiLfo::Runner::Runner(const MultiLfo& lfo) noexcept
{
    fade.gain = lfo.mFadeGain;
    fade.counter = lfo.mFadeCounter;
    fade.multiplier = lfo.fadeMultiplier[0];
    fade.increment = static_cast<uint32_t>(lfo.fadeIncrement[0]);
    triangle.counter = lfo.triangleCounter;
    triangle.increment = lfo.phaseIncrement;
    triangle.value = lfo.triangleValue;
    triangle.slope = lfo.triangleSlope;
    triangle.hold[0] = lfo.randomHold[0];
    triangle.hold[1] = lfo.randomHold[1];
    sine = lfo.sineValue;
    cosine = lfo.cosineValue;
    setCoefficient(lfo.sineCoefficient);
    setSmoothing(lfo.mSmoothing);
    smoothed = lfo.mSmoothedValue;
    levelSine = lfo.levelSine;
    levelRectangle = lfo.levelRectangle;
    levelTriangle = lfo.levelTriangle;
    levelSawtooth = lfo.levelSawtooth;
    levelRandom = lfo.levelRandom;
    rectanglePhase = lfo.rectanglePhase;
    // The rectangle's phase covers a period in 2^31 units where the phase increment counts 2^32,
    // so it advances by half as much.
    halfIncrement = lfo.phaseIncrement >> 1;
    threshold = kernelThreshold(lfo.pulseWidthThreshold);
    rectangleLow = modmath::floatBits(lfo.rectangleValue) & 0x80000000u;
    randomState = lfo.randomState;
}

void MultiLfo::Runner::save(MultiLfo& lfo) const noexcept
{
    lfo.mFadeGain = fade.gain;
    lfo.mFadeCounter = fade.counter;
    lfo.sineValue = sine;
    lfo.cosineValue = cosine;
    lfo.rectanglePhase = rectanglePhase;
    // Adds the sign bit to the bits of 1.0, which gives -1 while low and +1 otherwise.
    lfo.rectangleValue = modmath::bitsToFloat(0x3F800000u | rectangleLow);
    lfo.randomHold[0] = triangle.hold[0];
    lfo.randomHold[1] = triangle.hold[1];
    lfo.randomState = randomState;
    lfo.triangleValue = triangle.value;
    lfo.triangleSlope = triangle.slope;
    lfo.triangleCounter = triangle.counter;
    lfo.mSmoothedValue = static_cast<float>(smoothed);
}

template class LfoBase<MultiLfo>;
template class RenderedModulator<MultiLfo, Lfo>;
