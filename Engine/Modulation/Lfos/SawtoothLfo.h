#pragma once

#include "Engine/Modulation/Lfos/Lfo.h"
#include "Engine/Modulation/ModulatorMath.h"

// Sawtooth LFO: a ramp falling from +1 to -1 in equal steps, timed by an
// integer phase that advances 2^31 per period; the ramp is negated at the wrap.
class SawtoothLfo final : public LfoBase<SawtoothLfo> {
public:
    SawtoothLfo() noexcept;

    void setSampleRate(float rate) noexcept override;
    void reset() noexcept override;
    void setPosition(const ModulatorPosition& position) noexcept override;
    void getPosition(ModulatorPosition& out) const noexcept override;
    void copyParameters(const Modulator& other) noexcept override;
    void copyState(const Modulator& other) noexcept override;

    // Running state, for inspection.
    uint32_t phase() const noexcept { return mPhase; }
    uint32_t phaseIncrement() const noexcept { return mPhaseIncrement; }
    float rawValue() const noexcept { return mRawValue; }
    float valueStep() const noexcept { return mValueStep; }

private:
    float mRawValue = 1.0f;
    float mValueStep = 0.0f;
    uint32_t mPhase = 0; // below 2^31
    float mSmoothedValue = 1.0f;
    uint32_t mPhaseIncrement = 0;
    friend class LfoBase<SawtoothLfo>;
    friend struct LfoRender<SawtoothLfo>;
    float smoothedValue() const noexcept { return mSmoothedValue; }
    using Value = float;
    static constexpr bool kGainSubtractsTerms = false;
    static constexpr bool kHasPulseWidthInput = false;
    float scale() const noexcept { return mAppliedAmount; }
    float scaleAbs() const noexcept { return mHalfAmountAbs; }
    // setFrequency in two parts: what the frequency alone gives, and taking it over.
    struct FrequencySetting {
        uint32_t increment;
        float frequency;
        double valueStep;
    };
    FrequencySetting frequencySetting(float hz) const noexcept;
    void takeFrequency(const FrequencySetting& setting) noexcept;
    static double valueStep(uint32_t stepsPerPeriod) noexcept;
    // Moves the ramp to the point that the phase gives.
    void anchor() noexcept;
    void anchor(double valueStep) noexcept;
    struct Runner : FadeRunner {
        float raw, valueStep, smoothed, smoothing;
        uint32_t phase, increment;
        explicit Runner(const SawtoothLfo& lfo) noexcept
            : FadeRunner(lfo), raw(lfo.mRawValue), valueStep(lfo.mValueStep), smoothed(lfo.mSmoothedValue),
              smoothing(lfo.mSmoothing), phase(lfo.mPhase), increment(lfo.mPhaseIncrement)
        {
        }
        float step() noexcept
        {
            // The smoother takes the ramp from before the step.
            smoothed = smoothed + (raw - smoothed) * smoothing;
            float next = raw + valueStep;
            uint32_t sum = phase + increment;
            raw = modmath::bitsToFloat(modmath::floatBits(next) ^ (sum & 0x80000000u));
            phase = sum & 0x7FFFFFFFu;
            return smoothed;
        }
        void save(SawtoothLfo& lfo) const noexcept
        {
            FadeRunner::save(lfo);
            lfo.mRawValue = raw;
            lfo.mSmoothedValue = smoothed;
            lfo.mPhase = phase;
        }
    };
};

extern template class LfoBase<SawtoothLfo>;
extern template class RenderedModulator<SawtoothLfo, Lfo>;
