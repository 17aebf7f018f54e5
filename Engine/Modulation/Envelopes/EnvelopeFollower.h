#pragma once

#include "Engine/Modulation/Envelopes/EnvelopeBase.h"
#include "Engine/Modulation/Modulator.h"

// Follows the level of the voice's own audio: a peak detector with a falling
// peak and a level that rises toward it, mapped through the amount.
class EnvelopeFollower final : public EnvelopeBase<RenderedModulator<EnvelopeFollower, ModulatableModulator>> {
public:
    EnvelopeFollower() noexcept;

    void setSampleRate(float rate) noexcept override;
    void reset() noexcept override;
    void copyParameters(const Modulator& other) noexcept override;
    void copyState(const Modulator& other) noexcept override;
    void setInputBuffer(const float* audio) noexcept override { mInput = audio; }
    float currentValue() const noexcept override;

    // "typeA": the level covers all but adaptionSpeed of its way up in attack
    // ms; the peak falls to adaptionSpeed of itself in decay ms.
    void setTypeA(float attackMs, float decayMs, float adaptionSpeed, float gain) noexcept;
    // "typeB": attack and decay as fractions 0..1 of a fast fixed range.
    void setTypeB(float attack, float decay, float gain) noexcept;
    // One detector frame on the sample at the input pointer (which stays) and
    // its pitch ratio; for the sample reader of a pitch route.
    float pitchRatioAt(int index) noexcept;

    // Running state, for inspection.
    float attackCoefficient() const noexcept { return mAttackCoefficient; }
    float decayCoefficient() const noexcept { return mDecayCoefficient; }
    const float* input() const noexcept { return mInput; }
    float level() const noexcept { return mLevel; }
    float peak() const noexcept { return mPeak; }

private:
    float mGain = 1.0f;
    float mPeak = 0.0f;
    float mLevel = 0.0f;
    float mAttackCoefficient = 0.0f;
    float mDecayCoefficient = 0.0f;
    float mAdaptionSpeed = 0.5f;
    const float* mInput = nullptr;
    float detect(float x) noexcept;
    float coefficientFor(float adaption, float milliseconds) const noexcept;
    void applyAmountInput(float m) noexcept;
    friend class RenderedModulator<EnvelopeFollower, ModulatableModulator>;
    template <RenderOp Kind>
    void render(float* out0, float* out1, int frames, int step, bool set) noexcept;
};

extern template class RenderedModulator<EnvelopeFollower, ModulatableModulator>;
