/*
 * Implements chorus and flanger as delay taps swept by sine LFOs over a shared stereo ring buffer.
 * The common base turns milliseconds and depth into frames, keeps the LFO phases in relation to
 * each other and reads one interpolated tap; the two effects differ in the number of taps and in
 * feedback. applySettings fixes delay, LFO speed and phases, and process then writes the input
 * into the ring, reads the taps and adds them to the output buses. Ring position and LFO states
 * carry over from block to block.
 */
#include "Engine/Effects/ModulatedDelayEffect.h"

#include "Engine/Effects/FilterDesign.h"

#include <cmath>

template <int Lfos>
void ModulatedDelayEffect<Lfos>::reset() noexcept
{
    mRing.clear();
    for (SineLfo& lfo : mLfos) {
        lfo.reset();
    }
}

// The base class takes the rate first, so that usableSampleRate() already reflects it when the
// LFOs are set.
template <int Lfos>
void ModulatedDelayEffect<Lfos>::setSampleRate(float rate) noexcept
{
    SendEffectBase::setSampleRate(rate);
    for (SineLfo& lfo : mLfos) {
        lfo.setSampleRate(usableSampleRate());
    }
}

template <int Lfos>
void ModulatedDelayEffect<Lfos>::setSampleRateValue(float rate) noexcept
{
    SendEffectBase::setSampleRateValue(rate);
    for (SineLfo& lfo : mLfos) {
        lfo.setSampleRateValue(usableSampleRate());
    }
}

template <int Lfos>
double ModulatedDelayEffect<Lfos>::lfoPosition(const SineLfo& lfo) noexcept
{
    ModulatorPosition p;
    lfo.getPosition(p);
    return p.position;
}

template <int Lfos>
void ModulatedDelayEffect<Lfos>::setLfoPosition(SineLfo& lfo, double cycles) noexcept
{
    ModulatorPosition p;
    p.position = cycles;
    lfo.setPosition(p);
}

// Phase is circular, so the shorter way round counts: 0.98 against a target of 0.02 differs by
// 0.96, which becomes 0.04. An LFO within the tolerance is left alone, so repeated updates do not
// make its tap jump.
template <int Lfos>
void ModulatedDelayEffect<Lfos>::alignLfo(SineLfo& lfo, double cycles) noexcept
{
    double distance = std::fabs(lfoPosition(lfo) - cycles);
    distance = distance > 0.5 ? 1.0 - distance : distance;
    if (distance > kLfoAlignTolerance) {
        setLfoPosition(lfo, cycles);
    }
}

// Brings a sum of phases back below one cycle, for example 1.25 to 0.25. The first test also
// catches NaN and infinity, for which the subtraction would never arrive below one.
template <int Lfos>
double ModulatedDelayEffect<Lfos>::wrap(double cycles) noexcept
{
    if (!(cycles < 1e9)) {
        return 0.0;
    }
    while (cycles >= 1.0) {
        cycles -= 1.0;
    }
    return cycles;
}

// Ten milliseconds at 48000 Hz give a base of 480 frames, held between kMinDelayFrames and
// kRingFrames - 1. A NaN time fails the comparison and takes the upper limit.
template <int Lfos>
void ModulatedDelayEffect<Lfos>::setDelay(float ms, double depthFrames) noexcept
{
    const double frames = std::trunc(static_cast<double>(usableSampleRate()) * ms * 0.001);
    int32_t base = frames < kRingFrames - 1 ? static_cast<int32_t>(frames) : kRingFrames - 1;
    base = base > kMinDelayFrames ? base : kMinDelayFrames;
    mBaseFrames = base;
    if (!(depthFrames >= 0.0)) {
        depthFrames = 0.0;
    }
    // Keeps the sweep depth shorter than the delay it swings around: with a base of 100 frames, a
    // depth of 150 becomes 99.
    if (std::trunc(depthFrames) >= base) {
        depthFrames = base - 1;
    }
    for (SineLfo& lfo : mLfos) {
        lfo.setAmount(static_cast<float>(depthFrames), false);
    }
}

