#pragma once

#include "Engine/Modulation/Envelopes/EnvelopeFollower.h"

// What the sample loops need of the envelope follower routed to a voice's
// pitch: the follower listens to the voice's own output, so the loop drives
// it one frame at a time while it plays and lets it set or scale that
// frame's pitch ratio before the position advances.
class PitchFollower {
public:
    virtual ~PitchFollower() = default;
    // Once per loop call, before the first frame; frames is the call's count.
    virtual void beginBlock(int frames) noexcept = 0;
    // The float that holds the frame just produced.
    virtual void setInputBuffer(const float* audio) noexcept = 0;
    // One detector step on the frame at the input, and the pitch ratio of
    // the sub-block's frame index (positive).
    virtual float pitchRatioAt(int index) noexcept = 0;
    // Once per loop call, after the last frame.
    virtual void endBlock() noexcept = 0;
};

// The run-time envelope follower of a voice as the sample loops drive it.
class EnvelopeFollowerPitch final : public PitchFollower {
public:
    explicit EnvelopeFollowerPitch(EnvelopeFollower& follower) noexcept : mFollower(follower) {}

    void beginBlock(int frames) noexcept override { mFollower.beginBlock(frames); }
    void setInputBuffer(const float* audio) noexcept override { mFollower.setInputBuffer(audio); }
    float pitchRatioAt(int index) noexcept override { return mFollower.pitchRatioAt(index); }
    void endBlock() noexcept override { mFollower.endBlock(); }

private:
    EnvelopeFollower& mFollower;
};
