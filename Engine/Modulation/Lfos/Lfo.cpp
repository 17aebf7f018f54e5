#include "Engine/Modulation/Lfos/Lfo.h"

#include <cmath>

namespace {
// 1.3 / 0.3 as the single-precision product of its two factors.
const float kFadeRatio = 1.3f * 3.3333333f;
// Longest fade-in in computed values; keeps the counter increment above 1.
const double kMaxFadeValues = 1073741824.0;
} // namespace

Lfo::Lfo() noexcept
{
    mSmoothing = 0.05f;
    mCategory = ModulatorCategory::Lfo;
}

void Lfo::setSampleRate(float rate) noexcept
{
    Modulator::setSampleRate(rate);
    mAppliedFrequencyPosition = -1.0f;
}

void Lfo::setSampleRateValue(float rate) noexcept
{
    Modulator::setSampleRateValue(rate);
    mAppliedFrequencyPosition = -1.0f;
}

void Lfo::setControlStep(int frames) noexcept
{
    mAppliedFrequencyPosition = -1.0f;
    mControlStep = static_cast<float>(frames < 1 ? 1 : frames);
}

void Lfo::setDelay(float milliseconds) noexcept
{
    if (!(milliseconds > 0.0f))
        milliseconds = 0.0f;
    double values = (1.0 / mControlStep) * static_cast<double>(milliseconds) * 0.001 * mSampleRate;
    if (values > kMaxFadeValues)
        values = kMaxFadeValues;
    auto whole = static_cast<uint32_t>(values);
    uint32_t steps;
    if (whole == 0) {
        fadeIncrement[0] = INT32_MIN;
        steps = 1;
    } else {
        auto increment = static_cast<uint32_t>(2147483648.0 / values);
        fadeIncrement[0] = static_cast<int32_t>(increment);
        // The counter turns negative after ceil(2^31 / increment) values; the
        // growth is spread over exactly that many so the gain ends at 1.3.
        steps = static_cast<uint32_t>((2147483648ull + increment - 1) / increment);
    }
    fadeMultiplier[0] = static_cast<float>(std::pow(static_cast<double>(kFadeRatio), 1.0 / steps));
}

void Lfo::setPulseWidth(float) noexcept {}

void Lfo::advanceByFrames(int frames) noexcept
{
    ModulatorPosition position;
    getPosition(position);
    double cycles = 0.0;
    if (mFrequency > 0.0f)
        cycles = frames * (1.0 / mControlStep) / (static_cast<double>(mSampleRate) / mFrequency);
    double phase = std::fmod(position.position + cycles, 1.0);
    if (phase < 0.0)
        phase += 1.0;
    position.position = phase;
    setPosition(position);
}
