#pragma once

#include "Engine/Effects/Filters/CutoffFilter.h"
#include "Engine/Effects/Filters/DspModule.h"

// Kind 23, "phaser": four identical first-order all-pass stages with
// feedback from the last stage to the input, mixed evenly with the dry
// input, which cuts two notches. The cutoff moves the all-pass corner on a
// fixed per-sample scale; the resonance sets the feedback.
class PhaserFilter final : public CutoffFilter<PhaserFilter> {
public:
    static constexpr DspModuleKind kKind = kKindPhaser;
    static constexpr int kStages = 4;

    PhaserFilter();

    // A drawn ripple for the editor, not the magnitude response.
    void computeResponse(float* out, int32_t count) const noexcept override;
    void setSampleRate(float rate) noexcept override;
    void resetState() noexcept override;
    void copyParameters(const DspModule& other) noexcept override;

    void computeCoefficients(float cutoff, float resonance) noexcept;
    template <bool Limited, int Channels>
    void filterFrames(float* first, float* second, int32_t count) noexcept;

    struct History {
        float input[kStages] = {};
        float output[kStages] = {};
    };

    History mHistory[kStereoChannels];
    float mAllpassCoefficient = 0.0f;
    float mFeedbackAmount = 0.0f;
    float mExpSeriesTable[9] = {};
};

extern template class CutoffFilter<PhaserFilter>;
