#pragma once

#include "Engine/Modulation/Modulator.h"
#include "Engine/Modulation/ModulatorMath.h"

#include <cstdint>

// What every envelope (AHDSR, DBD, multi-stage, follower) has in the same
// form: a unipolar output of 0..amount, or amount..0 inverted, shifted so that
// a negative amount still stays within 0..1. Base is the modulator class the
// envelope runs on.
template <class Base>
class EnvelopeBase : public Base {
public:
    void setAmount(float amount, bool) noexcept override { takeAmount(amount); }

protected:
    // The amount (not a number counts as 0) and the output offset it implies.
    void takeAmount(float amount) noexcept
    {
        amount = modmath::finiteOr(amount, 0.0f);
        this->mAmount = amount;
        this->mAppliedAmount = amount;
        if (amount >= 0.0f)
            mOutputOffset = this->isInverted() ? 1.0f - amount : 0.0f;
        else
            mOutputOffset = this->isInverted() ? -1.0f : -amount;
    }

    float mOutputOffset = 0.0f;
};

// The envelopes that walk their stages with a phase counter (AHDSR, DBD): a
// stage index, the phase within it (2^31 is a whole stage), and the control
// step their values are computed at.
class StagedEnvelope : public EnvelopeBase<Modulator> {
public:
    void setControlStep(int frames) noexcept override
    {
        if (frames < 1)
            frames = 1;
        mControlStep = frames;
        mControlStepInverse = 1.0f / static_cast<float>(frames);
    }
    void getPosition(ModulatorPosition& out) const noexcept override
    {
        out.stage = mStage;
        out.position = static_cast<uint32_t>(mStagePhase) * (1.0 / 2147483648.0);
    }
    void copyParameters(const Modulator& other) noexcept override
    {
        takeBypass(other);
        mAmount = static_cast<const StagedEnvelope&>(other).mAmount;
    }

protected:
    // Moves to a position: the stage held to 0..lastStage, the position
    // within it to [0, 1), which is answered.
    double enterPosition(const ModulatorPosition& position, int lastStage) noexcept
    {
        const int stage = position.stage < 0 ? 0 : (position.stage > lastStage ? lastStage : position.stage);
        double p = position.position;
        if (!(p >= 0.0))
            p = 0.0;
        if (p >= 1.0)
            p = 0.99999999;
        mStage = stage;
        mStagePhase = static_cast<int32_t>(static_cast<uint32_t>(p * 2147483648.0));
        return p;
    }
    // The stage and phase of another envelope of the same kind.
    void copyStagePosition(const StagedEnvelope& other) noexcept
    {
        mStagePhase = other.mStagePhase;
        mStage = other.mStage;
    }

    float mControlStepInverse = 1.0f;
    int32_t mControlStep = 1;
    int32_t mStage = 0;
    int32_t mStagePhase = 0;
};
