#pragma once

#include "Engine/Modulation/Modulator.h"

// State and control operations that all six LFO waveforms share: amount,
// fade-in after the note start, control step, phase advance.
class Lfo : public PeriodicModulator {
public:
    Lfo() noexcept;

    void setAmount(float amount, bool recompute) noexcept override;
    void setControlStep(int frames) noexcept override;
    void advanceByFrames(int frames) noexcept override;
    int polarity() const noexcept override { return 2; }

    // Fade-in length in milliseconds; takes effect at the next reset.
    virtual void setDelay(float milliseconds) noexcept;
    // Pulse width as a fraction of the period (rectangle and multi-waveform LFOs).
    virtual void setPulseWidth(float width) noexcept;

    // The output is scaled by mFadeGain - 0.3, which rises from 0 to 1 over the delay.
    float mFadeGain = 0.3f;
    float fadeMultiplier[2] = {4.3333335f, 1.0f};
    int32_t mFadeCounter = 0;
    int32_t fadeIncrement[2] = {INT32_MIN, 0};
    float mControlStep = 1.0f;
    // The frequency that the whole-number phase increment really gives, times the control step.
    float mFrequency = 0.0f;
    float mPulseWidth = 0.0f;

    // Lowest and highest frequency per sample-rate that the waveforms accept:
    // every phase increment then lies between 2 and just under 2^31.
    static constexpr double kMinStepRatio = 1.0 / 1073741824.0;
    static constexpr double kMaxStepRatio = 0.49;

protected:
    void restartFade() noexcept
    {
        mFadeGain = 0.3f;
        mFadeCounter = 0;
    }

    // One fade step; returns the fade level (gain - 0.3).
    float fadeStep() noexcept
    {
        int idx = mFadeCounter < 0 ? 1 : 0;
        mFadeGain = mFadeGain * fadeMultiplier[idx];
        mFadeCounter = static_cast<int32_t>(static_cast<uint32_t>(mFadeCounter) + static_cast<uint32_t>(fadeIncrement[idx]));
        return mFadeGain - 0.3f;
    }

    // f * control step / sample rate, held to the range the waveforms accept.
    double stepRatio(float hz) const noexcept;
    // The amount's derived fields without touching anything else.
    void applyAmountFields(float amount) noexcept;

    template <class Wave>
    friend struct LfoRender;
};
