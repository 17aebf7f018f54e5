#pragma once

#include "Engine/Effects/Effect.h"

// Kind 38, "FXLoFi": a sample-and-hold that lowers the sample rate, a
// truncation to fewer amplitude steps and added coloured noise, each of
// which can be off. Bit depth, rate and noise level can be modulated per
// voice.
class LofiEffect final : public InsertEffect {
public:
    static constexpr float kMaxBits = 15.0f;
    static constexpr float kMinModulatedBits = 1.1f;
    static constexpr float kMaxDownSample = 16000.0f;
    static constexpr float kMinModulatedDownSample = 50.0f;
    static constexpr float kMinNoiseLevel = 0.01f;
    static constexpr float kNoiseScale = 0.075f;

    LofiEffect() { mKind = kKindLofi; }
    GW_INSERT_EFFECT_COPYABLE(LofiEffect)

    void process(const AudioBlock& block) noexcept override;
    // Also reseeds the noise generator from the millisecond clock, so every
    // reset starts another noise sequence.
    void reset() noexcept override;
    void setParametersFrom(const InsertEffect& source) noexcept override;
    bool isModulated() const noexcept override
    {
        return mBitsModulation || mDownSampleModulation || mNoiseLevelModulation;
    }

    // Bit depth (1..15, else off), target rate in Hz (1 up to below 15500,
    // else off), noise level (limited to 0..1) and colour (limited to 0..1;
    // a negative colour keeps the noise filter as it is).
    void configure(float bits, float downSample, float noiseLevel, float noiseColor) noexcept;

    // The hold length for a target rate: the whole frames of sampleRate / rate
    // (1 for a negative quotient). The counter restarts (the next frame takes
    // a sample) only when the length changes, so a hold runs its full length
    // across parameter updates.
    void setHoldFromRate(float rate) noexcept;

    float mLevels = 0.0f;
    float mStep = 0.0f;
    float mBits = 0.0f;
    float mDownSample = 0.0f;
    float mNoiseLevel = 0.0f;
    float mCurrentDownSample = 0.0f;
    float mCurrentBits = 0.0f;
    int32_t mHoldLength = 0;
    int32_t mHoldCounter = 0;
    float mHeldLeft = 0.0f;
    float mHeldRight = 0.0f;
    float mNoiseLeft = 0.0f;
    float mNoiseRight = 0.0f;
    float mNoiseCoefficient = 0.0f;
    float mCurrentNoiseLevel = 0.0f;
    uint32_t mNoiseSeed = 0;
    float mNoiseValue = 0.0f;

private:
    friend struct ModulationInputs;
    const float* mBitsModulation = nullptr;
    const float* mDownSampleModulation = nullptr;
    const float* mNoiseLevelModulation = nullptr;
    void runStages(const AudioBlock& block, int32_t start, int32_t frames) noexcept;
    void holdStage(float* left, float* right, int32_t frames) noexcept;
    void noiseStage(float* samples, int32_t frames, float& state, float amplitude) noexcept;
};
