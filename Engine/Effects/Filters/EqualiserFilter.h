#pragma once

#include "Engine/Effects/Filters/TwoPoleFilters.h"

// One peaking band of an equaliser.
struct EqualizerBand {
    SectionCoefficients coefficients;
    SectionHistory history[kStereoChannels];
    const float* frequencyModulation = nullptr;
    const float* bandWidthModulation = nullptr;
    const float* gainModulation = nullptr;
    // Centre as a logarithmic position 0..1 between the frequency limits.
    float position = 0.0f;
    // Bandwidth exponent: the band spans 2^bandWidth.
    float bandWidth = 0.0f;
    // Linear gain; the gain at the centre is its square.
    float gain = 0.0f;
    float effectivePosition = 0.0f;
    float effectiveBandWidth = 0.0f;
    float effectiveGain = 0.0f;
    float targetPosition = 0.0f;
};

// Equalisers of one, two or three peaking bands in series (kinds 29, 30,
// 31; "eq1band" to "eq3band"). Each band glides to a new centre on a
// sounding module and follows its modulation once per 64 frames.
class EqualiserFilter : public DspModule {
public:
    static constexpr int kMaxBands = 3;
    static constexpr int32_t kTickMask = 63;
    static constexpr int32_t kTickFrames = 64;
    static constexpr float kMinGain = 0.25f;
    static constexpr float kMaxGain = 4.0f;
    static constexpr float kMinBandWidth = 0.3f;
    static constexpr float kMaxBandWidth = 10.0f;

    explicit EqualiserFilter(int32_t bandCount);

    void computeResponse(float* out, int32_t count) const noexcept override;
    void process(const AudioBlock& block) noexcept override;
    void setSampleRate(float rate) noexcept override;
    void setSampleRateValue(float rate) noexcept override;
    void resetState() noexcept override;
    void copyParameters(const DspModule& other) noexcept override;
    bool isModulated() const noexcept override { return anyModulation(); }

    // Sets band index (0 .. bandCount-1; others are ignored): centre in Hz,
    // bandwidth exponent and linear gain. The gain is limited to 0.25..4 and
    // the bandwidth to 0.3..10, the ranges the modulated values keep, so
    // every band stays stable and finite.
    void setBand(int32_t index, float frequency, float bandWidth, float gain) noexcept;

    // Centre position of a frequency in Hz, and the frequency in radians per
    // sample of a position.
    float positionOfFrequency(float frequency) const noexcept;
    double omegaOfPosition(float position) const noexcept;

    float mMinFrequency = 0.0f;
    float mMaxFrequency = 0.0f;
    float mFrequencyRange = 0.0f;
    EqualizerBand mBands[kMaxBands];
    int32_t mBandCount = 0;
    float mSampleRate = 44100.0f;

private:
    bool anyModulation() const noexcept;
    bool anyGlide() const noexcept;
    void computeBand(EqualizerBand& band, float position, float bandWidth, float gain) noexcept;
    void setLimits(float rate) noexcept;
    void updateTick(bool modulated, int32_t entry) noexcept;
    template <int Channels>
    void processChannels(float* first, float* second, int32_t count) noexcept;
    template <bool Limited, int Channels>
    void filterFrames(float* first, float* second, int32_t count) noexcept;
    template <int Bands, bool Limited, int Channels>
    void filterBands(float* first, float* second, int32_t count) noexcept;
};

class Eq1BandFilter final : public EqualiserFilter {
public:
    Eq1BandFilter() : EqualiserFilter(1) { mKind = kKindEq1Band; }
    GW_DSP_MODULE_COPYABLE(Eq1BandFilter)
};

class Eq2BandFilter final : public EqualiserFilter {
public:
    Eq2BandFilter() : EqualiserFilter(2) { mKind = kKindEq2Band; }
    GW_DSP_MODULE_COPYABLE(Eq2BandFilter)
};

class Eq3BandFilter final : public EqualiserFilter {
public:
    Eq3BandFilter() : EqualiserFilter(3) { mKind = kKindEq3Band; }
    GW_DSP_MODULE_COPYABLE(Eq3BandFilter)
};
