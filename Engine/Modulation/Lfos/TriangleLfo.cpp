/*
 * Keeps a triangle wave's integer phase and its float level in agreement whenever frequency,
 * position, settings or state change from outside the sample loop. The counter decides where the
 * wave turns, so a new slope and increment are followed by working the level out afresh from it.
 * Copying is split in two: settings bring the speed, state brings the place and direction.
 */
#include "Engine/Modulation/Lfos/TriangleLfo.h"

#include "Engine/Modulation/Lfos/LfoRender.h"

#include <cmath>

TriangleLfo::TriangleLfo() noexcept
{
    mSmoothing = 0.025f;
}

void TriangleLfo::setSampleRate(float rate) noexcept
{
    Lfo::setSampleRate(rate);
    mLevel = -1.0f;
    mSmoothedValue = -1.0f;
    mPhaseCounter = 0;
    mSlope = std::fabs(mSlope);
}

void TriangleLfo::reset() noexcept
{
    restartFade();
    mLevel = -1.0f;
    mSmoothedValue = -1.0f;
    mPhaseCounter = 0;
    mSlope = std::fabs(mSlope);
    mInputCounter = 0;
}

void TriangleLfo::setSlopeMagnitude(float magnitude) noexcept
{
    mSlope = falling() ? -magnitude : magnitude;
}

void TriangleLfo::anchor() noexcept
{
    float d = falling() ? -1.0f : 1.0f;
    // Steps left until the turn, a part step counting as a whole one, then the level backs off
    // that far from the coming peak. Counter 0x40000000, increment 4294967 and slope 0.004 give
    // 251 steps, so a rising level becomes 1 - 1.004 = -0.004. The increment must not be zero.
    uint32_t left = (0x80000000u - mPhaseCounter) / mPhaseIncrement + 1;
    mLevel = static_cast<float>(d - static_cast<double>(left) * mSlope);
}

TriangleLfo::FrequencySetting TriangleLfo::frequencySetting(float hz) const noexcept
{
    auto increment = static_cast<uint32_t>(static_cast<uint64_t>(stepRatio(hz) * 4294967296.0));
    uint32_t half = 0x80000000u / increment;
    uint32_t period = periodSteps(increment, half);
    // An increment of 4294967 gives 500 whole steps per half period and so a slope of 0.004.
    return {increment, mSampleRate / static_cast<float>(period), static_cast<float>(2.0 / half)};
}

void TriangleLfo::takeFrequency(const FrequencySetting& setting) noexcept
{
    mPhaseIncrement = setting.increment;
    mFrequency = setting.frequency;
    setSlopeMagnitude(setting.slope);
    anchor();
}

void TriangleLfo::setPosition(const ModulatorPosition& position) noexcept
{
    uint32_t p = modmath::truncToU32(position.position * 4294967296.0);
    mPhaseCounter = p & 0x7FFFFFFFu;
    float magnitude = std::fabs(mSlope);
    mSlope = (p & 0x80000000u) ? -magnitude : magnitude;
    // Position 0.75 gives 4 * 0.75 - 1 = 2, which folds to 0, halfway down.
    double v = 4.0 * position.position - 1.0;
    if (v > 1.0)
        v = 2.0 - v;
    mLevel = mSmoothedValue = static_cast<float>(v);
}

void TriangleLfo::getPosition(ModulatorPosition& out) const noexcept
{
    double whole = (falling() ? 2147483648.0 : 0.0) + mPhaseCounter;
    out.position = whole * (1.0 / 4294967296.0);
}

void TriangleLfo::copyParameters(const Modulator& otherBase) noexcept
{
    const auto& other = static_cast<const TriangleLfo&>(otherBase);
    copyCommonParameters(other);
    // anchor() divides by the increment, so one that is still zero is not taken over.
    if (!mFrequencyInput && other.mPhaseIncrement != 0) {
        mPhaseIncrement = other.mPhaseIncrement;
        setSlopeMagnitude(std::fabs(other.mSlope));
        anchor();
    }
}

void TriangleLfo::copyState(const Modulator& otherBase) noexcept
{
    const auto& other = static_cast<const TriangleLfo&>(otherBase);
    copyFade(other);
    mLevel = other.mLevel;
    mPhaseCounter = other.mPhaseCounter;
    // Only the direction comes across; the magnitude belongs with this object's own increment.
    mSlope = other.falling() ? -std::fabs(mSlope) : std::fabs(mSlope);
    mSmoothedValue = other.mSmoothedValue;
}

template class LfoBase<TriangleLfo>;
template class RenderedModulator<TriangleLfo, Lfo>;
