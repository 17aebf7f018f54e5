/*
 * Produces chorus and flanger sound by writing the send input into a short ring and reading it
 * back at positions that move with an LFO per tap. applySettings notes where the taps read,
 * computes new delays, amounts and phases, and then sets up a glide from the old positions to the
 * new ones. process splits its block into a gliding part and a plain part, and runFrames writes a
 * frame, reads the taps and advances the write index. The shared template holds the ring, the LFOs
 * and the glide state that both effects use.
 */
#include "Engine/Effects/Sends/ModulatedDelayEffect.h"

#include "Engine/Effects/Filters/FilterDesign.h"

#include <cmath>

template <int Lfos>
void ModulatedDelayEffect<Lfos>::reset() noexcept
{
    mRing.clear();
    for (SineLfo& lfo : mLfos) {
        lfo.reset();
    }
    for (int j = 0; j < Lfos; ++j) {
        mTapShift[j] = mTapShiftStep[j] = 0.0f;
    }
    mGlideFramesLeft = 0;
    // With no earlier output to stay continuous with, the next settings take effect without a
    // glide.
    mHasRun = false;
}

template <int Lfos>
void ModulatedDelayEffect<Lfos>::setSampleRate(float rate) noexcept
{
    // The base class takes the rate first, then the LFOs get usableSampleRate() and not the raw
    // argument. Delays already computed in frames stay as they are until the next applySettings.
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

template <int Lfos>
void ModulatedDelayEffect<Lfos>::alignLfo(SineLfo& lfo, double cycles) noexcept
{
    double distance = std::fabs(lfoPosition(lfo) - cycles);
    // Phases lie on a circle, so the shorter way round counts: 0.98 and 0.01 differ by 0.97
    // directly but by 0.03 across the wrap.
    distance = distance > 0.5 ? 1.0 - distance : distance;
    if (distance > kLfoAlignTolerance) {
        setLfoPosition(lfo, cycles);
    }
}

template <int Lfos>
double ModulatedDelayEffect<Lfos>::wrap(double cycles) noexcept
{
    // Catches NaN and values too large for the loop below, where subtracting 1.0 would take very
    // long or no longer change the number. Negative input passes through unchanged.
    if (!(cycles < 1e9)) {
        return 0.0;
    }
    while (cycles >= 1.0) {
        cycles -= 1.0;
    }
    return cycles;
}

template <int Lfos>
void ModulatedDelayEffect<Lfos>::setDelay(float ms, double depthFrames) noexcept
{
    const double frames = std::trunc(static_cast<double>(usableSampleRate()) * ms * 0.001);
    // The comparison is made in double, before the cast, so a long delay cannot overflow the
    // integer. A delay that is not a number fails it and gets the longest delay, 4095 frames. At
    // 44100 Hz, 20 ms gives 882.
    int32_t base = frames < kRingFrames - 1 ? static_cast<int32_t>(frames) : kRingFrames - 1;
    base = base > kMinDelayFrames ? base : kMinDelayFrames;
    mBaseFrames = base;
    if (!(depthFrames >= 0.0)) {
        depthFrames = 0.0;
    }
    // The depth is held below the base delay: a depth of 75 frames on a base of 40 becomes 39.
    if (std::trunc(depthFrames) >= base) {
        depthFrames = base - 1;
    }
    for (SineLfo& lfo : mLfos) {
        lfo.setAmount(static_cast<float>(depthFrames), false);
    }
}

template <int Lfos>
float ModulatedDelayEffect<Lfos>::readTap(SineLfo& lfo, float base, int32_t frames, int channel) noexcept
{
    // The second line uses the s just computed, not the old one. That order gives the rotation a
    // determinant of 1, so the sine neither grows nor dies away over many frames; swapping in the
    // old s would make it grow.
    lfo.s = lfo.s - lfo.k * lfo.c;
    lfo.c = lfo.c + lfo.k * lfo.s;
    lfo.w = lfo.w + (lfo.s - lfo.w) * lfo.mSmoothing;
    const float pos = base + 2.0f * lfo.mAppliedAmount * lfo.w;
    // floor without a library call; the position is a few thousand at most.
    int32_t whole = static_cast<int32_t>(pos);
    // The cast rounds towards zero, so a negative position with a fraction needs one less to be
    // its floor.
    whole -= pos < static_cast<float>(whole) ? 1 : 0;
    const int32_t k = whole - frames;
    // The four frames sit at t = 0, 1, 2 and 3, and t runs from 1 up to 2, so the result lies
    // between x1 and x2. A fraction of 0.5 weights them -0.0625, 0.5625, 0.5625 and -0.0625; a
    // fraction of 0 returns x1 exactly.
    const float t = 1.0f + (pos - static_cast<float>(whole));
    const int32_t mask = mRing.mask;
    const float x0 = mRing.frames[(k - 2) & mask][channel];
    const float x1 = mRing.frames[(k - 1) & mask][channel];
    const float x2 = mRing.frames[k & mask][channel];
    const float x3 = mRing.frames[(k + 1) & mask][channel];
    const float t1 = t - 1.0f;
    const float t2 = t - 2.0f;
    const float t3 = t - 3.0f;
    return (x3 * t * t1 * t2 - x0 * t1 * t2 * t3) * (1.0f / 6.0f) + (x1 * t * t2 - x2 * t * t1) * t3 * 0.5f;
}

template <int Lfos>
void ModulatedDelayEffect<Lfos>::tapPositions(const int32_t (&delays)[Lfos], float (&out)[Lfos]) const noexcept
{
    for (int j = 0; j < Lfos; ++j) {
        // Uses the same sweep term as readTap, so the difference of two results is the jump a
        // listener would hear. Including the current shift lets a change in the middle of a glide
        // start from where the tap really is.
        out[j] = static_cast<float>(-delays[j]) + 2.0f * mLfos[j].mAppliedAmount * mLfos[j].w + mTapShift[j];
    }
}

template <int Lfos>
void ModulatedDelayEffect<Lfos>::startTapGlide(const float (&before)[Lfos], const int32_t (&delays)[Lfos]) noexcept
{
    for (int j = 0; j < Lfos; ++j) {
        // tapPositions adds the shift, so the old one must be gone before the new positions are
        // measured.
        mTapShift[j] = 0.0f;
    }
    float after[Lfos];
    tapPositions(delays, after);
    float largest = 0.0f;
    for (int j = 0; j < Lfos; ++j) {
        mTapShift[j] = before[j] - after[j];
        largest = std::fmax(largest, std::fabs(mTapShift[j]));
    }
    // A shift that is no distance, or more than the ring holds, is no glide.
    if (!mHasRun || !(largest > 0.0f && largest < static_cast<float>(kRingFrames))) {
        for (int j = 0; j < Lfos; ++j) {
            mTapShift[j] = mTapShiftStep[j] = 0.0f;
        }
        mGlideFramesLeft = 0;
        return;
    }
    const float shortest = std::ceil(usableSampleRate() * kTapGlideSeconds);
    // The largest shift sets the length for all taps, so they arrive together. At 44100 Hz the
    // minimum is 221 frames; a move from 882 to 1000 frames is a shift of 118, which at 0.5 per
    // frame needs 236.
    const float frames = std::fmax(shortest, std::ceil(largest / kMaxTapGlideSpeed));
    mGlideFramesLeft = static_cast<int32_t>(frames);
    for (int j = 0; j < Lfos; ++j) {
        mTapShiftStep[j] = mTapShift[j] / frames;
    }
}

template <int Lfos>
void ModulatedDelayEffect<Lfos>::stepTapGlide() noexcept
{
    if (--mGlideFramesLeft > 0) {
        for (int j = 0; j < Lfos; ++j) {
            mTapShift[j] -= mTapShiftStep[j];
        }
    } else {
        // The last step sets the shift to exactly zero instead of subtracting, so no rounding
        // remainder is left for the plain loop, which ignores mTapShift.
        for (int j = 0; j < Lfos; ++j) {
            mTapShift[j] = mTapShiftStep[j] = 0.0f;
        }
    }
}

// The member bodies are in this source file and the header declares these instantiations extern,
// so another LFO count needs its own line here, after the definitions.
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
    int32_t delays[4];
    tapDelays(delays);
    float before[4];
    // Must run before setDelay and the LFO alignment, which change the values the old positions
    // are computed from.
    tapPositions(delays, before);
    setDelay(settings.baseDelay, static_cast<double>(limitSetting(settings.depth, 0.0f, 1.0f, 0.0f)) * kDepthFrames);
    mDelayFrames = mBaseFrames;
    mHalfDelayFrames = mDelayFrames / 2;
    for (SineLfo& lfo : mLfos) {
        lfo.setFrequency(hz);
    }
    mPhaseOffset = limitSetting(settings.phase, 0.0f, 1.0f, 0.0f) * 0.25f;
    const double first = lfoPosition(mLfos[0]);
    alignLfo(mLfos[1], wrap(first + mPhaseOffset));
    // Set from LFO 0 rather than moved on from its own phase, so repeated
    // updates (automation) do not make the third tap jump.
    const double third = wrap(first + kThirdLfoOffset);
    alignLfo(mLfos[2], third);
    alignLfo(mLfos[3], wrap(third + mPhaseOffset));
    tapDelays(delays);
    startTapGlide(before, delays);
}

