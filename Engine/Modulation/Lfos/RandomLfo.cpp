/*
 * Seeds, times and positions a random modulator. The 32-bit phase wraps once per period,
 * mRandomState holds the generator, and Runner::step in the header advances both on every frame.
 * Both reset and setSampleRate end in seed, so either one replaces the held levels and restarts
 * the phase.
 */
#include "Engine/Modulation/Lfos/RandomLfo.h"

#include "Engine/Modulation/Lfos/LfoRender.h"
#include "platform/Clock.h"


RandomLfo::RandomLfo() noexcept
{
    mSmoothing = 0.05f;
}

uint32_t RandomLfo::tickCount() noexcept
{
    return static_cast<uint32_t>(platform::monotonicMicroseconds() / 1000);
}

// Equal ticks give equal levels. mSmoothedValue is left alone, so the output glides from its old
// value towards the new levels.
void RandomLfo::seed(uint32_t tick) noexcept
{
    mRandomState = modmath::lcgNext(tick);
    mHeldValue[0] = modmath::lcgValue(mRandomState);
    mRandomState = modmath::lcgNext(mRandomState);
    mHeldValue[1] = modmath::lcgValue(mRandomState);
    mPhase = 0;
}

void RandomLfo::setSampleRate(float rate) noexcept
{
    Lfo::setSampleRate(rate);
    seed(tickCount());
}

void RandomLfo::reset() noexcept
{
    restartFade();
    seed(tickCount());
}

RandomLfo::FrequencySetting RandomLfo::frequencySetting(float hz) const noexcept
{
    // The integer quotient below is the period in whole frames: a ratio of 0.001 gives increment
    // 4294967, quotient 1000 and, at a rate of 48000, a frequency of 48. The increment must not be
    // 0, as it divides.
    auto increment = static_cast<uint32_t>(static_cast<uint64_t>(stepRatio(hz) * 4294967296.0));
    return {increment, mSampleRate / static_cast<float>(0xFFFFFFFFu / increment)};
}

void RandomLfo::takeFrequency(const FrequencySetting& setting) noexcept
{
    mPhaseIncrement = setting.increment;
    mFrequency = setting.frequency;
}

void RandomLfo::setPosition(const ModulatorPosition& position) noexcept
{
    mPhase = modmath::truncToU32(position.position * 4294967296.0);
    // The stage carries the generator's state bit for bit through a signed integer. The held
    // levels are not part of a position and stay as they are.
    mRandomState = static_cast<uint32_t>(position.stage);
}

void RandomLfo::getPosition(ModulatorPosition& out) const noexcept
{
    out.position = mPhase * (1.0 / 4294967296.0);
    out.stage = static_cast<int32_t>(mRandomState);
}

void RandomLfo::copyParameters(const Modulator& otherBase) noexcept
{
    const auto& other = static_cast<const RandomLfo&>(otherBase);
    copyCommonParameters(other);
    if (!mFrequencyInput)
        mPhaseIncrement = other.mPhaseIncrement;
}

void RandomLfo::copyState(const Modulator& otherBase) noexcept
{
    const auto& other = static_cast<const RandomLfo&>(otherBase);
    copyFade(other);
    mRandomState = other.mRandomState;
    mHeldValue[0] = other.mHeldValue[0];
    mHeldValue[1] = other.mHeldValue[1];
    mPhase = other.mPhase;
    mSmoothedValue = other.mSmoothedValue;
}

template class LfoBase<RandomLfo>;
template class RenderedModulator<RandomLfo, Lfo>;
