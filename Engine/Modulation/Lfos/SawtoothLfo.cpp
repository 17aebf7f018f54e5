/*
 * Keeps a falling ramp in agreement with its integer phase. The increment fixes the number of
 * steps in a period, that number fixes the size of a step, and anchor puts the ramp where the
 * phase says it should be. A changed increment therefore has to be followed by anchor, as in
 * takeFrequency and copyParameters.
 */
#include "Engine/Modulation/Lfos/SawtoothLfo.h"

#include "Engine/Modulation/Lfos/LfoRender.h"


SawtoothLfo::SawtoothLfo() noexcept
{
    mSmoothing = 0.015f;
}

void SawtoothLfo::setSampleRate(float rate) noexcept
{
    Lfo::setSampleRate(rate);
    mRawValue = 1.0f;
    mSmoothedValue = 1.0f;
    mPhase = 0;
}

void SawtoothLfo::reset() noexcept
{
    restartFade();
    mRawValue = 1.0f;
    mSmoothedValue = 1.0f;
    mPhase = 0;
}

void SawtoothLfo::anchor() noexcept
{
    anchor(valueStep(0x80000000u / mPhaseIncrement));
}

double SawtoothLfo::valueStep(uint32_t stepsPerPeriod) noexcept
{
    return -2.0 / (static_cast<double>(stepsPerPeriod) + 1.0);
}

void SawtoothLfo::anchor(double step) noexcept
{
    mValueStep = static_cast<float>(step);
    // Needs mPhase at or below 2^31 and a nonzero increment. With increment 0x20000000 the step is
    // -0.4: phase 0 leaves 5 steps and gives +1, phase 0x40000000 leaves 3 and gives 0.2.
    uint32_t left = (0x80000000u - mPhase) / mPhaseIncrement + 1;
    mRawValue = static_cast<float>(-1.0 - left * step);
}

SawtoothLfo::FrequencySetting SawtoothLfo::frequencySetting(float hz) const noexcept
{
    auto increment = static_cast<uint32_t>(stepRatio(hz) * 2147483648.0);
    // One quotient serves both the frequency and the step, so they describe the same period. A
    // ratio of 0.3 gives 3 steps and a value step of -0.5.
    uint32_t q = 0x80000000u / increment;
    return {increment, mSampleRate / static_cast<float>(q), valueStep(q)};
}

void SawtoothLfo::takeFrequency(const FrequencySetting& setting) noexcept
{
    mPhaseIncrement = setting.increment;
    mFrequency = setting.frequency;
    anchor(setting.valueStep);
}

void SawtoothLfo::setPosition(const ModulatorPosition& position) noexcept
{
    // Position 0 is the middle of the fall, where the value is 0, so positions are half a period
    // away from the phase. Position 0.75 gives a = 0.25 and value 0.5; getPosition undoes the
    // shift.
    double a = position.position + 0.5;
    if (a >= 1.0)
        a -= 1.0;
    mPhase = modmath::truncToU32(a * 2147483648.0) & 0x7FFFFFFFu;
    // Setting the smoothed value as well makes the output jump there instead of gliding.
    mRawValue = mSmoothedValue = static_cast<float>(1.0 - 2.0 * a);
}

void SawtoothLfo::getPosition(ModulatorPosition& out) const noexcept
{
    double p = mPhase * (1.0 / 2147483648.0) - 0.5;
    out.position = p < 0.0 ? p + 1.0 : p;
}

void SawtoothLfo::copyParameters(const Modulator& otherBase) noexcept
{
    const auto& other = static_cast<const SawtoothLfo&>(otherBase);
    copyCommonParameters(other);
    if (!mFrequencyInput && other.mPhaseIncrement != 0) {
        // Must precede anchor, which divides by it; hence also the test for zero.
        mPhaseIncrement = other.mPhaseIncrement;
        anchor();
    }
}

void SawtoothLfo::copyState(const Modulator& otherBase) noexcept
{
    const auto& other = static_cast<const SawtoothLfo&>(otherBase);
    copyFade(other);
    mRawValue = other.mRawValue;
    mPhase = other.mPhase;
    mSmoothedValue = other.mSmoothedValue;
}

template class LfoBase<SawtoothLfo>;
template class RenderedModulator<SawtoothLfo, Lfo>;
