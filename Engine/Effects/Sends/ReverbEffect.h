#pragma once

#include "Engine/Model/EffectSettings.h"
#include "Engine/Effects/Effect.h"
#include "Engine/Effects/Sends/FrameRing.h"
#include "Engine/Effects/Filters/TwoPoleFilters.h"

// The instrument's reverb send: a pre-delay, a cross-mix of the channels, a
// two-pole low-pass, eight parallel damped combs and four all-passes in
// series per channel, and a final cross-mix. All lines share one ring of 26
// channels: combs 0..15 (comb k left 2k, right 2k+1), all-passes 16..23,
// the pre-delay of the left and right input 24 and 25.
class ReverbEffect final : public SendEffectBase {
public:
    static constexpr int kCombs = 8;
    static constexpr int kAllpasses = 4;
    static constexpr int32_t kRingFrames = 8192;
    static constexpr float kInputGain = 0.015f;

    ReverbEffect() { mRing.clear(); }

    void process(const SendBlock& io) noexcept override;
    // Clears the lines and sets their lengths for the rate; the pre-delay
    // length, the gains and the low-pass coefficients stay.
    void reset() noexcept override;
    void setSampleRate(float rate) noexcept override;
    // The reverb's wet signal is added at three times the level.
    void setReturnLevel(float level) noexcept override { mReturnLevel = 3.0f * level; }

    // Room size, colour, stereo width (limited to 0..1, so the combs keep a
    // feedback below 1), pre-delay (limited to the line, 0..8192 frames) and
    // the input low-pass. The lines are not cleared, so the tail continues.
    void applySettings(const ReverbSettings& settings) noexcept;

    FrameRing<26, kRingFrames> mRing;
    int32_t mAllpassIndex[2 * kAllpasses] = {};
    int32_t mAllpassLength[2 * kAllpasses] = {};
    int32_t mCombIndex[2 * kCombs] = {};
    int32_t mCombLength[2 * kCombs] = {};
    int32_t mPreDelayIndex = 0;
    int32_t mPreDelayLength = 0;
    float mCombStates[2 * kCombs] = {};
    float mCombFeedback = 0.0f;
    float mAllpassFeedback = 0.5f;
    float mDamp = 0.0f;
    float mCross = 0.0f;
    Lp2PoleFilter mLowpass;
};
