/*
 * Keeps a table of breakpoint stages and the state of the segment being walked, counted in control
 * steps. reset solves the first segment as a multiplier and an addend, and release points the
 * envelope at the stages after the loop and works out how long they last. From then on passFrames
 * counts rendered frames until isFinished reports the end. The stages, loop, sample rate and
 * control step must be in place before reset, which derives the segment from them.
 */
#include "Engine/Modulation/Envelopes/MultiStageEnvelope.h"

#include "Engine/Modulation/ModulatorMath.h"

#include <cmath>

MultiStageEnvelope::MultiStageEnvelope() noexcept
{
    mCategory = ModulatorCategory::Envelope;
    mSmoothing = 0.2f;
    mReleaseAware = 1;
}

void MultiStageEnvelope::setControlStep(int frames) noexcept
{
    if (frames <= 1)
        frames = 32;
    mControlStep = frames;
    mStepReciprocal = 1.0f / static_cast<float>(frames);
}

float MultiStageEnvelope::curveFromSlope(float slope) noexcept
{
    double s = slope == 0.0f || slope != slope ? 0.5 : slope;
    // Keeps g away from 0, which is divided by, and from 1, which would make the factor 0 and its
    // logarithm infinite.
    s = s < 0.001 ? 0.001 : (s > 0.999 ? 0.999 : s);
    double g = s <= 0.5 ? 2.0 * s * s : -1.0 + 4.0 * s - 2.0 * s * s;
    double f = 1.0 / g - 1.0;
    return static_cast<float>(f * f);
}

void MultiStageEnvelope::setStage(int index, float milliseconds, float level, float slope) noexcept
{
    if (index < 0 || index >= kMaxStages)
        return;
    // A NaN fails the comparison and so counts as 1 ms.
    float ms = milliseconds > 1.0f ? milliseconds : 1.0f;
    if (ms > 1.0e7f)
        ms = 1.0e7f;
    level = modmath::finiteOr(level, 0.0f);
    if (level > -1e-12f && level < 1e-12f)
        level = 1e-12f;
    mStages[index] = {ms * 0.001f, level, curveFromSlope(slope)};
}

void MultiStageEnvelope::setLoop(int newLoopStart, int newLoopEnd, int newReleaseEnd) noexcept
{
    // The release end is settled first because clampIndex holds both loop indices to it: with a
    // release end of 3, a loop end of 5 becomes 3.
    mReleaseEnd = newReleaseEnd < -1 ? -1 : (newReleaseEnd > kMaxStages - 1 ? kMaxStages - 1 : newReleaseEnd);
    auto clampIndex = [this](int i) { return i < -1 ? -1 : (i > mReleaseEnd ? mReleaseEnd : i); };
    mLoopStart = clampIndex(newLoopStart);
    mLoopEnd = clampIndex(newLoopEnd);
}

void MultiStageEnvelope::reset() noexcept
{
    mReleased = false;
    mFramesSinceRelease = 0;
    mNextStage = -1;
    if (mReleaseEnd < 0) {
        // No stage in use: hold at rest.
        mRawValue = mOutputValue = 0.0f;
        mMultiplier = 1.0f;
        mAddend = 0.0f;
        mStepsLeft = 65535;
        return;
    }
    // The envelope starts from the level where its last release stage ends.
    double start = mStages[mReleaseEnd].level;
    mRawValue = mOutputValue = static_cast<float>(start);
    int index = 0;
    double target = mStages[0].level;
    double curve = mStages[0].curve;
    double time = mStages[0].time;
    // A first stage longer than 0.1 s is put off: a flat 5 ms segment at the start level comes
    // first, and index -1 stands for it.
    if (time > 0.1) {
        index = -1;
        target = start;
        curve = 1.0;
        time = 0.005;
    } else if (mLoopEnd == -1) {
        // The first release stage may start anywhere: shorten it by the part
        // of the way that start already covers.
        if (start == target) {
            time = 0.0;
        } else {
            bool rising = start < target;
            double a = rising ? -1.05 : 1.05;
            bool scale = rising ? (start > -1.05 && target > -1.05) : (start < 1.05 && target < 1.05);
            if (scale) {
                // x is the part of the way already covered, measured from 1.05 beyond zero on the
                // far side: a straight rise from 0 to 1 has x = 1.05 / 2.05, about 0.51, and keeps
                // about 49% of its time.
                double x = (start - a) / (target - a);
                if (curve < 1.0)
                    time = time * (1.0 - std::log(1.0 + x * (curve - 1.0)) / std::log(curve));
                else
                    time = time * (1.0 - x);
            }
        }
    }
    // The length in control steps, less the rounding error left by the previous reset. 5 ms at
    // 48000 Hz with step 32 is 7.5: the first time n is 8 and the residue 0.5, the next time n is
    // 7.
    double x = time * mSampleRate * mStepReciprocal - mResidue;
    if (!(x > 0.0))
        x = 0.0;
    if (x > 1.0e9)
        x = 1.0e9;
    auto n = static_cast<int32_t>(x + 0.5);
    mResidue = static_cast<float>(n - x);
    if (n == 0)
        n = 1;
    mStepsLeft = n;
    double multiplier;
    double addend;
    if (curve > 0.99999f && curve < 1.00001f) {
        multiplier = 1.0;
        addend = (target - start) / n;
    } else {
        if (curve * start > 1000.0)
            curve = 1000.0 / start;
        if (curve * start < -1000.0)
            curve = -1000.0 / start;
        // Solved so that n rounds of value * multiplier + addend lead from start to target: from 0
        // to 1 with curve 49 and n = 2, the multiplier is 7 and the addend 0.125, giving 0.125,
        // then 1.
        multiplier = std::pow(curve, 1.0 / n);
        addend = (1.0 - multiplier) * (target - start * curve) / (1.0 - curve);
    }
    // A start of 1000 with a larger curve gets here: the limit above turns the curve into 1, and
    // the addend becomes 0 / 0. The segment then holds its value.
    if (!std::isfinite(multiplier) || !std::isfinite(addend)) {
        multiplier = 1.0;
        addend = 0.0;
    }
    if (addend > -1e-30 && addend < 1e-30)
        addend = 0.0;
    mMultiplier = static_cast<float>(multiplier);
    mAddend = static_cast<float>(addend);
    mNextStage = index == mLoopEnd ? mLoopStart + 1 : index + 1;
}

