#pragma once

#include "Engine/Model/EffectSettings.h"
#include "Engine/Effects/Effect.h"
#include "Engine/Modulation/Lfos/SineLfo.h"

// The instrument's phaser send: per channel four first-order all-passes
// with a common coefficient that a sine LFO sweeps, and feedback from the
// last stage to the input. It returns the all-pass chain only; the notches
// form where it meets the dry signal in the outputs.
class PhaserEffect final : public SendEffectBase {
public:
    static constexpr int kStages = 4;
    static constexpr float kMaxRateHz = 8.0f;

    void process(const SendBlock& io) noexcept override;
    void reset() noexcept override {}
    // Stores the rate, restarts both LFOs at phase 0 and clears the stages.
    void setSampleRate(float rate) noexcept override;
    // Stores the rate for the effect and its LFOs (the sweep rate follows at
    // the next settings); the stages keep running.
    void setSampleRateValue(float rate) noexcept override;

    // Rate (tempo-synced through its note value), depth, phase and feedback
    // (limited to 0..1). LFO 0 is not moved; LFO 1 follows it at the phase
    // offset.
    void applySettings(const PhaserSettings& settings, float tempo) noexcept;

    float mInputStates[2 * kStages] = {};
    float mOutputStates[2 * kStages] = {};
    float mFeedbackGain = 0.0f;
    float mDepth = 0.0f;
    float mPhaseOffset = 0.0f;
    SineLfo mLfos[2];
};
