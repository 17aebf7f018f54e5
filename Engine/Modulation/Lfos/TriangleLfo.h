/*
 * Holds the state of a triangle oscillator and the loop body that advances it. A Runner loads that
 * state into its own fields, steps through the values and writes them back with save(), so the
 * object itself lags behind while a Runner is at work. The direction is stored nowhere but in the
 * slope's sign bit, so code that changes the slope's size has to carry that bit over or set it on
 * purpose.
 */
#pragma once

#include "Engine/Modulation/Lfos/Lfo.h"
#include "Engine/Modulation/ModulatorMath.h"

// Triangle LFO: the level moves by the slope each step; the slope's sign is the
// direction, turned when the half-period counter passes 2^31.
class TriangleLfo final : public LfoBase<TriangleLfo> {
public:
    TriangleLfo() noexcept;

    void setSampleRate(float rate) noexcept override;
    void reset() noexcept override;
    void setPosition(const ModulatorPosition& position) noexcept override;
    void getPosition(ModulatorPosition& out) const noexcept override;
    void copyParameters(const Modulator& other) noexcept override;
    void copyState(const Modulator& other) noexcept override;

    // Running state, for inspection.
    float level() const noexcept { return mLevel; }
    uint32_t phaseCounter() const noexcept { return mPhaseCounter; }
    uint32_t phaseIncrement() const noexcept { return mPhaseIncrement; }
    float slope() const noexcept { return mSlope; }
    float smoothedValue() const noexcept { return mSmoothedValue; }

private:
    float mLevel = -1.0f;
    float mSlope = 1.0f;
    uint32_t mPhaseCounter = 0; // below 2^31
    // Fraction of a cycle per step times 2^32; zero until a frequency is taken over.
    uint32_t mPhaseIncrement = 0;
    float mSmoothedValue = -1.0f;
    friend class LfoBase<TriangleLfo>;
    friend struct LfoRender<TriangleLfo>;
    using Value = float;
    static constexpr bool kGainSubtractsTerms = true;
    static constexpr bool kHasPulseWidthInput = false;
    float scale() const noexcept { return mAppliedAmount; }
    float scaleAbs() const noexcept { return mHalfAmountAbs; }
    // Tests the sign bit and not slope < 0, so that a slope of -0.0 still counts as falling.
    bool falling() const noexcept { return (modmath::floatBits(mSlope) & 0x80000000u) != 0; }
    void setSlopeMagnitude(float magnitude) noexcept;
    // setFrequency in two parts: what the frequency alone gives, and taking it over.
    struct FrequencySetting {
        uint32_t increment;
        // The frequency is the one that a period of whole steps gives, so it can differ slightly
        // from the hz asked for.
        float frequency, slope;
    };
    FrequencySetting frequencySetting(float hz) const noexcept;
    void takeFrequency(const FrequencySetting& setting) noexcept;
    void anchor() noexcept;
    struct Runner : FadeRunner {
        float level, slope, smoothed, smoothing;
        uint32_t counter, increment;
        explicit Runner(const TriangleLfo& lfo) noexcept
            : FadeRunner(lfo), level(lfo.mLevel), slope(lfo.mSlope), smoothed(lfo.mSmoothedValue),
              smoothing(lfo.mSmoothing), counter(lfo.mPhaseCounter), increment(lfo.mPhaseIncrement)
        {
        }
        float step() noexcept
        {
            // The level moves before the slope turns, so the step that passes 2^31 still goes
            // towards the peak.
            level = level + slope;
            uint32_t sum = counter + increment;
            // Counter 0x70000000 plus increment 0x20000000 is 0x90000000: bit 31 flips the slope's
            // sign and 0x10000000 stays in the counter, so the overshoot counts towards the next
            // half period.
            slope = modmath::bitsToFloat(modmath::floatBits(slope) ^ (sum & 0x80000000u));
            counter = sum & 0x7FFFFFFFu;
            smoothed = smoothed + (level - smoothed) * smoothing;
            return smoothed;
        }
        // The smoothing and the increment are not written back because step() leaves them
        // unchanged.
        void save(TriangleLfo& lfo) const noexcept
        {
            FadeRunner::save(lfo);
            lfo.mLevel = level;
            lfo.mSlope = slope;
            lfo.mPhaseCounter = counter;
            lfo.mSmoothedValue = smoothed;
        }
    };
};

extern template class LfoBase<TriangleLfo>;
extern template class RenderedModulator<TriangleLfo, Lfo>;
