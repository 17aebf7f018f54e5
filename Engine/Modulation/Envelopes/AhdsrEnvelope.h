#pragma once

#include "Engine/Modulation/Envelopes/EnvelopeBase.h"
#include "Engine/Modulation/Modulator.h"

// Stages of the AHDSR envelope.
enum class AhdsrStage : int32_t { Attack = 0, Hold = 1, Decay = 2, Sustain = 3, Release = 4, Finished = 5 };

// Attack, hold, decay, sustain, release. Every stage is a geometric segment:
// a double curve variable gains the stage's ratio once per computed value,
// and a counter that gains 2^31 / n per value ends the stage when its sign
// bit turns on. The stage value is (curve - 0.075) * scale + offset. The
// curve is carried from one anchor to the next every eight values, counted
// from the stage start, and the values between are the anchor times a power
// of the ratio, so that eight values need no product of the one before and
// blocks of any length give the same values.
class AhdsrEnvelope final : public StagedEnvelope {
public:
    static constexpr int kStages = 6;
    // Longest stage time that the setters accept, in milliseconds.
    static constexpr float kMaxStageMs = 1.0e7f;

    AhdsrEnvelope() noexcept;
    Modulator* cloneInto(void* memory) const override;

    void setSmoothing(float) noexcept override {}
    void writeSnapshot(Instrument& display, int index) const noexcept override;
    void setSampleRate(float rate) noexcept override;
    // Restart at note-on.
    void reset() noexcept override;
    void release(int frame) noexcept override;
    bool isReleased() const noexcept override { return mReleased != 0; }
    void setReleased(bool released) noexcept override { mReleased = released ? 1 : 0; }
    bool isFinished() const noexcept override { return mStage == 5; }
    void setPosition(const ModulatorPosition& position) noexcept override;
    void copyState(const Modulator& other) noexcept override;
    void renderAmplitude(const AudioBlock& audio) noexcept override;
    // A sustain (or the finished stage) holds; still where the stage does
    // not advance.
    bool holdsGain(int frames, float& gain, bool* still = nullptr) noexcept override;
    bool applyAmplitude(const AudioBlock& audio, float& gain, bool* still = nullptr) noexcept override;
    void renderUnipolar(const ControlBlock& out) noexcept override;
    void renderBipolar(const ControlBlock& out) noexcept override;
    void renderPitchRatio(const ControlBlock& out) noexcept override;
    float currentValue() const noexcept override;
    ModulatorPolarity polarity() const noexcept override { return ModulatorPolarity::Unipolar; }
    void setReleaseTriggered() noexcept override;
    // Ends the sustain after one value without a release.
    void skipSustain() noexcept { setReleaseTriggered(); }

    // Settings, in the order the group set-up applies them: amount, sustain
    // level, attack curve (before the attack time), then the four times in ms.
    void setSustainLevel(float level) noexcept;
    void setAttackCurve(float curve) noexcept;
    void setAttackTime(float milliseconds) noexcept;
    void setHoldTime(float milliseconds) noexcept;
    void setDecayTime(float milliseconds) noexcept;
    void setReleaseTime(float milliseconds) noexcept;

    // Running state, for inspection.
    const int32_t* nominalIncrement() const noexcept { return mNominalIncrement; }
    float outputOffset() const noexcept { return mOutputOffset; }
    AhdsrStage stage() const noexcept { return static_cast<AhdsrStage>(mStage); }
    int32_t stageIncrement(int stage) const noexcept { return mStages[stage].increment; }
    // A stage's curve variable, its ratio per computed value, and the scale
    // and offset of its value.
    double stageCurve(int stage) const noexcept { return mStages[stage].curve; }
    double stageRatio(int stage) const noexcept { return mStages[stage].multiplier; }
    float stageScale(int stage) const noexcept { return mStages[stage].scale; }
    float stageOffset(int stage) const noexcept { return mStages[stage].offset; }

private:
    // What a block reads of its stage, side by side: a held voice's envelope
    // touches one cache line of its table.
    struct StageValues {
        double curve = 0.0;
        double multiplier = 0.0; // per computed value
        float offset = 0.0f;
        float scale = 0.0f;
        int32_t increment = 0;
    };
    static_assert(sizeof(StageValues) == 32);

    // Ahead of the table, which so begins on a line of its own in a voice's
    // module slot.
    float mValue = 0.0f;
    float mSustainLevel = 0.0f;
    StageValues mStages[kStages];
    // The anchor of the chain the current stage's curve lies on, and the
    // values since it (0..7): mStages[mStage].curve is the anchor times the
    // ratio to that power, else the walk starts a new anchor at the curve.
    double mChainAnchor = 0.0;
    int32_t mChainStep = 0;
    // The powers 0..8 of the ratio that the walk last used (mPowers[1]), so
    // that a block in the same stage as the last need not work them out;
    // beside the chain, on the two lines after the table.
    double mPowers[9] = {1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0};
    double mAttackBend = 0.0;
    double mAttackBendPlusOne = 1.0;
    double mAttackBase = 1.0;
    double mSpareMultiplier[kStages] = {};
    int32_t mNominalIncrement[kStages] = {};
    int32_t mSpareIncrement[kStages] = {};
    double mAttackScale = 1.0;
    double mAttackStart = 0.0;
    double mAttackOffset = 0.0;
    float mAttackTime = 0.0f;
    float mHoldTime = 0.0f;
    float mDecayTime = 0.0f;
    float mSustainDisplay = 0.0f;
    float mReleaseTime = 0.0f;
    uint8_t mReleased = 0;
    uint8_t mArmed = 0;
    void resetTables() noexcept;
    void setStageTime(int stage, float milliseconds, double growth, bool withRatio) noexcept;
    double restartCurve(int stage) const noexcept;
    // beginBlock and endBlock, without their calls for a copy that renders
    // alone (beginBlock then only clears the buffers, endBlock does
    // nothing): startBlock answers whether it does.
    bool startBlock(int frames) noexcept
    {
        if (rendersAlone()) {
            mSourceBuffer = nullptr;
            mTapBuffer = nullptr;
            return true;
        }
        beginBlock(frames);
        return false;
    }
    void finishBlock(bool alone) noexcept
    {
        if (!alone)
            endBlock();
    }
    // The stage walk of the render operations.
    struct Walker;
    template <int Kind>
    void renderControl(float* out, int frames, int step, bool set) noexcept;
    // The amplitude of a block within one moving stage, computed alone;
    // false (nothing done) for any other.
    template <int Kind>
    [[gnu::always_inline]] inline bool renderWithinStage(float* out0, float* out1, int frames) noexcept;
    template <int Kind>
    void renderPerFrame(float* out0, float* out1, int frames, bool set) noexcept;
};
