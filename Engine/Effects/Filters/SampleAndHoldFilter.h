#pragma once

#include "Engine/Effects/Filters/TwoSectionFilter.h"

// Kind 26, "sampleAndHold": a resonant low-pass section whose output is
// sampled and held for a period tied to the cutoff (holdFactor periods of
// the corner frequency), then smoothed by a second resonant low-pass
// section. It has no glide and no modulation.
class SampleAndHoldFilter final : public TwoSectionFilter {
public:
    static constexpr double kAngleConstant = 0.99;
    // Used while the settings give no usable hold factor: one corner period.
    static constexpr float kDefaultHoldFactor = 1.0f;
    static constexpr float kMaxHoldFactor = 256.0f;

    SampleAndHoldFilter() { mKind = kKindSampleAndHold; }
    GW_DSP_MODULE_COPYABLE(SampleAndHoldFilter)

    void computeResponse(float* out, int32_t count) const noexcept override;
    void process(const AudioBlock& block) noexcept override;
    void resetState() noexcept override;
    void copyParameters(const DspModule& other) noexcept override;
    void updateCoefficients(float cutoff, float resonance) noexcept override;

    // A hold factor that is not a positive finite number selects the
    // default; a larger one than kMaxHoldFactor is limited to it.
    void setHoldFactor(float factor) noexcept;

    // Per channel: the value held and the last output of section A.
    float mHeldValue[kStereoChannels] = {};
    float mLatestSample[kStereoChannels] = {};
    uint32_t mSampleCounter = 0;
    uint32_t mHoldPeriod = 1;
    float mHoldFactor = 0.0f;

private:
    template <int Channels>
    void filterFrames(float* first, float* second, int32_t count) noexcept;
};