void ChorusEffect::process(const SendBlock& io) noexcept
{
    if (!mEnabled || io.frames <= 0) {
        return;
    }
    mHasRun = true;
    const int32_t n = io.frames;
    const int32_t mask = mRing.mask;
    const int32_t w = mRing.writeIndex;
    // The block length added here is taken off again in readTap, and keeps the position positive
    // when the sweep reaches below the start of the ring. With the write index at 100, a delay of
    // 882 and 64 frames, this is 3314 + 64 = 3378.
    const float full = static_cast<float>((w - mDelayFrames) & mask) + static_cast<float>(n);
    const float half = static_cast<float>((w - mHalfDelayFrames) & mask) + static_cast<float>(n);
    // A glide may span blocks: with 236 frames left and blocks of 128, the first block glides
    // throughout and the second for 108 frames before the plain loop takes over.
    const int32_t gliding = mGlideFramesLeft < n ? mGlideFramesLeft : n;
    if (gliding > 0) {
        runFrames<true>(io, 0, gliding, full, half);
    }
    if (gliding < n) {
        // The first run advanced only its own copies of the positions, so the second must start
        // that many frames further on. The write index was stored in the ring and needs no such
        // offset.
        const float offset = static_cast<float>(gliding);
        runFrames<false>(io, gliding, n, full + offset, half + offset);
    }
    if (!allFiniteIn(mTapStates, 4)) {
        for (float& s : mTapStates) {
            s = 0.0f;
        }
    }
}

