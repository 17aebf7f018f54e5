#pragma once

#include "Engine/Model/EffectSettings.h"
#include "Engine/Effects/Effect.h"
#include "Engine/Effects/Sends/FrameRing.h"
#include "Engine/Model/ObjectBlock.h"

// The instrument's delay send: a stereo echo of up to 262143 frames with a
// damping low-pass in the repeats and a cross-feedback between the channels
// that turns it into a ping-pong delay as the panning rises.
class DelayEffect final : public SendEffectBase {
public:
    static constexpr int32_t kRingFrames = 262144;
    static constexpr float kMaxTimeMs = 5800.0f;

    DelayEffect() { mRing.clear(); }
    // In an object block's zero-filled memory the line is clear already.
    explicit DelayEffect(ZeroFilledStorage) {}

    void process(const SendBlock& io) noexcept override;
    // Clears the line; the delay length is 0 until the next settings.
    void reset() noexcept override;

    // Time (tempo-synced through its note value), damping, feedback and
    // panning. The line's content and the filter states stay, so a new time
    // takes effect at once. Damping, feedback and panning are limited to
    // 0..1: a feedback above 1 / 0.98 would make the echo grow for ever.
    void applySettings(const DelaySettings& settings, float tempo) noexcept;

    // Frames between writing a sample and reading it back.
    int32_t delayFrames() const noexcept { return (mRing.writeIndex - mRing.readIndex) & mRing.mask; }

    FrameRing<2, kRingFrames> mRing;
    float mDampingCoefficient = 1.0f;
    float mFilterLeft = 0.0f;
    float mFilterRight = 0.0f;
    float mFeedbackGain = 0.0f;
    float mCross = 0.0f;
};
