#pragma once

#include "Engine/Modulation/Lfo.h"
#include "Engine/Modulation/ModulatorMath.h"
#include "Engine/Modulation/MultiLfoKernel.h"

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

    float levelSine = 0.0f;
    float levelRectangle = 0.0f;
    float levelTriangle = 0.0f;
    float levelSawtooth = 0.0f;
    float levelRandom = 0.0f;
    float mixScale = 0.0f;
    float mixOffset = 0.0f;
    double sineValue = 0.0;
    double cosineValue = 1.0;
    double sineCoefficient = 0.0;
    uint32_t pulseWidthThreshold = 1u << 30;
    uint32_t rectanglePhase = 0;
    float rectangleValue = -1.0f;
    float randomHold[2] = {0.0f, 0.0f};
    uint32_t randomState = 0;
    float triangleValue = -1.0f;
    float triangleSlope = 1.0f;
    uint32_t triangleCounter = 0;
    uint32_t phaseIncrement = 0;
    float mSmoothedValue = 0.0f;

private:
    friend class LfoBase<MultiLfo>;
    friend struct LfoRender<MultiLfo>;
    using Value = double;
    static constexpr bool kGainSubtractsTerms = true;
    static constexpr bool kHasPulseWidthInput = true;
    float scale() const noexcept { return mixScale; }
    float scaleAbs() const noexcept { return mixOffset; }
    bool triangleFalling() const noexcept { return (modmath::floatBits(triangleSlope) & 0x80000000u) != 0; }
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
