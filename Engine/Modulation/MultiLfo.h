#pragma once

#include "Engine/Modulation/Lfo.h"
#include "Engine/Modulation/ModulatorMath.h"

template <class Wave>
struct LfoRender;

// Multi-waveform LFO: a sine, a rectangle, a triangle, a sawtooth and a random
// source on one time base, mixed by five levels and smoothed. The mix is
// scaled so that levels summing to more than 1 do not exceed the amount.
class MultiLfo final : public Lfo {
public:
    MultiLfo() noexcept;
    Modulator* cloneInto(void* memory) const override;

    void setSampleRate(float rate) noexcept override;
    void setAmount(float amount, bool recompute) noexcept override;
    void reset() noexcept override;
    void setPosition(const ModulatorPosition& position) noexcept override;
    void getPosition(ModulatorPosition& out) const noexcept override;
    void copyParameters(const Modulator& other) noexcept override;
    void copyState(const Modulator& other) noexcept override;
    void renderAmpMono(float* buffer, int frames) noexcept override;
    void renderAmpStereo(float* const* channels, int frames) noexcept override;
    void renderUnipolar(float* out, int frames, int step, bool set) noexcept override;
    void renderBipolar(float* out, int frames, int step, bool set) noexcept override;
    void renderPitchRatio(float* out, int frames, bool set) noexcept override;
    float currentValue() const noexcept override;
    void setFrequency(float hz) noexcept override;
    void setPulseWidth(float width) noexcept override;
    virtual void setLevels(float sine, float rectangle, float triangle, float sawtooth, float random) noexcept;
    void updateScaledAmount() noexcept;
    void seed(uint32_t tick) noexcept;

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
    float smoothedValue = 0.0f;

private:
    template <class Wave>
    friend struct LfoRender;
    using Value = double;
    static constexpr bool kGainSubtractsTerms = true;
    static constexpr bool kHasPulseWidthInput = true;
    float scale() const noexcept { return mixScale; }
    float scaleAbs() const noexcept { return mixOffset; }
    bool triangleFalling() const noexcept { return (modmath::floatBits(triangleSlope) & 0x80000000u) != 0; }
    void anchorTriangle() noexcept;
    void startState() noexcept;

    double stepWave() noexcept
    {
        float r = modmath::bitsToFloat(0x3F800000u | (rectanglePhase & 0x80000000u));
        rectangleValue = r;
        uint32_t q = rectanglePhase + (phaseIncrement >> 1);
        q ^= (q - pulseWidthThreshold) & 0x80000000u;
        rectanglePhase = q;

        uint32_t slot = (triangleCounter >> 30) & 1u;
        randomState = modmath::lcgNext(randomState);
        randomHold[1 - slot] = modmath::lcgValue(randomState);

        uint32_t slopeSign = modmath::floatBits(triangleSlope) & 0x80000000u;
        double saw = static_cast<double>(modmath::bitsToFloat(modmath::floatBits(triangleValue) ^ slopeSign));
        double tri = static_cast<double>(triangleValue) + triangleSlope;
        triangleValue = static_cast<float>(tri);
        uint32_t u = triangleCounter + phaseIncrement;
        uint32_t turn = u & 0x80000000u;
        triangleSlope = modmath::bitsToFloat(modmath::floatBits(triangleSlope) ^ turn);
        triangleCounter = turn ? phaseIncrement : u;

        double z = randomHold[slot];
        double s = sineValue - sineCoefficient * cosineValue;
        cosineValue = cosineValue + sineCoefficient * s;
        sineValue = s;

        double mix = (((r * static_cast<double>(levelRectangle) + saw * levelSawtooth) + z * levelRandom) + tri * levelTriangle)
                     + s * levelSine;
        double smoothed = smoothedValue + (mix - smoothedValue) * static_cast<double>(mSmoothing);
        smoothedValue = static_cast<float>(smoothed);
        return smoothed;
    }
};
