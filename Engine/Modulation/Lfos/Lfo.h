#pragma once

#include "Engine/Modulation/Modulator.h"

#include <new>

template <class Wave>
struct LfoRender;

// State and control operations that all six LFO waveforms share: amount,
// fade-in after the note start, control step, phase advance.
class Lfo : public PeriodicModulator {
public:
    Lfo() noexcept;

    void setSampleRate(float rate) noexcept override;
    void setSampleRateValue(float rate) noexcept override;
    void setControlStep(int frames) noexcept override;
    void advanceByFrames(int frames) noexcept override;

    // Fade-in length in milliseconds; takes effect at the next reset.
    virtual void setDelay(float milliseconds) noexcept;
    // Pulse width as a fraction of the period (rectangle and multi-waveform LFOs).
    virtual void setPulseWidth(float width) noexcept;

    // Running state, for inspection.
    float fadeGain() const noexcept { return mFadeGain; }
    int32_t fadeCounter() const noexcept { return mFadeCounter; }
    float frequency() const noexcept { return mFrequency; }
    float pulseWidth() const noexcept { return mPulseWidth; }
    float appliedFrequencyPosition() const noexcept { return mAppliedFrequencyPosition; }

    // Lowest and highest frequency per sample-rate that the waveforms accept:
    // every phase increment then lies between 2 and just under 2^31.
    static constexpr double kMinStepRatio = 1.0 / 1073741824.0;
    static constexpr double kMaxStepRatio = 0.49;

protected:
    // The output is scaled by mFadeGain - 0.3, which rises from 0 to 1 over the delay.
    float mFadeGain = 0.3f;
    float fadeMultiplier[2] = {4.3333335f, 1.0f};
    int32_t mFadeCounter = 0;
    int32_t fadeIncrement[2] = {INT32_MIN, 0};
    float mControlStep = 1.0f;
    // The frequency that the whole-number phase increment really gives, times the control step.
    float mFrequency = 0.0f;
    float mPulseWidth = 0.0f;
    // The frequency position that the last frequency update applied (-1 when
    // the frequency was set otherwise): an unchanged input needs no new setting.
    float mAppliedFrequencyPosition = -1.0f;

    void restartFade() noexcept
    {
        mFadeGain = 0.3f;
        mFadeCounter = 0;
    }

    // The fade state in registers for the render loop; entry 1 of the tables is
    // always 1.0 and 0, so the sign of the counter selects between constants.
    struct FadeRunner {
        float gain;
        int32_t counter;
        float multiplier;
        uint32_t increment;
        explicit FadeRunner(const Lfo& lfo) noexcept
            : gain(lfo.mFadeGain), counter(lfo.mFadeCounter), multiplier(lfo.fadeMultiplier[0]),
              increment(static_cast<uint32_t>(lfo.fadeIncrement[0]))
        {
        }
        float fade() noexcept
        {
            bool over = counter < 0;
            gain = gain * (over ? 1.0f : multiplier);
            counter = static_cast<int32_t>(static_cast<uint32_t>(counter) + (over ? 0u : increment));
            return gain - 0.3f;
        }
        // count fade levels; once the fade is over they are all the same.
        void fades(int count, float* __restrict f) noexcept
        {
            if (counter < 0) {
                const float level = gain - 0.3f;
                for (int j = 0; j < count; ++j)
                    f[j] = level;
                return;
            }
            for (int j = 0; j < count; ++j)
                f[j] = fade();
        }
        void save(Lfo& lfo) const noexcept
        {
            lfo.mFadeGain = gain;
            lfo.mFadeCounter = counter;
        }
    };

    // f * control step / sample rate, held to the range the waveforms accept.
    // Every waveform's frequency setting goes through it.
    double stepRatio(float hz) const noexcept
    {
        double ratio = static_cast<double>(hz) * mControlStep / mSampleRate;
        if (!(ratio >= kMinStepRatio))
            ratio = kMinStepRatio;
        if (ratio > kMaxStepRatio)
            ratio = kMaxStepRatio;
        return ratio;
    }
    // floor((2^32 - 1) / increment) from the half period floor(2^31 / increment)
    // without a second division.
    static uint32_t periodSteps(uint32_t increment, uint32_t half) noexcept
    {
        uint32_t rest = 0x80000000u - half * increment;
        if (rest == 0)
            return 2 * half - 1;
        return 2 * half + (2 * static_cast<uint64_t>(rest) > increment ? 1 : 0);
    }
    // What every waveform's copyState takes over: the fade.
    void copyFade(const Lfo& other) noexcept
    {
        mFadeGain = other.mFadeGain;
        mFadeCounter = other.mFadeCounter;
    }

    template <class Wave>
    friend struct LfoRender;
};

// What every waveform class has in the same form: its copy, the render
// operations (all through LfoRender's one frame loop), the frequency setter
// and the value shown to the user. The waveform supplies what LfoRender lists.
template <class Wave>
class LfoBase : public RenderedModulator<Wave, Lfo> {
public:
    void setFrequency(float hz) noexcept override
    {
        wave().takeFrequency(wave().frequencySetting(hz));
        this->mAppliedFrequencyPosition = -1.0f;
    }
    float currentValue() const noexcept override
    {
        return 1.0f - (wave().smoothedValue() * wave().scale() + wave().scaleAbs()) * (this->mFadeGain - 0.3f);
    }

protected:
    friend class RenderedModulator<Wave, Lfo>;
    template <RenderOp Op>
    void render(float* out0, float* out1, int frames, int step, bool set) noexcept;

private:
    Wave& wave() noexcept { return static_cast<Wave&>(*this); }
    const Wave& wave() const noexcept { return static_cast<const Wave&>(*this); }
};
