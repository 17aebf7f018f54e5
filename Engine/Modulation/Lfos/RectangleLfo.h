/*
 * Declares the rectangle modulator and the per-frame arithmetic that runs it. A Runner copies the
 * object's state, step advances the copy by one frame without branching, and save hands the result
 * back. The object itself is unchanged until save, so setters called in between do not reach a
 * running Runner, and save overwrites a position set meanwhile.
 */
#pragma once

#include "Engine/Modulation/Lfos/Lfo.h"
#include "Engine/Modulation/ModulatorMath.h"

// Rectangle LFO: -1 for the pulse-width fraction at the start of each period,
// +1 for the rest. Bit 31 of the phase word marks the low part.
class RectangleLfo final : public LfoBase<RectangleLfo> {
public:
    RectangleLfo() noexcept;

    void setSampleRate(float rate) noexcept override;
    void reset() noexcept override;
    void setPosition(const ModulatorPosition& position) noexcept override;
    void getPosition(ModulatorPosition& out) const noexcept override;
    void copyParameters(const Modulator& other) noexcept override;
    void copyState(const Modulator& other) noexcept override;
    void setPulseWidth(float width) noexcept override;

    // Running state, for inspection.
    float level() const noexcept { return mLevel; }
    uint32_t phaseIncrement() const noexcept { return mPhaseIncrement; }
    int32_t pulseThreshold() const noexcept { return mPulseThreshold; }

private:
    float mLevel = -1.0f;
    uint32_t mPhase = 0;
    float mSmoothedValue = -1.0f;
    // Added to the phase once per frame; 2^31 makes a full period.
    uint32_t mPhaseIncrement = 0;
    // In the same units as the low 31 bits of the phase; the default is a width of 0.5.
    int32_t mPulseThreshold = 1 << 30;
    friend class LfoBase<RectangleLfo>;
    friend struct LfoRender<RectangleLfo>;
    float smoothedValue() const noexcept { return mSmoothedValue; }
    using Value = float;
    static constexpr bool kGainSubtractsTerms = true;
    static constexpr bool kHasPulseWidthInput = true;
    float scale() const noexcept { return mAppliedAmount; }
    // setFrequency in two parts: what the frequency alone gives, and taking it over.
    struct FrequencySetting {
        uint32_t increment;
        float frequency;
    };
    FrequencySetting frequencySetting(float hz) const noexcept;
    void takeFrequency(const FrequencySetting& setting) noexcept;
    float scaleAbs() const noexcept { return mHalfAmountAbs; }
    // The increment, threshold and smoothing are inputs only: save does not write them back.
    struct Runner : FadeRunner {
        float smoothed, smoothing;
        uint32_t phase, increment, threshold;
        float level;
        explicit Runner(const RectangleLfo& lfo) noexcept
            : FadeRunner(lfo), smoothed(lfo.mSmoothedValue), smoothing(lfo.mSmoothing), phase(lfo.mPhase),
              increment(lfo.mPhaseIncrement), threshold(static_cast<uint32_t>(lfo.mPulseThreshold)), level(lfo.mLevel)
        {
        }
        float step() noexcept
        {
            // 0x3F800000 is the bit pattern of 1.0f and bit 31 is its sign, so the flag turns +1
            // into -1. The flag is read before the phase advances.
            level = modmath::bitsToFloat(0x3F800000u | (phase & 0x80000000u));
            uint32_t p = phase + increment;
            // Leaves bit 31 set exactly when the low 31 bits are below the threshold, whatever the
            // flag was before and even if the addition carried into it. With threshold 0x40000000,
            // p = 0xC0000000 has reached the threshold and becomes 0x40000000. A threshold of 2^31
            // sets the flag at every phase, and 0 at none.
            p ^= (p - threshold) & 0x80000000u;
            phase = p;
            // Covers the fraction smoothing of the remaining distance: at 0.05, going from -1
            // towards +1 first gives -0.9.
            smoothed = smoothed + (level - smoothed) * smoothing;
            return smoothed;
        }
        void save(RectangleLfo& lfo) const noexcept
        {
            FadeRunner::save(lfo);
            lfo.mLevel = level;
            lfo.mPhase = phase;
            lfo.mSmoothedValue = smoothed;
        }
    };
};

extern template class LfoBase<RectangleLfo>;
extern template class RenderedModulator<RectangleLfo, Lfo>;
