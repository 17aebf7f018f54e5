#pragma once

#include "Engine/Modulation/Envelopes/EnvelopeBase.h"
#include "Engine/Modulation/Modulator.h"

// The settings keep a DBD envelope's amount and break in octaves, three per
// unit.
constexpr float kDbdOctavesPerUnit = 3.0f;

// Decay, break, decay: a pitch envelope that glides from 2^amount to
// 2^(amount * break level) over decay1, then to 1.0 over decay2, per frame.
// It acts on pitch only; its other outputs contribute nothing.
class DbdEnvelope final : public StagedEnvelope {
public:
    DbdEnvelope() noexcept;
    Modulator* cloneInto(void* memory) const override;

    void setSmoothing(float) noexcept override {}
    void writeSnapshot(Instrument& display, int index) const noexcept override;
    void setSampleRate(float rate) noexcept override;
    // The amount is in octaves; with recompute the two stage ratios follow at once.
    void setAmount(float amount, bool recompute) noexcept override;
    void reset() noexcept override;
    bool isFinished() const noexcept override { return mStage == 2; }
    void setPosition(const ModulatorPosition& position) noexcept override;
    void copyState(const Modulator& other) noexcept override;
    void renderAmplitude(const AudioBlock& audio) noexcept override;
    void renderUnipolar(const ControlBlock& out) noexcept override;
    void renderBipolar(const ControlBlock& out) noexcept override;
    void renderPitchRatio(const ControlBlock& out) noexcept override;
    float currentValue() const noexcept override { return 0.0f; }
    ModulatorPolarity polarity() const noexcept override { return ModulatorPolarity::Unipolar; }

    void setBreakLevel(float level, bool recompute) noexcept;
    void setDecay1Time(float milliseconds) noexcept;
    void setDecay2Time(float milliseconds) noexcept;

private:
    double mRatio[3] = {1.0, 1.0, 1.0};
    double mRatioMultiplier[3] = {1.0, 1.0, 1.0};
    int32_t mStageIncrement[3] = {};
    float mBreakLevel = 0.0f;
    float mValue = 1.0f;
    float mStartRatio = 1.0f;
    float mBreakRatio = 1.0f;
    int32_t mDecay1Frames = 1;
    int32_t mDecay2Frames = 1;
    float mDecay1Time = 0.0f;
    float mBreakDisplay = 0.0f;
    float mDecay2Time = 0.0f;
    // 2^(amount) and 2^(amount * break), held to a sane number of octaves.
    double startExponent() const noexcept;
    double breakExponent() const noexcept;
    void updateMultipliers() noexcept;
    void setDecayTime(int stage, float milliseconds) noexcept;
};