// Advances the LFO by one sample and reads the ring at the swept position, so it must be called
// exactly once per LFO and frame.
template <int Lfos>
float ModulatedDelayEffect<Lfos>::readTap(SineLfo& lfo, float base, int32_t frames, int channel) noexcept
{
    lfo.s = lfo.s - lfo.k * lfo.c;
    // Uses the s just computed. With the old value the pair would grow in amplitude at every step
    // instead of staying on its orbit.
    lfo.c = lfo.c + lfo.k * lfo.s;
    lfo.w = lfo.w + (lfo.s - lfo.w) * lfo.mSmoothing;
    const float pos = base + 2.0f * lfo.mAppliedAmount * lfo.w;
    // floor without a library call; the position is a few thousand at most.
    int32_t whole = static_cast<int32_t>(pos);
    // The cast rounds towards zero, so a negative position needs one less: -0.25 becomes 0 and
    // then -1.
    whole -= pos < static_cast<float>(whole) ? 1 : 0;
    // Takes off the block length the callers added to base. The mask on each index below then
    // handles the wrap, negative indices included.
    const int32_t k = whole - frames;
    const float t = 1.0f + (pos - static_cast<float>(whole));
    const int32_t mask = mRing.mask;
    const float x0 = mRing.frames[(k - 2) & mask][channel];
    const float x1 = mRing.frames[(k - 1) & mask][channel];
    const float x2 = mRing.frames[k & mask][channel];
    const float x3 = mRing.frames[(k + 1) & mask][channel];
    const float t1 = t - 1.0f;
    const float t2 = t - 2.0f;
    const float t3 = t - 3.0f;
    // Cubic Lagrange interpolation through four neighbouring frames, with t running from 1 to 2.
    // At t = 1 the result is exactly x1; at t = 1.5 the weights are -0.0625, 0.5625, 0.5625 and
    // -0.0625, which add up to one.
    return (x3 * t * t1 * t2 - x0 * t1 * t2 * t3) * (1.0f / 6.0f) + (x1 * t * t2 - x2 * t * t1) * t3 * 0.5f;
}

// The template's member bodies are in this source file, so the two sizes in use must be
// instantiated here for other files to link against them.
template class ModulatedDelayEffect<4>;
template class ModulatedDelayEffect<2>;

void ChorusEffect::reset() noexcept
{
    ModulatedDelayEffect<4>::reset();
    mPhaseOffset = 0.25f;
    for (float& s : mTapStates) {
        s = 0.0f;
    }
}

void ChorusEffect::applySettings(const ChorusSettings& settings, float tempo) noexcept
{
    // Unsynced speeds come through unclamped; held to the same 0..8 Hz, the
    // LFO rotation stays a sine.
    const float hz =
        limitSetting(settings.noteValue_speed.rateFactor(settings.speed, tempo, 0.0f, kMaxRateHz), 0.0f, kMaxRateHz, 0.0f);
    setDelay(settings.baseDelay, static_cast<double>(limitSetting(settings.depth, 0.0f, 1.0f, 0.0f)) * kDepthFrames);
    // Copied after setDelay, which has just brought mBaseFrames within its limits.
    mDelayFrames = mBaseFrames;
    mHalfDelayFrames = mDelayFrames / 2;
    for (SineLfo& lfo : mLfos) {
        lfo.setFrequency(hz);
    }
    // A phase of 1 is a quarter cycle between left and right, 0.5 an eighth. LFO 0 is the
    // reference and is not moved; the other three are placed from its current position.
    mPhaseOffset = limitSetting(settings.phase, 0.0f, 1.0f, 0.0f) * 0.25f;
    const double first = lfoPosition(mLfos[0]);
    alignLfo(mLfos[1], wrap(first + mPhaseOffset));
    // Set from LFO 0 rather than moved on from its own phase, so repeated
    // updates (automation) do not make the third tap jump.
    const double third = wrap(first + kThirdLfoOffset);
    alignLfo(mLfos[2], third);
    alignLfo(mLfos[3], wrap(third + mPhaseOffset));
}

