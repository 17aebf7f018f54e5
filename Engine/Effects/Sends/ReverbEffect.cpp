/*
 * Adds a stereo reverb tail to the output buffers. Each frame passes through the pre-delay, the
 * cross-mixed low-pass, the parallel combs and the serial all-passes; the lines share one ring but
 * keep their own indices and lengths. reset derives the comb and all-pass lengths from the sample
 * rate, so a new rate reaches those lines through it, while applySettings changes gains and the
 * pre-delay length and leaves the stored sound alone.
 */
#include "Engine/Effects/Sends/ReverbEffect.h"

#include <cmath>

namespace {

// Line lengths in ms for the left comb and all-pass lines at any rate; the
// right combs are 23 frames (at 44.1 kHz) longer, the right all-passes
// shorter.
constexpr double kCombMs[ReverbEffect::kCombs] = {25.306122448979593, 26.93877551020408,  28.95691609977324,
                                                  30.74829931972789,  32.244897959183675, 33.80952380952381,
                                                  35.30612244897959,  36.666666666666664};
constexpr double kCombSpreadMs = 0.5215419501133787;
constexpr double kAllpassLeftMs[ReverbEffect::kAllpasses] = {13.129251700680273, 10.52154195011338,
                                                             8.253968253968255, 5.62358276643991};
constexpr double kAllpassRightMs[ReverbEffect::kAllpasses] = {12.607709750566894, 10.0, 7.732426303854876,
                                                              5.1020408163265305};
constexpr int kPreDelayLeft = 24;
constexpr int kPreDelayRight = 25;
constexpr int kFirstAllpassChannel = 16;

// Drops the fraction and limits the result to 1..kRingFrames. At 48 kHz the first left comb gets
// 48 * 25.306 = 1214.7, so 1214 frames, and its right partner 48 * 25.828 = 1239.7, so 1239.
int32_t lineLength(double framesPerMs, double ms) noexcept
{
    const double frames = std::trunc(framesPerMs * ms);
    return frames < 1.0 ? 1 : (frames > ReverbEffect::kRingFrames ? ReverbEffect::kRingFrames : static_cast<int32_t>(frames));
}

// The test is >= rather than ==, so an index left beyond a line that has just been shortened
// returns to 0 at the next step, and a length of 0 holds the index at 0.
inline int32_t advance(int32_t index, int32_t length) noexcept
{
    const int32_t next = index + 1;
    return next >= length ? 0 : next;
}

} // namespace

void ReverbEffect::reset() noexcept
{
    mLowpass.resetState();
    mRing.clear();
    const double framesPerMs = static_cast<double>(usableSampleRate()) * 0.001;
    for (int k = 0; k < kCombs; ++k) {
        mCombLength[2 * k] = lineLength(framesPerMs, kCombMs[k]);
        mCombLength[2 * k + 1] = lineLength(framesPerMs, kCombMs[k] + kCombSpreadMs);
    }
    for (int j = 0; j < kAllpasses; ++j) {
        mAllpassLength[2 * j] = lineLength(framesPerMs, kAllpassLeftMs[j]);
        mAllpassLength[2 * j + 1] = lineLength(framesPerMs, kAllpassRightMs[j]);
    }
    for (int32_t& i : mCombIndex) {
        i = 0;
    }
    for (int32_t& i : mAllpassIndex) {
        i = 0;
    }
    for (float& s : mCombStates) {
        s = 0.0f;
    }
    mPreDelayIndex = 0;
}

void ReverbEffect::setSampleRate(float rate) noexcept
{
    SendEffectBase::setSampleRate(rate);
    mLowpass.setSampleRate(rate);
}

void ReverbEffect::applySettings(const ReverbSettings& settings) noexcept
{
    // Room size 0..1 maps to a comb feedback of 0.65..0.95.
    mCombFeedback = 0.3f * limitSetting(settings.roomsize, 0.0f, 1.0f, 0.0f) + 0.65f;
    mAllpassFeedback = 0.5f;
    // Weight of the new sample in the comb damping: colour 1 gives 1, no smoothing, and colour 0
    // gives 0.65, which darkens each pass through the loop.
    mDamp = 1.0f - 0.35f * (1.0f - limitSetting(settings.color, 0.0f, 1.0f, 0.0f));
    // Stereo 1 gives 0 and keeps the channels apart; stereo 0 gives 0.5, an equal mix on both
    // sides.
    mCross = 0.5f - 0.5f * limitSetting(settings.stereo, 0.0f, 1.0f, 0.0f);
    // The pre-delay may be empty (one frame of delay) but never longer than
    // its line, so its index stays inside the ring.
    const double frames = std::trunc(static_cast<double>(settings.preDelay) * usableSampleRate() * 0.001);
    // At 48 kHz a pre-delay of 20 ms gives 960 frames. The index is not moved, as advance brings
    // it back into a shorter line.
    mPreDelayLength = frames > 0.0 ? (frames < kRingFrames ? static_cast<int32_t>(frames) : kRingFrames) : 0;
    mLowpass.updateCoefficients(unitClamp(0.25f + 0.75f * (1.0f - settings.filter)), 0.0f);
}

