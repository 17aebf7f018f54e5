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

    // The step keeps three things of the plain recursion apart to shorten the
    // chains from one frame to the next (see MultiLfo.cpp).
    struct Runner : FadeRunner {
        // Sine pairs of the last frame (s, c) and of the next one (s1, c1),
        // and the two-step map s += a s + b c, c += g s + d c.
        double s, c, s1, c1;
        double k, a, b, g, d;
        double smoothed;
        uint32_t rectPhase, rectLow, threshold, randState, triCounter, increment, halfIncrement;
        float triValue, triSlope;
        float hold[2];
        double lSine, lRect, lTri, lSaw, lRand, smoothing;
        explicit Runner(const MultiLfo& lfo) noexcept
            : FadeRunner(lfo), s(lfo.sineValue), c(lfo.cosineValue), smoothed(lfo.smoothedValue),
              rectPhase(lfo.rectanglePhase), rectLow(modmath::floatBits(lfo.rectangleValue) & 0x80000000u),
              threshold(lfo.pulseWidthThreshold), randState(lfo.randomState),
              triCounter(lfo.triangleCounter), increment(lfo.phaseIncrement), halfIncrement(lfo.phaseIncrement >> 1),
              triValue(lfo.triangleValue), triSlope(lfo.triangleSlope), hold{lfo.randomHold[0], lfo.randomHold[1]},
              lSine(lfo.levelSine), lRect(lfo.levelRectangle), lTri(lfo.levelTriangle), lSaw(lfo.levelSawtooth),
              lRand(lfo.levelRandom), smoothing(lfo.mSmoothing)
        {
            rotate(lfo.sineCoefficient);
        }
        // The next frame's pair by the plain rotation with coefficient k, and
        // the two-step map for the frames after it.
        void rotate(double coefficient) noexcept
        {
            k = coefficient;
            s1 = s - k * c;
            c1 = c + k * s1;
            double k2 = k * k;
            a = -k2;
            b = k * (k2 - 2.0);
            g = -b;
            d = k2 * (k2 - 3.0);
        }
        // Takes over what the control updates changed; the smoothed mix and
        // the sine go on in full precision.
        void refresh(const MultiLfo& lfo) noexcept
        {
            increment = lfo.phaseIncrement;
            halfIncrement = increment >> 1;
            threshold = lfo.pulseWidthThreshold;
            triValue = lfo.triangleValue;
            triSlope = lfo.triangleSlope;
            if (lfo.sineCoefficient != k)
                rotate(lfo.sineCoefficient);
        }
        double step() noexcept
        {
            // The rectangle term and the rectangle's advance.
            rectLow = rectPhase & 0x80000000u;
            uint32_t q = rectPhase + halfIncrement;
            rectPhase = q ^ ((q - threshold) & 0x80000000u);
            double rect = rectLow ? -lRect : lRect;

            // The random term reads the slot that bit 30 of the triangle
            // counter chooses; the new draw goes into the other one.
            uint32_t second = (triCounter >> 30) & 1u;
            randState = modmath::lcgNext(randState);
            float drawn = modmath::lcgValue(randState);
            float z = hold[second];
            hold[second ^ 1u] = drawn;

            // Sawtooth and triangle terms from the values before the step.
            double value = triValue, slope = triSlope;
            double saw = value * (triSlope < 0.0f ? -lSaw : lSaw);
            double tri = value + slope;
            triValue = triValue + triSlope;
            uint32_t u = triCounter + increment;
            uint32_t turn = u & 0x80000000u;
            triSlope = modmath::bitsToFloat(modmath::floatBits(triSlope) ^ turn);
            triCounter = turn ? increment : u;

            // The sine: this frame's pair was made ahead; the one two frames on
            // comes from it by the two-step map.
            double sNext = s1, cNext = c1;
            s1 = s + (a * s + b * c);
            c1 = c + (g * s + d * c);
            s = sNext;
            c = cNext;

            double mix = (((rect + saw) + static_cast<double>(z) * lRand) + tri * lTri) + s * lSine;
            smoothed = smoothed + (mix - smoothed) * smoothing;
            return smoothed;
        }
        void save(MultiLfo& lfo) const noexcept
        {
            FadeRunner::save(lfo);
            lfo.sineValue = s;
            lfo.cosineValue = c;
            lfo.rectanglePhase = rectPhase;
            lfo.rectangleValue = modmath::bitsToFloat(0x3F800000u | rectLow);
            lfo.randomHold[0] = hold[0];
            lfo.randomHold[1] = hold[1];
            lfo.randomState = randState;
            lfo.triangleValue = triValue;
            lfo.triangleSlope = triSlope;
            lfo.triangleCounter = triCounter;
            lfo.smoothedValue = static_cast<float>(smoothed);
        }
    };
};
