#pragma once

#include "Engine/Modulation/Envelopes/EnvelopeBase.h"
#include "Engine/Modulation/Modulator.h"

// Breakpoint envelope of up to 32 stages (time, target level, curve). Its
// render operations write no modulation; it keeps its table, computes its first
// segment at the note start, moves to its release at note-off and finishes once
// its release stages' time has passed, so that a voice using it still ends.
class MultiStageEnvelope final : public UnrenderedModulator<MultiStageEnvelope, EnvelopeBase<Modulator>> {
public:
    static constexpr int kMaxStages = 32;

    struct Stage {
        float time;  // seconds, at least 0.001
        float level;
        float curve; // positive shape factor; 1 is a straight line
    };

    MultiStageEnvelope() noexcept;

    void setSmoothing(float) noexcept override {}
    void reset() noexcept override;
    void release(int frame) noexcept override;
    bool isReleased() const noexcept override { return mReleased; }
    void setReleased(bool released) noexcept override { mReleased = released; }
    void setControlStep(int frames) noexcept override;
    bool isFinished() const noexcept override;
    void setPosition(const ModulatorPosition& position) noexcept override;
    void getPosition(ModulatorPosition& out) const noexcept override;
    void copyParameters(const Modulator& other) noexcept override;
    void copyState(const Modulator& other) noexcept override;
    float currentValue() const noexcept override;
    ModulatorPolarity polarity() const noexcept override { return ModulatorPolarity::Unipolar; }

    // One stage from the settings: time in ms (already tempo-converted), level,
    // slope 0..1 (0 counts as 0.5, a straight line). Indices outside 0..31 are ignored.
    void setStage(int index, float milliseconds, float level, float slope) noexcept;
    // Stage indices, held to the table: mReleaseEnd to -1..31, the loop to -1..releaseEnd.
    void setLoop(int mLoopStart, int mLoopEnd, int mReleaseEnd) noexcept;
    static float curveFromSlope(float slope) noexcept;
    // What a render call does: it writes nothing and only counts the time
    // after the release, once per sub-block (later routes of the same
    // sub-block replay).
    void passFrames(int frames) noexcept;

    // Running state, for inspection.
    int32_t loopEnd() const noexcept { return mLoopEnd; }
    float addend() const noexcept { return mAddend; }
    int32_t controlStep() const noexcept { return mControlStep; }
    float multiplier() const noexcept { return mMultiplier; }
    int32_t nextStage() const noexcept { return mNextStage; }
    float rawValue() const noexcept { return mRawValue; }
    float residue() const noexcept { return mResidue; }
    const Stage* stages() const noexcept { return mStages; }
    int32_t stepsLeft() const noexcept { return mStepsLeft; }
    int32_t releaseEnd() const noexcept { return mReleaseEnd; }

private:
    Stage mStages[kMaxStages] = {};
    int32_t mControlStep = 32;
    float mStepReciprocal = 1.0f / 32.0f;
    int32_t mLoopEnd = -1;
    int32_t mLoopStart = -1;
    int32_t mReleaseEnd = -1;
    float mRawValue = 0.0f;
    float mOutputValue = 0.0f;
    int32_t mStepsLeft = 0;
    float mResidue = 0.0f;
    int32_t mNextStage = -1;
    float mMultiplier = 1.0f;
    float mAddend = 0.0f;
    bool mReleased = false;
    // Frames rendered since the release, against the length of the release stages.
    int64_t mFramesSinceRelease = 0;
    int64_t mReleaseFrames = 0;
};