void ChorusEffect::process() noexcept
{
    if (!mEnabled || mFrameCount <= 0) {
        return;
    }
    const int32_t n = mFrameCount;
    const int32_t mask = mRing.mask;
    const float send = mSendLevel;
    const float level = mReturnLevel;
    int32_t w = mRing.writeIndex;
    // The two positions run on past the end of the ring during the block; only readTap wraps them.
    float full = static_cast<float>((w - mDelayFrames) & mask) + static_cast<float>(n);
    float half = static_cast<float>((w - mHalfDelayFrames) & mask) + static_cast<float>(n);
    for (int32_t i = 0; i < n; ++i) {
        mRing.frames[w][0] = sanitize(send * mLeft[i]);
        mRing.frames[w][1] = sanitize(send * mRight[i]);
        const float taps[4] = {readTap(mLfos[0], full, n, 0), readTap(mLfos[1], full, n, 1),
                               readTap(mLfos[2], half, n, 0), readTap(mLfos[3], half, n, 1)};
        for (int j = 0; j < 4; ++j) {
            // One-pole smoothing that moves each state 95 percent of the way to its new tap value.
            mTapStates[j] = mTapStates[j] + kDenormalGuard + 0.95f * (taps[j] - mTapStates[j]);
        }
        mOutputLeft[i] += level * mTapStates[0];
        mOutputRight[i] += level * mTapStates[1];
        mOutputLeft[i] += level * mTapStates[2];
        mOutputRight[i] += level * mTapStates[3];
        w = (w + 1) & mask;
        full += 1.0f;
        half += 1.0f;
    }
    mRing.writeIndex = w;
    // The smoothing feeds on its own state, so a single NaN would stay there for good; clearing
    // the states lets the next block start afresh.
    if (!allFiniteIn(mTapStates, 4)) {
        for (float& s : mTapStates) {
            s = 0.0f;
        }
    }
}

void FlangerEffect::applySettings(const FlangerSettings& settings, float tempo) noexcept
{
    // Unsynced speeds come through unclamped; held to the same 0..8 Hz, the
    // LFO rotation stays a sine.
    const float hz =
        limitSetting(settings.noteValue_speed.rateFactor(settings.speed, tempo, 0.0f, kMaxRateHz), 0.0f, kMaxRateHz, 0.0f);
    setDelay(settings.color, static_cast<double>(limitSetting(settings.depth, 0.0f, 1.0f, 0.0f)) * kDepthFrames);
    mDelayFrames = mBaseFrames;
    for (SineLfo& lfo : mLfos) {
        lfo.setFrequency(hz);
    }
    // Even full feedback stays at 0.95, so the recirculating signal loses level on each pass.
    mFeedbackGain = limitSetting(settings.feedback, 0.0f, 1.0f, 0.0f) * 0.95f;
    mPhaseOffset = limitSetting(settings.phase, 0.0f, 1.0f, 0.0f) * 0.25f;
    alignLfo(mLfos[1], wrap(lfoPosition(mLfos[0]) + mPhaseOffset));
}

void FlangerEffect::process() noexcept
{
    if (!mEnabled || mFrameCount <= 0) {
        return;
    }
    const int32_t n = mFrameCount;
    const int32_t mask = mRing.mask;
    const float send = mSendLevel;
    const float level = mReturnLevel;
    const float feedback = mFeedbackGain;
    int32_t w = mRing.writeIndex;
    float base = static_cast<float>((w - mDelayFrames) & mask) + static_cast<float>(n);
    for (int32_t i = 0; i < n; ++i) {
        float* slot = mRing.frames[w];
        // The input is stored before the taps are read, so that a tap reaching the current slot
        // finds this frame's input there.
        slot[0] = sanitize(send * mLeft[i]);
        slot[1] = sanitize(send * mRight[i]);
        const float left = readTap(mLfos[0], base, n, 0);
        mOutputLeft[i] += level * left;
        // Feedback is subtracted: input 0.5 with a tap of 0.4 and a gain of 0.95 stores about
        // 0.12. The value passes through sanitize again because it will come back through the
        // loop.
        slot[0] = sanitize(slot[0] + (kDenormalGuard - feedback * left));
        const float right = readTap(mLfos[1], base, n, 1);
        mOutputRight[i] += level * right;
        slot[1] = sanitize(slot[1] + (kDenormalGuard - feedback * right));
        w = (w + 1) & mask;
        base += 1.0f;
    }
    mRing.writeIndex = w;
}
