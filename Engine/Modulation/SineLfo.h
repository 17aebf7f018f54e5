#pragma once

#include "Engine/Modulation/Lfo.h"

// Sine LFO: a two-multiplication rotation (s, c) whose output is smoothed into w.
// Also used by the chorus, flanger and phaser effects.
class SineLfo final : public LfoBase<SineLfo> {
public:
    SineLfo() noexcept;

    void setSampleRate(float rate) noexcept override;
    void reset() noexcept override;
    void setPosition(const ModulatorPosition& position) noexcept override;
    void getPosition(ModulatorPosition& out) const noexcept override;
    void copyParameters(const Modulator& other) noexcept override;
    void copyState(const Modulator& other) noexcept override;

    // The chorus, flanger and phaser step the rotation themselves, once per
    // frame, and read these.
    using Modulator::mAppliedAmount;
    using Modulator::mSmoothing;
    using PeriodicModulator::mHalfAmountAbs;
    float s = 0.0f; // -sin(phase)
    float c = 1.0f; // cos(phase)
    float k = 0.0f; // 2 sin(pi f / rate)
    float w = 0.0f; // smoothed output

private:
    friend class LfoBase<SineLfo>;
    friend struct LfoRender<SineLfo>;
    float smoothedValue() const noexcept { return w; }
    using Value = float;
    static constexpr bool kGainSubtractsTerms = false;
    static constexpr bool kHasPulseWidthInput = false;
    float scale() const noexcept { return mAppliedAmount; }
    // setFrequency in two parts: what the frequency alone gives, and taking it over.
    struct FrequencySetting {
        float frequency, k;
    };
    FrequencySetting frequencySetting(float hz) const noexcept;
    void takeFrequency(const FrequencySetting& setting) noexcept;
    float scaleAbs() const noexcept { return mHalfAmountAbs; }
    struct Runner : FadeRunner {
        float s, c, k, w, smoothing;
        explicit Runner(const SineLfo& lfo) noexcept
            : FadeRunner(lfo), s(lfo.s), c(lfo.c), k(lfo.k), w(lfo.w), smoothing(lfo.mSmoothing)
        {
        }
        float step() noexcept
        {
            s = s - k * c;
            c = c + k * s;
            w = w + (s - w) * smoothing;
            return w;
        }
        void save(SineLfo& lfo) const noexcept
        {
            FadeRunner::save(lfo);
            lfo.s = s;
            lfo.c = c;
            lfo.w = w;
        }
    };
};

extern template class LfoBase<SineLfo>;
extern template class RenderedModulator<SineLfo, Lfo>;
