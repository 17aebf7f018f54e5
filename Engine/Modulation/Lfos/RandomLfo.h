#pragma once

#include "Engine/Modulation/Lfos/Lfo.h"
#include "Engine/Modulation/ModulatorMath.h"

// Random LFO: a sample-and-hold of pseudo-random levels, a fresh level at each
// half period, glided by the smoother.
class RandomLfo final : public LfoBase<RandomLfo> {
public:
    RandomLfo() noexcept;

    void setSampleRate(float rate) noexcept override;
    void reset() noexcept override;
    void setPosition(const ModulatorPosition& position) noexcept override;
    void getPosition(ModulatorPosition& out) const noexcept override;
    void copyParameters(const Modulator& other) noexcept override;
    void copyState(const Modulator& other) noexcept override;
    // Seeds the generator from a tick count (reset and setSampleRate seed from the clock).
    void seed(uint32_t tick) noexcept;
    // The process-wide millisecond tick count that seeds the generators.
    static uint32_t tickCount() noexcept;

    // Running state, for inspection.
    const float* heldValue() const noexcept { return mHeldValue; }
    uint32_t phaseIncrement() const noexcept { return mPhaseIncrement; }
    float smoothedValue() const noexcept { return mSmoothedValue; }

private:
    float mHeldValue[2] = {0.0f, 0.0f};
    uint32_t mRandomState = 0;
    uint32_t mPhase = 0;
    uint32_t mPhaseIncrement = 0;
    float mSmoothedValue = 0.0f;
    friend class LfoBase<RandomLfo>;
    friend struct LfoRender<RandomLfo>;
    using Value = float;
    static constexpr bool kGainSubtractsTerms = true;
    static constexpr bool kHasPulseWidthInput = false;
    float scale() const noexcept { return mAppliedAmount; }
    // setFrequency in two parts: what the frequency alone gives, and taking it over.
    struct FrequencySetting {
        uint32_t increment;
        float frequency;
    };
    FrequencySetting frequencySetting(float hz) const noexcept;
    void takeFrequency(const FrequencySetting& setting) noexcept;
    float scaleAbs() const noexcept { return mHalfAmountAbs; }
    struct Runner : FadeRunner {
        float held[2];
        float smoothed, smoothing;
        uint32_t state, phase, increment;
        explicit Runner(const RandomLfo& lfo) noexcept
            : FadeRunner(lfo), held{lfo.mHeldValue[0], lfo.mHeldValue[1]}, smoothed(lfo.mSmoothedValue),
              smoothing(lfo.mSmoothing), state(lfo.mRandomState), phase(lfo.mPhase), increment(lfo.mPhaseIncrement)
        {
        }
        float step() noexcept
        {
            state = modmath::lcgNext(state);
            float r = modmath::lcgValue(state);
            phase = phase + increment;
            bool second = (phase >> 31) != 0;
            // The draw goes into the half that is not current; the output follows the current one.
            float target = second ? held[1] : held[0];
            held[0] = second ? r : held[0];
            held[1] = second ? held[1] : r;
            smoothed = smoothed + (target - smoothed) * smoothing;
            return smoothed;
        }
        void save(RandomLfo& lfo) const noexcept
        {
            FadeRunner::save(lfo);
            lfo.mHeldValue[0] = held[0];
            lfo.mHeldValue[1] = held[1];
            lfo.mRandomState = state;
            lfo.mPhase = phase;
            lfo.mSmoothedValue = smoothed;
        }
    };
};

extern template class LfoBase<RandomLfo>;
extern template class RenderedModulator<RandomLfo, Lfo>;