template <bool Gliding>
void ChorusEffect::runFrames(const SendBlock& io, int32_t from, int32_t to, float full, float half) noexcept
{
    // This is the whole block's length even for a partial run, because full and half carry that
    // same offset.
    const int32_t n = io.frames;
    const int32_t mask = mRing.mask;
    const float send = mSendLevel;
    const float level = mReturnLevel;
    int32_t w = mRing.writeIndex;
    for (int32_t i = from; i < to; ++i) {
        mRing.frames[w][0] = sanitize(send * io.inLeft[i]);
        mRing.frames[w][1] = sanitize(send * io.inRight[i]);
        float taps[4];
        if constexpr (Gliding) {
            taps[0] = readTap(mLfos[0], full + mTapShift[0], n, 0);
            taps[1] = readTap(mLfos[1], full + mTapShift[1], n, 1);
            taps[2] = readTap(mLfos[2], half + mTapShift[2], n, 0);
            taps[3] = readTap(mLfos[3], half + mTapShift[3], n, 1);
            stepTapGlide();
        } else {
            taps[0] = readTap(mLfos[0], full, n, 0);
            taps[1] = readTap(mLfos[1], full, n, 1);
            taps[2] = readTap(mLfos[2], half, n, 0);
            taps[3] = readTap(mLfos[3], half, n, 1);
        }
        for (int j = 0; j < 4; ++j) {
            // Each tap passes a light low-pass that covers 95 percent of the remaining distance
            // per frame.
            mTapStates[j] = mTapStates[j] + kDenormalGuard + 0.95f * (taps[j] - mTapStates[j]);
        }
        io.outLeft[i] += level * mTapStates[0];
        io.outRight[i] += level * mTapStates[1];
        io.outLeft[i] += level * mTapStates[2];
        io.outRight[i] += level * mTapStates[3];
        w = (w + 1) & mask;
        full += 1.0f;
        half += 1.0f;
    }
    mRing.writeIndex = w;
}

