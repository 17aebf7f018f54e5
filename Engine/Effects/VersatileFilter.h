#pragma once

#include "Engine/Effects/DspModule.h"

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
    void swapStates() noexcept override;
    FilterSnapshot& saveState(FilterSnapshot& out) const noexcept override;
    void restoreState(const FilterSnapshot& in) noexcept override;
    void process(float* buffer, int32_t count) noexcept override;
    void processStereo(float* left, float* right, int32_t count) noexcept override;
    void setSampleRate(float rate) noexcept override;
    void resetState() noexcept override;
    void copyParameters(const DspModule& other) noexcept override;
    void updateCoefficients(float cutoff, float resonance) noexcept override;

    // Setters of the normalised settings; storeBase is true when a setting
    // is applied and false when modulation is.
    void setCutoff(float value, bool storeBase) noexcept;
    void setStageResonance(int stage, float value, bool storeBase) noexcept;
    void setStageAmount(int stage, float value, bool storeBase) noexcept;
    void setStageType(int stage, float value, bool storeBase) noexcept;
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

    State mState;
    State mSpareState;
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
    const float* mShiftModulation = nullptr;
    const float* mTypeModulation = nullptr;
    const float* mAmountModulation = nullptr;

private:
    bool anyModulation() const noexcept;
    void runTick(int32_t entry) noexcept;
    template <int Channels>
    void processChannels(float* first, float* second, int32_t count) noexcept;
    template <bool Limited, int Channels>
    void filterFrames(float* first, float* second, int32_t count) noexcept;
    // The two-channel kernel with both channels in the lanes of one vector;
    // the same operations in the same order as the scalar kernel.
    template <bool Limited>
    void filterFramesPaired(float* first, float* second, int32_t count) noexcept;
    float stageOmega(int stage, float note) const noexcept;
    void updateOmegas() noexcept;
    void updateNormalisation() noexcept;
};
