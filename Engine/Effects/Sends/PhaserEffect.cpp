/*
 * Adds a phase-shifted copy of the send input to the output, passing each channel through a chain
 * of kStages first-order all-pass stages. One LFO per channel sweeps the coefficient, recomputed
 * every frame, and the last stage's output feeds the next frame's input. applySettings sets rate,
 * depth and feedback and places the second LFO relative to the first, while process carries the
 * stage states from block to block.
 */
#include "Engine/Effects/Sends/PhaserEffect.h"

#include "Engine/Effects/Filters/FilterDesign.h"
#include "Engine/Effects/Sends/FrameRing.h"
#include "Engine/Effects/Sends/ModulatedDelayEffect.h"

#include <cmath>

namespace {

constexpr float kPhaserSweepScale = 0.05431093007467753f * 0.3141666054725647f;
constexpr float kSweepFloor = 0.01916665956377983f;

double positionOf(const SineLfo& lfo) noexcept
{
    ModulatorPosition p;
    lfo.getPosition(p);
    return p.position;
}

// The all-pass coefficient for a sweep value x (0..3 times the depth).
inline float allpassCoefficient(float x) noexcept
{
    float e = 1.0f;
    if (!(x > -0.00001f && x < 0.00001f)) {
        // A sixth-order series for the exponential of x, so the sweep is exponential. An x of 0
        // gives w = 0.019 and a coefficient of about 0.962; an x of 3 gives w = 0.333 and a
        // coefficient of 0.5.
        e = 1.0f + x * (1.0f + x * (0.5f + x * (1.0f / 6.0f + x * (1.0f / 24.0f + x * (1.0f / 120.0f + x / 720.0f)))));
    }
    const float w = (e - 1.0f) * kPhaserSweepScale + kSweepFloor;
    return (1.0f - w) / (1.0f + w);
}

} // namespace

void PhaserEffect::setSampleRate(float rate) noexcept
{
    SendEffectBase::setSampleRate(rate);
    for (SineLfo& lfo : mLfos) {
        lfo.setSampleRate(usableSampleRate());
    }
    // Old stage states are dropped here, whereas setSampleRateValue keeps them.
    for (int i = 0; i < 2 * kStages; ++i) {
        mInputStates[i] = mOutputStates[i] = 0.0f;
    }
}

void PhaserEffect::setSampleRateValue(float rate) noexcept
{
    SendEffectBase::setSampleRateValue(rate);
    for (SineLfo& lfo : mLfos) {
        lfo.setSampleRateValue(usableSampleRate());
    }
}

void PhaserEffect::applySettings(const PhaserSettings& settings, float tempo) noexcept
{
    // Unsynced speeds come through unclamped; held to the same 0..8 Hz, the
    // LFO rotation stays a sine.
    const float hz =
        limitSetting(settings.noteValue_speed.rateFactor(settings.speed, tempo, 0.0f, kMaxRateHz), 0.0f, kMaxRateHz, 0.0f);
    mDepth = limitSetting(settings.depth, 0.0f, 1.0f, 0.0f);
    for (SineLfo& lfo : mLfos) {
        lfo.setFrequency(hz);
    }
    for (SineLfo& lfo : mLfos) {
        lfo.setAmount(mDepth, false);
    }
    mFeedbackGain = 0.85f * limitSetting(settings.feedback, 0.0f, 1.0f, 0.0f);
    mPhaseOffset = limitSetting(settings.phase, 0.0f, 1.0f, 0.0f) * 0.25f;
    // The second LFO is placed from the first one's current phase, so repeated updates do not add
    // up the offset.
    FlangerEffect::alignLfo(mLfos[1], FlangerEffect::wrap(positionOf(mLfos[0]) + mPhaseOffset));
}

void PhaserEffect::process(const SendBlock& io) noexcept
{
    if (!mEnabled || io.frames <= 0) {
        return;
    }
    const int32_t n = io.frames;
    const float send = mSendLevel;
    const float level = mReturnLevel;
    const float feedback = mFeedbackGain;
    const float* const inputs[2] = {io.inLeft, io.inRight};
    float* const outputs[2] = {io.outLeft, io.outRight};
    for (int32_t i = 0; i < n; ++i) {
        for (int ch = 0; ch < 2; ++ch) {
            SineLfo& lfo = mLfos[ch];
            lfo.s = lfo.s - lfo.k * lfo.c;
            lfo.c = lfo.c + lfo.k * lfo.s;
            lfo.w = lfo.w + (lfo.s - lfo.w) * lfo.mSmoothing;
            const float c = allpassCoefficient(3.0f * (lfo.mAppliedAmount * lfo.w + lfo.mHalfAmountAbs));
            float* in = mInputStates + kStages * ch;
            float* out = mOutputStates + kStages * ch;
            float u = send * inputs[ch][i] + feedback * out[kStages - 1];
            // Subtracting infinity or NaN from itself gives NaN, so the test fails and such input
            // enters the chain as 0.
            u = u - u == 0.0f ? u : 0.0f;
            for (int s = 0; s < kStages; ++s) {
                // out[s] and in[s] still hold the previous frame here, so both may be overwritten
                // only after y is computed. The result then becomes the input of the next stage.
                const float y = c * (u + out[s]) - in[s];
                out[s] = y + kDenormalGuard;
                in[s] = u + kDenormalGuard;
                u = out[s];
            }
            outputs[ch][i] += level * u;
        }
    }
    // Checked once per block: one bad state clears both channels, since it would otherwise keep
    // circulating through the feedback.
    if (!allFiniteIn(mInputStates, 2 * kStages) || !allFiniteIn(mOutputStates, 2 * kStages)) {
        for (int i = 0; i < 2 * kStages; ++i) {
            mInputStates[i] = mOutputStates[i] = 0.0f;
        }
    }
}
