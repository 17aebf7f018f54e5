/*
 * Holds the values, pitch ratios and fixed-point position of a step sequence. Rate, control step
 * and sample rate are folded into one position increment, and the wrap masks mark where the
 * sequence ends. Set the sample rate and control step before the frequency, and the step count
 * before the pitch amount, because the later call reads what the earlier one stored.
 */
#include "Engine/Modulation/StepModulator.h"

#include "Engine/Modulation/ModulatorMath.h"

#include <cmath>

StepModulator::StepModulator() noexcept
{
    mCategory = ModulatorCategory::Step;
    mSmoothing = 0.015f;
}

void StepModulator::setSampleRate(float rate) noexcept
{
    Modulator::setSampleRate(rate);
    mPosition = 0;
}

void StepModulator::setControlStep(int frames) noexcept
{
    mControlStep = static_cast<float>(frames < 1 ? 1 : frames);
}

void StepModulator::setFrequency(float stepsPerSecond) noexcept
{
    // The increment counts 2^26 units per step and applies to one control step, not one frame: 8
    // steps per second with 32 frames at 48000 Hz give 67108864 * 256 / 48000, cut to 357913. A
    // rate of 0 makes the divisor infinite and the increment 0.
    double increment = 67108864.0 / ((1.0 / (static_cast<double>(stepsPerSecond) * mControlStep)) * mSampleRate);
    mPositionIncrement = static_cast<int32_t>(modmath::truncToU32(increment));
}

void StepModulator::setPitchAmount(float amount) noexcept
{
    amount = modmath::finiteOr(amount, 0.0f);
    mAmount = amount;
    mAppliedAmount = amount * 0.5f;
    // Ends at the first mask that is not all ones, which setStepCount puts right behind the last
    // step.
    for (int i = 0; i < kMaxSteps && mWrapMasks[i] == 0xFFFFFFFFu; ++i)
        mStepRatios[i] = static_cast<float>(std::exp2(static_cast<double>(mStepValues[i]) * amount));
}

void StepModulator::setSingleTrigger(bool singleTrigger) noexcept
{
    mLoopMask = singleTrigger ? 0u : 0xFFFFFFFFu;
}

void StepModulator::setStepValue(int index, float value) noexcept
{
    if (index >= 0 && index < kMaxSteps)
        mStepValues[index] = modmath::finiteOr(value, 0.0f);
}

void StepModulator::setStepValueAndRatio(int index, float value) noexcept
{
    if (index < 0 || index >= kMaxSteps)
        return;
    value = modmath::finiteOr(value, 0.0f);
    mStepValues[index] = value;
    // mAppliedAmount is half the amount and the factor 2 restores it, so the ratio agrees with
    // setPitchAmount: amount 1 and value 1 give 2.
    mStepRatios[index] = static_cast<float>(std::pow(2.0, static_cast<double>(value) * mAppliedAmount * 2.0));
}

void StepModulator::setStepCount(int count) noexcept
{
    count = count < 1 ? 1 : (count > kMaxSteps ? kMaxSteps : count);
    mStepCount = static_cast<int16_t>(count);
    for (int i = 0; i < count; ++i)
        mWrapMasks[i] = 0xFFFFFFFFu;
    uint32_t n = static_cast<uint32_t>(count);
    // ANDed with a position that has just reached step n, this mask clears the bits of n and keeps
    // the fraction within the step: 3 steps give 0x73FFFFFF, which turns 0x0C000000 into 0. A
    // count of 32 uses the array's extra last element.
    mWrapMasks[count] = (~(n * kStepUnits) | 0x83FFFFFFu) & 0x7FFFFFFFu;
}

void StepModulator::setPosition(const ModulatorPosition& position) noexcept
{
    double units = static_cast<double>(mStepCount) * 134217728.0 * position.position;
    mPosition = modmath::truncToU32(units);
}

void StepModulator::getPosition(ModulatorPosition& out) const noexcept
{
    // Before a step count is set the position reads 0, which avoids a division by zero.
    out.position = mStepCount > 0 ? mPosition / (static_cast<double>(mStepCount) * 134217728.0) : 0.0;
}

void StepModulator::copyParameters(const Modulator& otherBase) noexcept
{
    const auto& other = static_cast<const StepModulator&>(otherBase);
    copyCommonParameters(other);
    if (!mFrequencyInput)
        mPositionIncrement = other.mPositionIncrement;
    for (int i = 0; i < kMaxSteps; ++i) {
        mStepValues[i] = other.mStepValues[i];
        mStepRatios[i] = other.mStepRatios[i];
        mWrapMasks[i] = other.mWrapMasks[i];
    }
    mLoopMask = other.mLoopMask;
}

void StepModulator::copyState(const Modulator& otherBase) noexcept
{
    const auto& other = static_cast<const StepModulator&>(otherBase);
    mPosition = other.mPosition;
    mCurrentValue = other.mCurrentValue;
}

float StepModulator::currentValue() const noexcept
{
    return 1.0f - (mHalfAmountAbs - mAppliedAmount * mCurrentValue);
}
