#pragma once

#include "Engine/Effects/Filters/DspModule.h"
#include "platform/Simd.h"

// Kind 27, "versatile": three state-variable stages A, B and C in series.
// Each morphs from low-pass through band-pass to high-pass, has its own
// resonance and wet amount, and is tuned in semitones: A follows the
// cutoff, B sits shiftB above A and C shiftC above B. A soft saturating
// term in each stage's feedback bounds self-oscillation; an output level
// with a one-pole smoother and a normalisation gain finish the chain.
class VersatileFilter final : public DspModule {
public:
    static constexpr int kStages = 3;
    enum Stage { kStageA = 0, kStageB = 1, kStageC = 2 };

    VersatileFilter() { mKind = kKindVersatile; }
    GW_DSP_MODULE_COPYABLE(VersatileFilter)

    void computeResponse(float* out, int32_t count) const noexcept override;
    void process(const AudioBlock& block) noexcept override;
    void setSampleRate(float rate) noexcept override;
    void resetState() noexcept override;
    void copyParameters(const DspModule& other) noexcept override;
    void updateCoefficients(float cutoff, float resonance) noexcept override;
    bool isModulated() const noexcept override { return anyModulation(); }

    // Where a value comes from: a setting also becomes the base that
    // modulation offsets; a modulated value leaves the base alone.
    enum class ValueSource : uint8_t { Setting, Modulation };

    // Setters of the normalised settings.
    void setCutoff(float value, ValueSource source = ValueSource::Setting) noexcept;
    void setStageResonance(int stage, float value, ValueSource source = ValueSource::Setting) noexcept;
    void setStageAmount(int stage, float value, ValueSource source = ValueSource::Setting) noexcept;
    void setStageType(int stage, float value, ValueSource source = ValueSource::Setting) noexcept;
    void setShiftB(float value) noexcept;
    void setShiftC(float value) noexcept;
    void setOutputLevel(float value) noexcept;

    // The cutoff frequency of stage A in hertz, for display.
    float cutoffFrequency() const noexcept;

    struct State {
        float band[kStages] = {};
        float low[kStages] = {};
        float level = 0.0f;
    };

    State mState[kStereoChannels];
    float mOmega[kStages] = {};
    float mDamping[kStages] = {};
    float mMixLow[kStages] = {};
    float mMixBand[kStages] = {};
    float mMixHigh[kStages] = {};
    float mAmount[kStages] = {};
    float mAmountBase[kStages] = {};
    float mNormalisation = 0.0f;
    float mOutputLevel = 0.0f;
    float mNoteA = 0.0f;
    float mShiftB = 0.0f;
    float mShiftC = 0.0f;
    float mStageResonance[kStages] = {};
    float mResonanceBase[kStages] = {};
    float mOmegaLimit[kStages] = {};
    float mPeakGain[kStages] = {};
    float mTypeBase[kStages] = {};
    float mOmegaScale = 0.0f;
    float mLevelCoefficient = 0.0f;

private:
    friend struct VersatileKernels;
    friend struct ModulationInputs;
    const float* mShiftModulation = nullptr;
    const float* mTypeModulation = nullptr;
    const float* mAmountModulation = nullptr;

    bool anyModulation() const noexcept;
    void runTick(int32_t entry) noexcept;
    template <int Channels>
    void processChannels(float* left, float* right, int32_t count) noexcept;
    template <bool Limited, int Channels>
    void filterFrames(float* left, float* right, int32_t count) noexcept;
    // The two-channel kernel with the channels in the lanes of one vector;
    // the same operations in the same order as filterFrames.
    template <bool Limited>
    void filterStereoSse2(float* left, float* right, int32_t count) noexcept;
    // A channel's state after a run: within the bound when limited, or
    // cleared (the level at its target) when it is no longer finite.
    void storeChannelState(State& z, int channel, float levelTarget, bool limited) noexcept;
    float stageOmega(int stage, float note) const noexcept;
    void updateOmegas() noexcept;
    void updateNormalisation() noexcept;
};

// The stereo kernel of the versatile filter in its plain and its vector form,
// chosen once for the processor (versatileKernels), or for a given level
// (tests and benchmarks compare the forms). stereoLimited is the form of the
// modulated mode, which bounds the state at the end of every control step.
struct VersatileKernels {
    void (*stereo)(VersatileFilter& filter, float* left, float* right, int32_t count) noexcept;
    void (*stereoLimited)(VersatileFilter& filter, float* left, float* right, int32_t count) noexcept;

    static VersatileKernels forLevel(platform::SimdLevel level) noexcept;
};
const VersatileKernels& versatileKernels() noexcept;
