#pragma once

#include "Engine/Modulation/Modulator.h"

// Step sequence of up to 32 values at a rate in steps per second. It keeps its
// steps, ratios, rate and position; its render operations write no modulation.
class StepModulator final : public UnrenderedModulator<StepModulator, PeriodicModulator> {
public:
    static constexpr int kMaxSteps = 32;
    // Position units per step.
    static constexpr uint32_t kStepUnits = 1u << 26;

    StepModulator() noexcept;

    void setSampleRate(float rate) noexcept override;
    void reset() noexcept override { mPosition = 0; }
    void setControlStep(int frames) noexcept override;
    void setPosition(const ModulatorPosition& position) noexcept override;
    void getPosition(ModulatorPosition& out) const noexcept override;
    void copyParameters(const Modulator& other) noexcept override;
    void copyState(const Modulator& other) noexcept override;
    float currentValue() const noexcept override;
    void setFrequency(float stepsPerSecond) noexcept override;

    void setPitchAmount(float amount) noexcept;
    void setSingleTrigger(bool singleTrigger) noexcept;
    // Indices outside 0..31 are ignored; counts are held to 1..32.
    void setStepValue(int index, float value) noexcept;
    void setStepCount(int count) noexcept;
    void setStepValueAndRatio(int index, float value) noexcept;
    // What a render call does: nothing.
    void passFrames(int) noexcept {}

    // Running state, for inspection.
    uint32_t position() const noexcept { return mPosition; }
    int32_t positionIncrement() const noexcept { return mPositionIncrement; }
    int16_t stepCount() const noexcept { return mStepCount; }
    const float* stepRatios() const noexcept { return mStepRatios; }
    const uint32_t* wrapMasks() const noexcept { return mWrapMasks; }

private:
    float mControlStep = 1.0f;
    float mStepValues[kMaxSteps] = {};
    float mStepRatios[kMaxSteps] = {};
    uint32_t mWrapMasks[kMaxSteps + 1] = {};
    int16_t mStepCount = 0;
    float mCurrentValue = 0.0f;
    uint32_t mPosition = 0;
    uint32_t mLoopMask = 0;
    int32_t mPositionIncrement = 0;
};
