#pragma once

#include "Engine/Effects/Effect.h"
#include "Engine/Effects/Filters/OnePoleFilters.h"
#include "Engine/Effects/Filters/TwoPoleFilters.h"

// Kind 37, "FXDistortion": a static wave shaper ("tube" or "transistor")
// driven by the drive, a one-pole low-pass set by the damping, and a fixed
// second-order high-pass at about 15 Hz that removes the offset the
// asymmetric curves leave. The drive can be modulated per voice.
class DistortionEffect final : public InsertEffect {
public:
    enum Type : int32_t { kTube = 0, kTransistor = 1 };
    static constexpr double kHighPassHertz = 15.0;

    DistortionEffect() { mKind = kKindDistortion; }
    GW_INSERT_EFFECT_COPYABLE(DistortionEffect)

    void process(const AudioBlock& block) noexcept override;
    void reset() noexcept override;
    void setSampleRate(float rate) noexcept override;
    void setParametersFrom(const InsertEffect& source) noexcept override;
    bool isModulated() const noexcept override { return mDriveModulation != nullptr; }

    // Drive and type from the settings; a damping of 0 or more sets the
    // low-pass corner (cutoff 1 - 0.4 * damping), a negative one keeps it.
    void configure(float drive, float damping, Type type) noexcept;

    // The drive, limited to 0..1: beyond it the curves divide by zero or
    // turn the quietest samples into full-scale ones.
    static float limitDrive(float drive) noexcept;
    // The transfer curves, for one sample.
    static float shapeTube(float x, float drive) noexcept;
    static float shapeTransistor(float x, float drive) noexcept;

    float mCurrentDrive = 0.0f;
    // Any other value (a stored type this program does not know) shapes
    // nothing: only the high-pass and the level run.
    Type mType = kTube;
    Lp1PoleFilter mLowPass;
    Hp2PoleFilter mHighPass;
    float mDrive = 0.0f;

private:
    friend struct ModulationInputs;
    const float* mDriveModulation = nullptr;

    // One channel of the shaper and the low-pass, on that channel's history.
    void shapeAndDamp(float* samples, int32_t count, int channel) noexcept;
    void highPassAndLevel(float* samples, int32_t count, float gain, int channel) noexcept;
};
