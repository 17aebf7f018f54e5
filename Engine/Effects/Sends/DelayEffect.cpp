/*
 * Runs a stereo echo by writing the send input plus cross-fed repeats into a ring and reading them
 * back through one-pole low-pass filters. applySettings sets the gains and the distance between
 * the two ring indices; process moves both indices together, so the distance holds until the next
 * settings. After reset the feedback gain is 0, which also mutes the input, so echoes start with
 * the next applySettings.
 */
#include "Engine/Effects/Sends/DelayEffect.h"

#include "Engine/Effects/Filters/FilterDesign.h"

#include <cmath>

void DelayEffect::reset() noexcept
{
    mRing.clear();
    mDampingCoefficient = 1.0f;
    mFeedbackGain = 0.0f;
    mCross = 0.0f;
    mFilterLeft = 0.0f;
    mFilterRight = 0.0f;
}

void DelayEffect::applySettings(const DelaySettings& settings, float tempo) noexcept
{
    const float ms = settings.noteValue_time.timeFactor(settings.time, tempo, 0.0f, kMaxTimeMs);
    const double frames = std::trunc(static_cast<double>(usableSampleRate()) * ms * 0.001);
    const int32_t length = frames > 0.0 ? (frames < mRing.mask ? static_cast<int32_t>(frames) : mRing.mask) : 0;
    // Only the write index moves, so reading goes on where it was; at 44100 Hz, 500 ms puts
    // writing 22050 frames ahead.
    mRing.writeIndex = (mRing.readIndex + length) & mRing.mask;
    mDampingCoefficient = 1.0f - 0.7f * limitSetting(settings.damping, 0.0f, 1.0f, 0.0f);
    mFeedbackGain = 0.98f * limitSetting(settings.feedback, 0.0f, 1.0f, 0.0f);
    mCross = limitSetting(settings.panning, 0.0f, 1.0f, 0.0f);
}

void DelayEffect::process(const SendBlock& io) noexcept
{
    if (!mEnabled || io.frames <= 0) {
        return;
    }
    const int32_t n = io.frames;
    const float g = mFeedbackGain;
    const float same = g * (1.0f - mCross);
    const float other = g * mCross;
    // The feedback gain scales the input too. At full panning same is 0, so the right input is
    // dropped and the left one alternates between the sides.
    const float inLeft = g * mSendLevel;
    const float inRight = same * mSendLevel;
    const float damp = mDampingCoefficient;
    const float level = mReturnLevel;
    const int32_t mask = mRing.mask;
    int32_t w = mRing.writeIndex;
    int32_t r = mRing.readIndex;
    float fl = mFilterLeft;
    float fr = mFilterRight;
    for (int32_t i = 0; i < n; ++i) {
        float* slot = mRing.frames[w];
        io.outLeft[i] += level * fl;
        io.outRight[i] += level * fr;
        // Input and feedback of this frame; anything non-finite is dropped
        // before it can circulate in the line.
        slot[0] = sanitize(inLeft * io.inLeft[i] + (same * fl + other * fr));
        slot[1] = sanitize(inRight * io.inRight[i] + (same * fr + other * fl));
        const float* tap = mRing.frames[r];
        fl += kDenormalGuard + damp * (tap[0] - fl);
        fr += kDenormalGuard + damp * (tap[1] - fr);
        w = (w + 1) & mask;
        r = (r + 1) & mask;
    }
    mRing.writeIndex = w;
    mRing.readIndex = r;
    mFilterLeft = std::isfinite(fl) ? fl : 0.0f;
    mFilterRight = std::isfinite(fr) ? fr : 0.0f;
}