void FlangerEffect::applySettings(const FlangerSettings& settings, float tempo) noexcept
{
    // Unsynced speeds come through unclamped; held to the same 0..8 Hz, the
    // LFO rotation stays a sine.
    const float hz =
        limitSetting(settings.noteValue_speed.rateFactor(settings.speed, tempo, 0.0f, kMaxRateHz), 0.0f, kMaxRateHz, 0.0f);
    int32_t delays[2] = {mDelayFrames, mDelayFrames};
    float before[2];
    tapPositions(delays, before);
    setDelay(settings.color, static_cast<double>(limitSetting(settings.depth, 0.0f, 1.0f, 0.0f)) * kDepthFrames);
    mDelayFrames = mBaseFrames;
    for (SineLfo& lfo : mLfos) {
        lfo.setFrequency(hz);
    }
    // Staying at or below 0.95 keeps the loop gain under 1, so the repeats fade.
    mFeedbackGain = limitSetting(settings.feedback, 0.0f, 1.0f, 0.0f) * 0.95f;
    mPhaseOffset = limitSetting(settings.phase, 0.0f, 1.0f, 0.0f) * 0.25f;
    alignLfo(mLfos[1], wrap(lfoPosition(mLfos[0]) + mPhaseOffset));
    delays[0] = delays[1] = mDelayFrames;
    startTapGlide(before, delays);
}

void FlangerEffect::process(const SendBlock& io) noexcept
{
    if (!mEnabled || io.frames <= 0) {
        return;
    }
    mHasRun = true;
    const int32_t n = io.frames;
    const float base = static_cast<float>((mRing.writeIndex - mDelayFrames) & mRing.mask) + static_cast<float>(n);
    const int32_t gliding = mGlideFramesLeft < n ? mGlideFramesLeft : n;
    if (gliding > 0) {
        runFrames<true>(io, 0, gliding, base);
    }
    if (gliding < n) {
        runFrames<false>(io, gliding, n, base + static_cast<float>(gliding));
    }
}

template <bool Gliding>
void FlangerEffect::runFrames(const SendBlock& io, int32_t from, int32_t to, float base) noexcept
{
    const int32_t n = io.frames;
    const int32_t mask = mRing.mask;
    const float send = mSendLevel;
    const float level = mReturnLevel;
    const float feedback = mFeedbackGain;
    int32_t w = mRing.writeIndex;
    for (int32_t i = from; i < to; ++i) {
        float* slot = mRing.frames[w];
        // The plain input goes in before the tap is read, since the interpolation can reach the
        // frame being written. The feedback depends on that tap, so it is subtracted from the slot
        // afterwards.
        slot[0] = sanitize(send * io.inLeft[i]);
        slot[1] = sanitize(send * io.inRight[i]);
        const float left = readTap(mLfos[0], Gliding ? base + mTapShift[0] : base, n, 0);
        io.outLeft[i] += level * left;
        slot[0] = sanitize(slot[0] + (kDenormalGuard - feedback * left));
        const float right = readTap(mLfos[1], Gliding ? base + mTapShift[1] : base, n, 1);
        io.outRight[i] += level * right;
        slot[1] = sanitize(slot[1] + (kDenormalGuard - feedback * right));
        if constexpr (Gliding) {
            // Stepped after both channels, so left and right use the same point of the glide.
            stepTapGlide();
        }
        w = (w + 1) & mask;
        base += 1.0f;
    }
    mRing.writeIndex = w;
}
