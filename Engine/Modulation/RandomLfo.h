/*
 * Draws a random value on each frame but lets one through only when the phase enters the other
 * half of its period. Two slots make this work: the one for the current half is played, the other
 * is overwritten frame by frame, and they change roles as the top bit of the phase flips.
 */
#pragma once

#include "Engine/Modulation/Lfo.h"
#include "Engine/Modulation/ModulatorMath.h"

template <class Wave>
struct LfoRender;

// Random LFO: a sample-and-hold of pseudo-random levels, a fresh level at each
// half period, glided by the smoother.
class RandomLfo final : public Lfo {
public:
    RandomLfo() noexcept;
    Modulator* cloneInto(void* memory) const override;

    void setSampleRate(float rate) noexcept override;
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
    // Seeds the generator from a tick count (reset and setSampleRate seed from the clock).
    void seed(uint32_t tick) noexcept;
    // The process-wide millisecond tick count that seeds the generators.
    static uint32_t tickCount() noexcept;
    float mHeldValue[2] = {0.0f, 0.0f};
    uint32_t mRandomState = 0;
    uint32_t mPhase = 0;
    uint32_t mPhaseIncrement = 0;
    float mSmoothedValue = 0.0f;

private:
    template <class Wave>
    friend struct LfoRender;
    using Value = float;
    // MultiLfo and SineLfo declare the same names next to the same LfoRender friendship, so keep
    // the spelling alike.
    static constexpr bool kGainSubtractsTerms = true;
    static constexpr bool kHasPulseWidthInput = false;
    float scale() const noexcept { return mAppliedAmount; }
    float scaleAbs() const noexcept { return mHalfAmountAbs; }
    // With an increment of 0x40000000 from phase 0, frame 1 stays in half 0 and fills slot 1;
    // frame 2 reaches 0x80000000 and plays that draw while slot 0 takes the new ones. The phase
    // wraps at 2^32 by unsigned overflow, which starts the next period.
    float stepWave() noexcept
    {
        mRandomState = modmath::lcgNext(mRandomState);
        float r = modmath::lcgValue(mRandomState);
        mPhase = mPhase + mPhaseIncrement;
        uint32_t half = mPhase >> 31;
        mHeldValue[1 - half] = r;
        mSmoothedValue = mSmoothedValue + (mHeldValue[half] - mSmoothedValue) * mSmoothing;
        return mSmoothedValue;
    }
};
