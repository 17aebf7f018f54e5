/*
 * Sets up and positions a two-level modulator whose phase word holds two things: the low 31 bits
 * are the place in the period, and bit 31 is a flag derived from the pulse threshold. Code that
 * places the phase must therefore derive the flag too, as setPosition does and Runner::step does
 * on every frame.
 */
#include "Engine/Modulation/Lfos/RectangleLfo.h"

#include "Engine/Modulation/Lfos/LfoRender.h"


RectangleLfo::RectangleLfo() noexcept
{
    mSmoothing = 0.05f;
    mHasPulseWidth = 1;
}

void RectangleLfo::setSampleRate(float rate) noexcept
{
    Lfo::setSampleRate(rate);
    mLevel = -1.0f;
    mSmoothedValue = -1.0f;
    mPhase = 0;
}

void RectangleLfo::reset() noexcept
{
    restartFade();
    mLevel = -1.0f;
    mSmoothedValue = -1.0f;
    mPhase = 0;
}

RectangleLfo::FrequencySetting RectangleLfo::frequencySetting(float hz) const noexcept
{
    // The period is 2^31 here, hence the shift. It is counted in whole frames: a ratio of 0.3
    // gives a quotient of 3, so mFrequency becomes a third of the sample rate. An increment of 0
    // would divide by zero.
    uint32_t increment = static_cast<uint32_t>(static_cast<uint64_t>(stepRatio(hz) * 4294967296.0)) >> 1;
    uint32_t q = 0x80000000u / increment;
    return {increment, mSampleRate / static_cast<float>(q)};
}

void RectangleLfo::takeFrequency(const FrequencySetting& setting) noexcept
{
    mPhaseIncrement = setting.increment;
    mFrequency = setting.frequency;
}

// The negated comparison also sends NaN to 0.
void RectangleLfo::setPulseWidth(float width) noexcept
{
    // Widths beyond the period would wrap through the threshold's bits.
    if (!(width >= 0.0f))
        width = 0.0f;
    if (width > 1.0f)
        width = 1.0f;
    mPulseWidth = width;
    // A width of 0.25 gives 0x20000000. A width of 1 gives 2^31, which is negative as an int32_t,
    // so users cast it back to unsigned before comparing.
    mPulseThreshold = static_cast<int32_t>(static_cast<uint32_t>(static_cast<double>(width) * 2147483648.0));
}

void RectangleLfo::setPosition(const ModulatorPosition& position) noexcept
{
    uint32_t x = static_cast<uint32_t>(static_cast<uint64_t>(modmath::truncToU32(position.position * 4294967296.0))) >> 1;
    // Sets bit 31 when x is below the threshold. With threshold 0x40000000, x = 0x20000000 becomes
    // 0xA0000000, the low part. The result depends on the threshold held at this moment.
    mPhase = x - ((x - static_cast<uint32_t>(mPulseThreshold)) & 0x80000000u);
    mLevel = modmath::bitsToFloat(0x3F800000u | (mPhase & 0x80000000u));
}

void RectangleLfo::getPosition(ModulatorPosition& out) const noexcept
{
    out.position = (mPhase & 0x7FFFFFFFu) * (1.0 / 2147483648.0);
}

void RectangleLfo::copyParameters(const Modulator& otherBase) noexcept
{
    const auto& other = static_cast<const RectangleLfo&>(otherBase);
    copyCommonParameters(other);
    mPulseWidth = other.mPulseWidth;
    // A zero increment is not taken over; the present one stays.
    if (!mFrequencyInput && other.mPhaseIncrement != 0)
        mPhaseIncrement = other.mPhaseIncrement;
    if (!mPulseWidthInput)
        mPulseThreshold = other.mPulseThreshold;
}

void RectangleLfo::copyState(const Modulator& otherBase) noexcept
{
    const auto& other = static_cast<const RectangleLfo&>(otherBase);
    copyFade(other);
    mLevel = other.mLevel;
    mPhase = other.mPhase;
    mSmoothedValue = other.mSmoothedValue;
}

template class LfoBase<RectangleLfo>;
template class RenderedModulator<RectangleLfo, Lfo>;