void MultiStageEnvelope::release(int) noexcept
{
    if (!mReleased) {
        mReleased = true;
        // One step left makes the first stage after the loop due at the next control step,
        // wherever the current segment stands.
        mNextStage = mLoopEnd + 1;
        mStepsLeft = 1;
        mFramesSinceRelease = 0;
        double seconds = 0.0;
        // With a loop end of 1 and a release end of 3, stages 2 and 3 count: 100 ms and 50 ms make
        // 7200 frames at 48000 Hz. With no stage after the loop the sum is 0, and the envelope is
        // finished at once.
        for (int i = mLoopEnd + 1; i <= mReleaseEnd; ++i)
            seconds += mStages[i].time;
        mReleaseFrames = static_cast<int64_t>(seconds * mSampleRate);
    }
    ownerObject().setReleased(true);
}

bool MultiStageEnvelope::isFinished() const noexcept
{
    return mReleased && mFramesSinceRelease >= mReleaseFrames;
}

void MultiStageEnvelope::setPosition(const ModulatorPosition& position) noexcept
{
    // One integer carries two fields, the next stage in bits 26 to 30 and the steps left in the
    // low 26 bits: stage 3 with 8 steps is 201326600. getPosition packs the same layout, so both
    // must change together.
    auto packed = static_cast<uint32_t>(position.stage);
    mNextStage = static_cast<int32_t>((packed >> 26) & 31u);
    mStepsLeft = static_cast<int32_t>(packed & 0x03FFFFFFu);
    mRawValue = static_cast<float>(position.position);
    mMultiplier = position.multiplier;
    mAddend = position.addend;
}

void MultiStageEnvelope::getPosition(ModulatorPosition& out) const noexcept
{
    out.position = mRawValue;
    out.stage = static_cast<int32_t>((static_cast<uint32_t>(mNextStage) << 26)
                                     | (static_cast<uint32_t>(mStepsLeft) & 0x03FFFFFFu));
    out.multiplier = mMultiplier;
    out.addend = mAddend;
}

void MultiStageEnvelope::copyParameters(const Modulator& otherBase) noexcept
{
    const auto& other = static_cast<const MultiStageEnvelope&>(otherBase);
    takeBypass(other);
    // Entries past the other envelope's release end are not in use there and keep their old
    // contents here.
    for (int i = 0; i <= other.mReleaseEnd && i < kMaxStages; ++i)
        mStages[i] = other.mStages[i];
    mReleaseEnd = other.mReleaseEnd;
    mLoopStart = other.mLoopStart;
    mLoopEnd = other.mLoopEnd;
    mControlStep = other.mControlStep;
    mStepReciprocal = other.mStepReciprocal;
}

void MultiStageEnvelope::copyState(const Modulator& otherBase) noexcept
{
    const auto& other = static_cast<const MultiStageEnvelope&>(otherBase);
    mRawValue = other.mRawValue;
    mOutputValue = other.mOutputValue;
    mStepsLeft = other.mStepsLeft;
    mMultiplier = other.mMultiplier;
    mAddend = other.mAddend;
    mNextStage = other.mNextStage;
}

float MultiStageEnvelope::currentValue() const noexcept
{
    return mOutputValue * mAppliedAmount + mOutputOffset;
}

void MultiStageEnvelope::passFrames(int frames) noexcept
{
    beginBlock(frames);
    // Replayed values belong to frames already counted, so returning here keeps the release from
    // running out early.
    if (mSourceBuffer)
        return;
    if (mReleased && frames > 0)
        mFramesSinceRelease += frames;
    endBlock();
}
