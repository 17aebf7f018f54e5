#pragma once

#include "Engine/Modulation/Lfos/Lfo.h"
#include "Engine/Modulation/ModulatorMath.h"
#include "Engine/Modulation/Lfos/MultiLfoKernel.h"

// Multi-waveform LFO: a sine, a rectangle, a triangle, a sawtooth and a random
// source on one time base, mixed by five levels and smoothed. The mix is
// scaled so that levels summing to more than 1 do not exceed the amount.
class MultiLfo final : public LfoBase<MultiLfo> {
public:
    MultiLfo() noexcept;

    void setSampleRate(float rate) noexcept override;
    void setAmount(float amount, bool recompute) noexcept override;
    void reset() noexcept override;
    void setPosition(const ModulatorPosition& position) noexcept override;
    void getPosition(ModulatorPosition& out) const noexcept override;
    void copyParameters(const Modulator& other) noexcept override;
    void copyState(const Modulator& other) noexcept override;
    void setPulseWidth(float width) noexcept override;
    virtual void setLevels(float sine, float rectangle, float triangle, float sawtooth, float random) noexcept;
    void updateScaledAmount() noexcept;
    void seed(uint32_t tick) noexcept;
    float smoothedValue() const noexcept { return mSmoothedValue; }

    // Running state, for inspection.
    float levelSine() const noexcept { return mLevelSine; }
    float levelRectangle() const noexcept { return mLevelRectangle; }
    float levelTriangle() const noexcept { return mLevelTriangle; }
    float levelSawtooth() const noexcept { return mLevelSawtooth; }
    float levelRandom() const noexcept { return mLevelRandom; }
    float mixScale() const noexcept { return mMixScale; }
    float mixOffset() const noexcept { return mMixOffset; }
    double sineValue() const noexcept { return mSineValue; }
    double cosineValue() const noexcept { return mCosineValue; }
    double sineCoefficient() const noexcept { return mSineCoefficient; }
    uint32_t pulseWidthThreshold() const noexcept { return mPulseWidthThreshold; }
    uint32_t rectanglePhase() const noexcept { return mRectanglePhase; }
    float rectangleValue() const noexcept { return mRectangleValue; }
    const float* randomHold() const noexcept { return mRandomHold; }
    uint32_t randomState() const noexcept { return mRandomState; }
    float triangleValue() const noexcept { return mTriangleValue; }
    float triangleSlope() const noexcept { return mTriangleSlope; }
    uint32_t triangleCounter() const noexcept { return mTriangleCounter; }
    uint32_t phaseIncrement() const noexcept { return mPhaseIncrement; }

private:
    float mLevelSine = 0.0f;
    float mLevelRectangle = 0.0f;
    float mLevelTriangle = 0.0f;
    float mLevelSawtooth = 0.0f;
    float mLevelRandom = 0.0f;
    float mMixScale = 0.0f;
    float mMixOffset = 0.0f;
    double mSineValue = 0.0;
    double mCosineValue = 1.0;
    double mSineCoefficient = 0.0;
    uint32_t mPulseWidthThreshold = 1u << 30;
    uint32_t mRectanglePhase = 0;
    float mRectangleValue = -1.0f;
    float mRandomHold[2] = {0.0f, 0.0f};
    uint32_t mRandomState = 0;
    float mTriangleValue = -1.0f;
    float mTriangleSlope = 1.0f;
    uint32_t mTriangleCounter = 0;
    uint32_t mPhaseIncrement = 0;
    float mSmoothedValue = 0.0f;

    friend class LfoBase<MultiLfo>;
    friend struct LfoRender<MultiLfo>;
    using Value = double;
    static constexpr bool kGainSubtractsTerms = true;
    static constexpr bool kHasPulseWidthInput = true;
    float scale() const noexcept { return mMixScale; }
    float scaleAbs() const noexcept { return mMixOffset; }
    bool triangleFalling() const noexcept { return (modmath::floatBits(mTriangleSlope) & 0x80000000u) != 0; }
    void anchorTriangle() noexcept;
    // setFrequency in two parts: what the frequency alone gives, and taking it over.
    struct FrequencySetting {
        uint32_t increment;
        float frequency, slope;
        double sineCoefficient;
    };
    FrequencySetting frequencySetting(float hz) const noexcept;
    void takeFrequency(const FrequencySetting& setting) noexcept;
    void startState() noexcept;

    // The update forms of the render loop: takeFrequency for the fields that
    // the frequency alone gives, the rest (the triangle placed for the new
    // slope, the rotation) as a change that the running state takes over at
    // the update's frame; and the pulse threshold for the same change.
    void takeFrequencyAt(const FrequencySetting& setting, MultiLfoKernel::Change& change) noexcept;
    void takePulseWidthAt(MultiLfoKernel::Change& change) const noexcept;

    // The running state: the frame kernel, loaded per render call.
    struct Runner : MultiLfoKernel {
        explicit Runner(const MultiLfo& lfo) noexcept;
        void save(MultiLfo& lfo) const noexcept;
    };
};

extern template class LfoBase<MultiLfo>;
extern template class RenderedModulator<MultiLfo, Lfo>;
