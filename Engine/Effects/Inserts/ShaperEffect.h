#pragma once

#include "Engine/Effects/Effect.h"

// The layout the shaper and the stereo effect share: the value the signal
// path uses, the set value (base of the modulation) and its modulation
// buffer. Modulated, the value follows set + 0.5 * entry at every control
// step, limited to the effect's range.
class ModulatedValueEffect : public InsertEffect {
public:
    void setParametersFrom(const InsertEffect& source) noexcept override;
    bool isModulated() const noexcept override { return mModulation != nullptr; }

    float mCurrentValue = 0.0f;
    float mValue = 0.0f;

protected:
    friend struct ModulationInputs;
    const float* mModulation = nullptr;

    template <class Stage>
    void processSteps(const AudioBlock& block, float low, float high, Stage&& stage) noexcept
    {
        if (mExecutionOrder == 0 || block.frames <= 0) {
            return;
        }
        if (!isModulated()) {
            stage(0, block.frames);
        } else {
            runControlSteps(block.frames, [&](int32_t start, int32_t frames, int32_t entry) {
                if (entry >= 0) {
                    const float v = mValue + 0.5f * mModulation[entry];
                    mCurrentValue = v > low ? (v < high ? v : high) : low;
                }
                stage(start, frames);
            });
        }
        applyOutputStage(block);
    }
};

// Kind 41, "FXShaper": a static wave shaper whose shape (-0.5..0.5) runs
// from a cubic expander through the identity (0) to a hard-driven soft
// saturator.
class ShaperEffect final : public ModulatedValueEffect {
public:
    ShaperEffect() { mKind = kKindShaper; }
    GW_INSERT_EFFECT_COPYABLE(ShaperEffect)

    void process(const AudioBlock& block) noexcept override;
    void reset() noexcept override { mCurrentValue = 0.0f; }
    // Shape -0.5..0.5 as set and in use (a value outside is limited to it,
    // one that is not a number is 0).
    void configure(float shape) noexcept;

    // The curve of shape u for a run of samples.
    static void shape(float* samples, int32_t count, float u) noexcept;
};

// Kind 42, "FXStereo": narrows a stereo pair towards mono (spread below
// 0.5) or widens it by adding the side signal (above 0.5); 0.5 is neutral.
class StereoEffect final : public ModulatedValueEffect {
public:
    StereoEffect() { mKind = kKindStereo; }
    GW_INSERT_EFFECT_COPYABLE(StereoEffect)

    void process(const AudioBlock& block) noexcept override;
    void reset() noexcept override { mCurrentValue = 0.5f; }
    // The setting's spread (-1..1, 0 neutral) maps to 0.5 + 0.5 * spread,
    // limited to 0..1 (a spread that is not a number is neutral).
    void configure(float spread) noexcept;

    static void spread(float* left, float* right, int32_t count, float cs) noexcept;
};

// Kind 43, "FXInverter": inverts the polarity of both channels and/or
// swaps them.
class InverterEffect final : public InsertEffect {
public:
    // The two switches, combined with |.
    enum Switches : uint8_t {
        kNoSwitch = 0,
        kInvertPolarity = 1u << 0,
        kSwapChannels = 1u << 1,
    };

    InverterEffect() { mKind = kKindInverter; }
    GW_INSERT_EFFECT_COPYABLE(InverterEffect)

    void process(const AudioBlock& block) noexcept override;
    // Clears both switches: after setSampleRate the settings must be applied
    // again.
    void reset() noexcept override { mSwitches = kNoSwitch; }
    void configure(Switches switches) noexcept { mSwitches = switches; }
    void setParametersFrom(const InsertEffect& source) noexcept override;

    Switches mSwitches = kNoSwitch;
};

constexpr InverterEffect::Switches operator|(InverterEffect::Switches a, InverterEffect::Switches b) noexcept
{
    return static_cast<InverterEffect::Switches>(static_cast<uint8_t>(a) | static_cast<uint8_t>(b));
}
