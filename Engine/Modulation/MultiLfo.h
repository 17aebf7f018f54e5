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
    // setFrequency in two parts: what the frequency alone gives, and taking it over.
    struct FrequencySetting {
        uint32_t increment;
        float frequency, slope;
        double sineCoefficient;
    };
    FrequencySetting frequencySetting(float hz) const noexcept;
    void takeFrequency(const FrequencySetting& setting) noexcept;
    void startState() noexcept;

    struct Runner : FadeRunner {
        double sine, cosine, coefficient;
        uint32_t rectPhase, threshold, randState, triCounter, increment;
        float rectValue, triValue, triSlope, smoothedFloat;
        float hold[2];
        float lSine, lRect, lTri, lSaw, lRand, smoothing;
        explicit Runner(const MultiLfo& lfo) noexcept
            : FadeRunner(lfo), sine(lfo.sineValue), cosine(lfo.cosineValue), coefficient(lfo.sineCoefficient),
              rectPhase(lfo.rectanglePhase), threshold(lfo.pulseWidthThreshold), randState(lfo.randomState),
              triCounter(lfo.triangleCounter), increment(lfo.phaseIncrement), rectValue(lfo.rectangleValue),
              triValue(lfo.triangleValue), triSlope(lfo.triangleSlope), smoothedFloat(lfo.smoothedValue),
              hold{lfo.randomHold[0], lfo.randomHold[1]}, lSine(lfo.levelSine), lRect(lfo.levelRectangle),
              lTri(lfo.levelTriangle), lSaw(lfo.levelSawtooth), lRand(lfo.levelRandom), smoothing(lfo.mSmoothing)
        {
        }
        double step() noexcept
        {
            float r = modmath::bitsToFloat(0x3F800000u | (rectPhase & 0x80000000u));
            rectValue = r;
            uint32_t q = rectPhase + (increment >> 1);
            q ^= (q - threshold) & 0x80000000u;
            rectPhase = q;

            bool secondSlot = ((triCounter >> 30) & 1u) != 0;
            randState = modmath::lcgNext(randState);
            float drawn = modmath::lcgValue(randState);
            float z = secondSlot ? hold[1] : hold[0];
            hold[0] = secondSlot ? drawn : hold[0];
            hold[1] = secondSlot ? hold[1] : drawn;

            uint32_t slopeSign = modmath::floatBits(triSlope) & 0x80000000u;
            double saw = static_cast<double>(modmath::bitsToFloat(modmath::floatBits(triValue) ^ slopeSign));
            double tri = static_cast<double>(triValue) + triSlope;
            triValue = static_cast<float>(tri);
            uint32_t u = triCounter + increment;
            uint32_t turn = u & 0x80000000u;
            triSlope = modmath::bitsToFloat(modmath::floatBits(triSlope) ^ turn);
            triCounter = turn ? increment : u;

            double s = sine - coefficient * cosine;
            cosine = cosine + coefficient * s;
            sine = s;

            double mix = (((r * static_cast<double>(lRect) + saw * lSaw) + static_cast<double>(z) * lRand) + tri * lTri)
                         + s * lSine;
            double smoothed = smoothedFloat + (mix - smoothedFloat) * static_cast<double>(smoothing);
            smoothedFloat = static_cast<float>(smoothed);
            return smoothed;
        }
        void save(MultiLfo& lfo) const noexcept
        {
            FadeRunner::save(lfo);
            lfo.sineValue = sine;
            lfo.cosineValue = cosine;
            lfo.rectanglePhase = rectPhase;
            lfo.rectangleValue = rectValue;
            lfo.randomHold[0] = hold[0];
            lfo.randomHold[1] = hold[1];
            lfo.randomState = randState;
            lfo.triangleValue = triValue;
            lfo.triangleSlope = triSlope;
            lfo.triangleCounter = triCounter;
            lfo.smoothedValue = smoothedFloat;
        }
    };
};
