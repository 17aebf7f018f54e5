#pragma once

#include "Engine/Modulation/Modulator.h"
#include "gp/RelaxedAtomic.h"

// A continuous MIDI source (pitch bend, aftertouch, controller): glides to each
// new source value across a render call, smooths the path over the modulator's
// delay and maps the result through the amount.
class ControllerModulator final : public RenderedModulator<ControllerModulator, Modulator> {
public:
    static constexpr int kTableSize = 128;
    // The smoothing path is computed in chunks of this many steps.
    static constexpr int kRampChunk = 16;

    ControllerModulator() noexcept;

    void setSmoothing(float) noexcept override {}
    void setSampleRate(float rate) noexcept override;
    void setAmount(float amount, bool recompute) noexcept override;
    // A voice starts at rest on the present target.
    void reset() noexcept override;
    void copyParameters(const Modulator& other) noexcept override;
    float currentValue() const noexcept override;

    void setBipolar(bool bipolar) noexcept { mBipolar = bipolar ? 1 : 0; }
    // Time in ms in which the smoothed value covers 99 % of a jump (0: none).
    void setDelay(float milliseconds) noexcept;
    // Copies the 128-entry table (allocating it when absent; false when memory
    // is short) or removes it. Not for the audio thread.
    bool setTable(const float* values) noexcept;
    void clearTable() noexcept { mTable.release(); }
    bool hasTable() const noexcept { return mTable.isAllocated(); }
    // MIDI dispatch: a new source value (its table position 0..127 when a
    // table maps it, and weight of the step from there to the next entry).
    void setSourceValue(float value, int position, float weight = 0.0f) noexcept;
    // A new group object takes the last source value that reached the one it
    // replaces, so that notes after a rebuild start where the controller
    // stands. Safe while the audio thread updates previous.
    void takeSourceFrom(const ControllerModulator& previous) noexcept;

    // A pitch route's movement over the next frames frames held as steps of
    // stepFrames frames (a multiple of kRampChunk): each step's exponent
    // (octaves, the amount applied) is the mean of the smoothed path over
    // it. The state moves as the pitch render's would over the same frames.
    // Answers the steps written to exponents.
    int pitchSteps(float* exponents, int frames, int stepFrames) noexcept;

    // Whether the smoothed value has reached the source value.
    bool isSteady() const noexcept { return mSteady != 0; }

    // Running state, for inspection.
    float amplitudeOffset() const noexcept { return mAmplitudeOffset; }
    float halfAmount() const noexcept { return mHalfAmount; }
    float input() const noexcept { return mInput; }
    float smoothingCoefficient() const noexcept { return mSmoothingCoefficient; }
    float target() const noexcept { return mTarget; }
    float unipolarOffset() const noexcept { return mUnipolarOffset; }

private:
    uint8_t mSteady = 0;
    int32_t mBipolar = 0;
    float mUnipolarOffset = 0.0f;
    float mAmplitudeOffset = 0.0f;
    float mHalfAmountAbs = 0.0f;
    float mHalfAmount = 0.0f;
    float mInput = 0.0f;
    float mSmoothingCoefficient = 1.0f;
    float mSmoothedValue = 0.0f;
    int32_t mCoefficientStep = 1;
    float mDelay = 0.0f;
    float mTarget = 0.0f;
    ModulatorBuffer mTable;
    uint8_t mReceived = 0;
    float mRampCoefficient = -1.0f;
    float mRampPower[kRampChunk] = {};
    float mRampSum[kRampChunk] = {};
    void prepareRamp() noexcept;
    // pitchSteps worked out along the ramp.
    int walkPitchSteps(float* exponents, int frames, int stepFrames) noexcept;
    void noteSteady() noexcept;
    void nextRampChunk(float* values, float& x, float& w, float delta, int count) const noexcept;
    template <class Visit>
    void moveRamp(int frames, Visit&& visit) noexcept;
    // The last source value, position and weight, for takeSourceFrom on another thread.
    RelaxedAtomic<float> mLastSource{0.0f};
    RelaxedAtomic<int32_t> mLastPosition{-1};
    RelaxedAtomic<float> mLastWeight{0.0f};
    float coefficientForStep(int step) const noexcept;
    float mapped(int kind) const noexcept;
    friend class RenderedModulator<ControllerModulator, Modulator>;
    template <RenderOp Kind>
    void render(float* out0, float* out1, int frames, int step, bool set) noexcept;
    // The pitch output follows a geometric path rather than the smoothed steps.
    void renderPitch(float* out, int frames, bool set) noexcept;
};

extern template class RenderedModulator<ControllerModulator, Modulator>;

// A source value through a 128-entry table: the entry at position (held to
// 0..127), moved by weight (held to 1) of the step to the next entry. The
// last entry has no next one and stands alone.
inline float tableValue(const float* table, int position, float weight = 0.0f) noexcept
{
    const int i = position < 0 ? 0 : (position > ControllerModulator::kTableSize - 1
                                           ? ControllerModulator::kTableSize - 1
                                           : position);
    float value = table[i];
    if (weight > 0.0f && i < ControllerModulator::kTableSize - 1)
        value += (weight < 1.0f ? weight : 1.0f) * (table[i + 1] - table[i]);
    return value;
}

// How far a pitch bend stands from its table entry (its high seven bits)
// towards the next: its low seven bits over 16384.
inline float pitchBendWeight(int lowBits) noexcept
{
    return static_cast<float>(lowBits & 0x7F) / 16384.0f;
}

// A controller modulator whose output stays where it is for the whole
// sub-block, so that one value serves instead of a buffer; null for any
// other modulator.
inline const ControllerModulator* steadyController(const Modulator& modulator) noexcept
{
    if (modulator.kind() != ModulatorKind::ControllerModulator)
        return nullptr;
    const auto& controller = static_cast<const ControllerModulator&>(modulator);
    return controller.isSteady() ? &controller : nullptr;
}

// A MIDI source value for a modulator that may be a controller modulator
// (its table position 0..127 and weight); any other modulator (or none) is
// left alone.
inline void setControllerSource(Modulator* modulator, float value, int position, float weight = 0.0f) noexcept
{
    if (modulator && modulator->kind() == ModulatorKind::ControllerModulator)
        static_cast<ControllerModulator*>(modulator)->setSourceValue(value, position, weight);
}