void ReverbEffect::process(const SendBlock& io) noexcept
{
    // Nothing moves while the effect is disabled, so the lines keep their content until it runs
    // again.
    if (!mEnabled || io.frames <= 0) {
        return;
    }
    const int32_t n = io.frames;
    const float cross = mCross;
    const float keep = 1.0f - cross;
    const float damp = mDamp;
    const float undamped = 1.0f - damp;
    const float feedback = mCombFeedback;
    const float g = mAllpassFeedback;
    const float level = mReturnLevel;
    const float send = mSendLevel;
    const SectionCoefficients lp = mLowpass.mCoefficients;
    SectionHistory lpLeft = mLowpass.mHistory[0];
    SectionHistory lpRight = mLowpass.mHistory[1];
    for (int32_t i = 0; i < n; ++i) {
        // Pre-delay.
        float* pre = mRing.frames[mPreDelayIndex];
        // The old frame is read before the new input overwrites it, which makes the delay equal to
        // the line length.
        const float a = kInputGain * pre[kPreDelayLeft];
        const float b = kInputGain * pre[kPreDelayRight];
        pre[kPreDelayLeft] = sanitize(send * io.inLeft[i]);
        pre[kPreDelayRight] = sanitize(send * io.inRight[i]);
        mPreDelayIndex = advance(mPreDelayIndex, mPreDelayLength);

        // Input cross-mix and low-pass.
        const float yl = stepSection(lp, lpLeft, keep * a + cross * b);
        const float yr = stepSection(lp, lpRight, cross * a + keep * b);

        // Combs: every output is read before any is written.
        float outputs[2 * kCombs];
        float sum[2] = {0.0f, 0.0f};
        for (int c = 0; c < 2 * kCombs; ++c) {
            outputs[c] = mRing.frames[mCombIndex[c]][c];
            sum[c & 1] += outputs[c];
        }
        for (int c = 0; c < 2 * kCombs; ++c) {
            // The two weights add up to 1, so damping leaves the lowest frequencies at full level
            // and the comb feedback alone sets their decay.
            const float state = undamped * mCombStates[c] + damp * outputs[c] + kDenormalGuard;
            mCombStates[c] = state;
            mRing.frames[mCombIndex[c]][c] = feedback * state + ((c & 1) ? yr : yl);
            mCombIndex[c] = advance(mCombIndex[c], mCombLength[c]);
        }

        // All-passes in series per channel.
        float in[2] = {sum[0], sum[1]};
        for (int j = 0; j < kAllpasses; ++j) {
            for (int side = 0; side < 2; ++side) {
                const int line = 2 * j + side;
                float* slot = &mRing.frames[mAllpassIndex[line]][kFirstAllpassChannel + line];
                const float out = *slot - g * in[side];
                *slot = in[side] + g * out;
                in[side] = out;
            }
        }
        io.outLeft[i] += level * (keep * in[0] + cross * in[1]);
        io.outRight[i] += level * (keep * in[1] + cross * in[0]);
        // The indices step once per frame, after both channels have used them.
        for (int line = 0; line < 2 * kAllpasses; ++line) {
            mAllpassIndex[line] = advance(mAllpassIndex[line], mAllpassLength[line]);
        }
    }
    // The filter ran on local copies of its history; a non-finite result is replaced by silence so
    // that it can't carry into the next block.
    mLowpass.mHistory[0] = isFinite(lpLeft) ? lpLeft : SectionHistory{};
    mLowpass.mHistory[1] = isFinite(lpRight) ? lpRight : SectionHistory{};
    if (!allFiniteIn(mCombStates, 2 * kCombs)) {
        // Only an overflow gets here (the inputs are finite and every loop
        // gain below 1); start over with silent lines.
        reset();
    }
}
