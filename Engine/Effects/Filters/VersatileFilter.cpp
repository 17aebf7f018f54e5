/*
 * Runs audio through three state-variable stages in series and keeps their coefficients in step
 * with settings and modulation. Setters turn normalised values into omegas, dampings, mix weights
 * and peak gains, from which a normalisation gain is derived. Without modulation a block goes
 * through one kernel call; with it, the block is cut into control steps and runTick refreshes the
 * coefficients at the start of each. Stereo uses the kernel picked for the processor, mono the
 * scalar loop. setSampleRate and a resonance for each stage must be set before the setters can
 * produce a non-zero omega.
 */
#include "Engine/Effects/Filters/VersatileFilter.h"

#include <algorithm>
#include <cmath>
#include <complex>

#if defined(__x86_64__) || defined(__i386__)
// Guards both the vector kernel and its selection in forLevel; where it is 0, the scalar loop
// serves stereo too.
#define GW_EFFECTS_X86 1
#include <immintrin.h>
#else
#define GW_EFFECTS_X86 0
#endif

namespace {

// Added to the low states and the level in every frame, so that decaying values settle well above
// the subnormal floats (below about 1.2e-38), which are slow on many processors.
constexpr float kStateGuard = 1e-30f;
// Semitones covered by a full-scale shift setting, and by a shift modulation of 1.
constexpr float kShiftRange = 80.0f;
// Share of the stability bound of a stage's integrator coefficient that the
// limit may use: the stage recursion is stable only while
// omega^2 + 2 * omega * damping < 4.
constexpr double kStabilityMargin = 0.9;

// Offsets add up along the chain: with shiftB 12 and shiftC 7, the stages sit 0, 12 and 19
// semitones above the cutoff note.
float stageNoteOffset(const VersatileFilter& f, int stage) noexcept
{
    if (stage == VersatileFilter::kStageA) {
        return 0.0f;
    }
    return stage == VersatileFilter::kStageB ? f.mShiftB : f.mShiftB + f.mShiftC;
}

} // namespace

// One connected input is enough to send process down the stepwise path.
bool VersatileFilter::anyModulation() const noexcept
{
    return mCutoffModulation || mResonanceModulation || mShiftModulation || mTypeModulation || mAmountModulation;
}

// Note 69 is 440 Hz and 12 notes make an octave, so note 81 gives 880 Hz before scaling to radians
// per sample. The result is capped at the stage's limit, which is 0 until setStageResonance has
// run for that stage. The comparison is written so that a NaN omega also yields the limit.
float VersatileFilter::stageOmega(int stage, float note) const noexcept
{
    const double hz = 440.0 * std::exp2((static_cast<double>(note) - 69.0) / 12.0);
    const float omega = static_cast<float>(hz * static_cast<double>(mOmegaScale));
    return omega < mOmegaLimit[stage] ? omega : mOmegaLimit[stage];
}

void VersatileFilter::updateOmegas() noexcept
{
    for (int s = 0; s < kStages; ++s) {
        mOmega[s] = stageOmega(s, mNoteA + stageNoteOffset(*this, s));
    }
}

// Estimates the combined peak of the three stages and stores 3 over it. With equal omegas every
// denominator is 1: peak gains of 1 give 3 / 3 = 1, peak gains of 2 give 3 / 9. As the stages move
// apart upwards, the cross terms fade and the plain sum of gains remains. An unusable result keeps
// the previous value.
void VersatileFilter::updateNormalisation() noexcept
{
    const double ga = mPeakGain[kStageA];
    const double gb = mPeakGain[kStageB];
    const double gc = mPeakGain[kStageC];
    const double wa = mOmega[kStageA];
    const double wb = mOmega[kStageB];
    const double wc = mOmega[kStageC];
    // Both omegas are divisors below; the negated form rejects NaN as well as zero.
    if (!(wa > 0.0) || !(wb > 0.0)) {
        return;
    }
    const double dab = 6.0 * wb / wa - 5.0;
    const double dbc = 6.0 * wc / wb - 5.0;
    const double dac = 6.0 * wc / wa - 5.0;
    // The denominators vanish where a limited stage falls to 5/6 of the one
    // below; keep the last value there rather than divide by (nearly) zero.
    constexpr double kTiny = 1e-6;
    if (std::fabs(dab) < kTiny || std::fabs(dbc) < kTiny || std::fabs(dac) < kTiny) {
        return;
    }
    const double sum =
        (ga - 1.0) * (gb - 1.0) / dab + (gb - 1.0) * (gc - 1.0) / dbc + (ga - 1.0) * (gc - 1.0) / dac + ga + gb + gc;
    const double n = 3.0 / sum;
    if (std::isfinite(n) && n > 0.0) {
        mNormalisation = static_cast<float>(n);
    }
}

// Maps 0..1 onto notes 20..131, about 26 Hz to 15.8 kHz, and retunes all three stages, since B and
// C are offsets from this note. A setting is stored unclamped as the value runTick adds modulation
// to; a modulated call must not store it, or the offsets would accumulate from tick to tick.
void VersatileFilter::setCutoff(float value, ValueSource source) noexcept
{
    if (source == ValueSource::Setting) {
        mCurrentCutoff = value;
    }
    mNoteA = unitClamp(value) * 111.0f + 20.0f;
    updateOmegas();
    updateNormalisation();
}

// Derives damping, omega limit and peak gain of one stage, then recomputes its omega because the
// limit may have moved. A modulated call leaves the normalisation to runTick, which updates it
// once after all three stages.
void VersatileFilter::setStageResonance(int stage, float value, ValueSource source) noexcept
{
    if (stage < 0 || stage >= kStages) {
        return;
    }
    const float r = unitClamp(value);
    mStageResonance[stage] = r;
    // The two slopes meet at r = 0.5, where both give 0.65. Damping thus runs from 2 at r = 0
    // through 0.7 to 0.04 at r = 1.
    const float s = r > 0.5f ? (r - 0.5f) * 0.66f + 0.65f : r * 1.3f;
    const float damping = 2.0f - 2.0f * s;
    const double limit = (0.293 * s + 1.3075) * s + 0.7352;
    // Solving omega^2 + 2 * omega * damping = 4 gives sqrt(damping^2 + 4) - damping, of which the
    // margin is taken. At r = 0 the fitted limit 0.735 is below this bound of 0.746 and applies;
    // at r = 1 the bound 1.76 is below 2.30 and takes over.
    const double stable = kStabilityMargin * (std::sqrt(static_cast<double>(damping) * damping + 4.0) - damping);
    mOmegaLimit[stage] = static_cast<float>(limit < stable ? limit : stable);
    mOmega[stage] = stageOmega(stage, mNoteA + stageNoteOffset(*this, stage));
    mDamping[stage] = damping;
    // Full amount gives 1 / 0.05 = 20 at r = 1 and about 0.69 at r = 0; amount 0 gives 1. The 0.05
    // keeps the divisor above zero.
    mPeakGain[stage] = 1.0f + mAmount[stage] / (1.4f * (1.0f - r) + 0.05f) - mAmount[stage];
    if (source == ValueSource::Setting) {
        updateNormalisation();
        mResonanceBase[stage] = r;
    }
}

void VersatileFilter::setStageAmount(int stage, float value, ValueSource source) noexcept
{
    if (stage < 0 || stage >= kStages) {
        return;
    }
    const float a = unitClamp(value);
    mAmount[stage] = a;
    // Same formula as in setStageResonance, since the peak gain depends on both values and either
    // may change alone.
    mPeakGain[stage] = 1.0f + a / (1.4f * (1.0f - mStageResonance[stage]) + 0.05f) - a;
    if (source == ValueSource::Setting) {
        updateNormalisation();
        mAmountBase[stage] = a;
    }
}

// Crossfades low to band over the lower half and band to high over the upper half, with weights
// that sum to 1: 0.25 gives half low and half band, 0.75 half band and half high. Both branches
// approach pure band at 0.5, so the morph has no jump.
void VersatileFilter::setStageType(int stage, float value, ValueSource source) noexcept
{
    if (stage < 0 || stage >= kStages) {
        return;
    }
    const float t = unitClamp(value);
    if (source == ValueSource::Setting) {
        mTypeBase[stage] = t;
    }
    if (t < 0.5f) {
        mMixLow[stage] = (0.5f - t) * 2.0f;
        mMixBand[stage] = 2.0f * t;
        mMixHigh[stage] = 0.0f;
    } else {
        mMixLow[stage] = 0.0f;
        mMixBand[stage] = (1.0f - t) * 2.0f;
        mMixHigh[stage] = (t - 0.5f) * 2.0f;
    }
}

void VersatileFilter::setShiftB(float value) noexcept
{
    mShiftB = unitClamp(value) * kShiftRange;
    mOmega[kStageB] = stageOmega(kStageB, mNoteA + mShiftB);
    // C is tuned relative to B, so it has to move along.
    mOmega[kStageC] = stageOmega(kStageC, mNoteA + mShiftB + mShiftC);
    updateNormalisation();
}

void VersatileFilter::setShiftC(float value) noexcept
{
    mShiftC = unitClamp(value) * kShiftRange;
    mOmega[kStageC] = stageOmega(kStageC, mNoteA + mShiftB + mShiftC);
    updateNormalisation();
}

void VersatileFilter::setOutputLevel(float value) noexcept
{
    // Spans 30 dB either way: 0.5 gives 1, 0 gives about 0.032 and 1 about 31.6.
    mOutputLevel = static_cast<float>(std::pow(10.0, 3.0 * (unitClamp(value) - 0.5)));
}

float VersatileFilter::cutoffFrequency() const noexcept
{
    // Undoes the scaling of stageOmega, so the answer includes the omega limit and the latest
    // cutoff modulation. Before setSampleRate the scale is 0 and so is the answer.
    return mOmegaScale > 0.0f ? mOmega[kStageA] / mOmegaScale : 0.0f;
}

// The resonance reaches stage A only, while the cutoff retunes B and C as well.
void VersatileFilter::updateCoefficients(float cutoff, float resonance) noexcept
{
    setCutoff(cutoff);
    setStageResonance(kStageA, resonance);
}

void VersatileFilter::setSampleRate(float rate) noexcept
{
    DspModule::setSampleRate(rate);
    resetState();
    // A NaN, infinite or too low rate falls back to filterSampleRate(), which keeps the divisions
    // below meaningful.
    const float used = rate >= kMinFilterSampleRate && std::isfinite(rate) ? rate : filterSampleRate();
    mOmegaScale = 6.283f * (1.0f / used);
    // Gives the level smoother a time constant of 1/20 second, or 2400 frames at 48 kHz.
    mLevelCoefficient = 20.0f * (1.0f / used);
    mFrameCounter = 0;
}

void VersatileFilter::resetState() noexcept
{
    for (State& z : mState) {
        z = State{};
        // Starting at the target avoids a fade-in from silence after a reset.
        z.level = mOutputLevel * mNormalisation;
    }
}

// Live coefficients are taken over where no modulation drives them; for modulated resonance and
// amount only the bases are copied, and the next tick derives the rest. The filter state stays, so
// the sound continues and the level glides to its new target.
void VersatileFilter::copyParameters(const DspModule& other) noexcept
{
    if (other.mKind != mKind) {
        return;
    }
    const auto& src = static_cast<const VersatileFilter&>(other);
    mCurrentCutoff = src.mCurrentCutoff;
    mShiftB = src.mShiftB;
    mShiftC = src.mShiftC;
    if (!mCutoffModulation && !mShiftModulation) {
        for (int s = 0; s < kStages; ++s) {
            mOmega[s] = src.mOmega[s];
        }
    } else if (!mCutoffModulation) {
        // With shift modulation but no cutoff modulation, runTick places B and C relative to
        // mNoteA without setting that note itself, so it has to come from the source.
        mNoteA = src.mNoteA;
        mOmega[kStageA] = src.mOmega[kStageA];
    }
    for (int s = 0; s < kStages; ++s) {
        if (mResonanceModulation) {
            mResonanceBase[s] = src.mResonanceBase[s];
        } else {
            mStageResonance[s] = src.mStageResonance[s];
            mDamping[s] = src.mDamping[s];
        }
        mTypeBase[s] = src.mTypeBase[s];
        if (!mTypeModulation) {
            mMixLow[s] = src.mMixLow[s];
            mMixBand[s] = src.mMixBand[s];
            mMixHigh[s] = src.mMixHigh[s];
        }
        if (mAmountModulation) {
            mAmountBase[s] = src.mAmountBase[s];
        } else {
            mAmount[s] = src.mAmount[s];
            mPeakGain[s] = src.mPeakGain[s];
        }
    }
    mOutputLevel = src.mOutputLevel;
    mNormalisation = src.mNormalisation;
}

// Applies one modulation entry to the connected inputs. The order matters: the cutoff and
// resonance steps recompute the omegas of B and C from the unmodulated shifts, so the shift step
// must follow to override them. Amounts follow resonance because their peak gains use the
// resonance just set.
void VersatileFilter::runTick(int32_t entry) noexcept
{
    if (mCutoffModulation) {
        const float v = mCurrentCutoff + mCutoffModulation[entry];
        mModulatedCutoff = v;
        setCutoff(v, ValueSource::Modulation);
    }
    if (mResonanceModulation) {
        const float e = mResonanceModulation[entry];
        for (int s = 0; s < kStages; ++s) {
            setStageResonance(s, mResonanceBase[s] + e, ValueSource::Modulation);
        }
        updateNormalisation();
    }
    if (mShiftModulation) {
        const float d = kShiftRange * mShiftModulation[entry];
        // Each shift is floored at 0 separately: shifts of 12 and 20 with d = -16 become 0 and 4.
        // Because C adds both, its offset moves by up to twice d.
        const float sb = mShiftB + d > 0.0f ? mShiftB + d : 0.0f;
        const float sc = mShiftC + d > 0.0f ? mShiftC + d : 0.0f;
        mOmega[kStageB] = stageOmega(kStageB, mNoteA + sb);
        mOmega[kStageC] = stageOmega(kStageC, mNoteA + sb + sc);
        updateNormalisation();
    }
    if (mAmountModulation) {
        const float e = mAmountModulation[entry];
        for (int s = 0; s < kStages; ++s) {
            setStageAmount(s, mAmountBase[s] + e, ValueSource::Modulation);
        }
        updateNormalisation();
    }
    if (mTypeModulation) {
        const float e = mTypeModulation[entry];
        for (int s = 0; s < kStages; ++s) {
            setStageType(s, mTypeBase[s] + e, ValueSource::Modulation);
        }
    }
}

void VersatileFilter::process(const AudioBlock& block) noexcept
{
    if (block.right) {
        processChannels<2>(block.left, block.right, block.frames);
    } else {
        processChannels<1>(block.left, nullptr, block.frames);
    }
}

// Modulated blocks are cut where mFrameCounter crosses a control step, so the grid carries on
// across block borders. A block that starts inside a step keeps the previous coefficients until
// the next border. Entries count from 0 in each block, so the inputs must hold one entry for every
// step that begins in it.
template <int Channels>
void VersatileFilter::processChannels(float* left, float* right, int32_t count) noexcept
{
    const VersatileKernels& kernels = versatileKernels();
    if (!anyModulation()) {
        if (count > 0) {
            if constexpr (Channels == 2) {
                kernels.stereo(*this, left, right, count);
            } else {
                filterFrames<false, 1>(left, nullptr, count);
            }
        }
        return;
    }
    int32_t entry = 0;
    int32_t i = 0;
    while (i < count) {
        const int32_t phase = mFrameCounter & kControlFrameMask;
        if (phase == 0) {
            runTick(entry++);
        }
        // Stops at the end of the block or of the control step, whichever comes first.
        const int32_t run = count - i < kControlFrames - phase ? count - i : kControlFrames - phase;
        if constexpr (Channels == 2) {
            kernels.stereoLimited(*this, left + i, right + i, run);
        } else {
            filterFrames<true, 1>(left + i, nullptr, run);
        }
        advanceFrameCounter(run);
        i += run;
    }
}

void VersatileFilter::storeChannelState(State& z, int channel, float levelTarget, bool limited) noexcept
{
    // Bounding comes before the finite test, so the test sees the values that would be stored.
    if (limited) {
        for (int s = 0; s < kStages; ++s) {
            z.band[s] = limitState<true>(z.band[s]);
            z.low[s] = limitState<true>(z.low[s]);
        }
    }
    if (allFiniteIn(z.band, kStages) && allFiniteIn(z.low, kStages) && allFinite(z.level)) {
        mState[channel] = z;
    } else {
        // Only this channel restarts; the samples already written to the buffer stay as they are.
        mState[channel] = State{};
        mState[channel].level = levelTarget;
    }
}

template <bool Limited, int Channels>
void VersatileFilter::filterFrames(float* left, float* right, int32_t count) noexcept
{
    // Works on local copies, so the members change only once, in storeChannelState after the last
    // frame.
    State st[2] = {mState[0], mState[1]};
    // The stage output is linear in its input x: with h = k + x,
    // band = bk + w x and low = lk + w^2 x (k, bk, lk from the state alone),
    // y = x + amount * (mixLow * low + mixBand * band + mixHigh * h - x)
    //   = gain * x + amount * (mixLow * lk + mixBand * bk + mixHigh * k).
    // Forming it this way keeps the three stages' chain through x short.
    float w[kStages], w2[kStages], d[kStages], lo[kStages], bd[kStages], hi[kStages], am[kStages], gain[kStages];
    for (int s = 0; s < kStages; ++s) {
        w[s] = mOmega[s];
        w2[s] = w[s] * w[s];
        d[s] = mDamping[s];
        am[s] = mAmount[s];
        lo[s] = am[s] * mMixLow[s];
        bd[s] = am[s] * mMixBand[s];
        hi[s] = am[s] * mMixHigh[s];
        // With amount 0 all three weights vanish and the gain is 1, so the stage passes its input
        // unchanged.
        gain[s] = 1.0f + (lo[s] * w2[s] + bd[s] * w[s] + hi[s] - am[s]);
    }
    const float levelTarget = mOutputLevel * mNormalisation;
    const float levelCoefficient = mLevelCoefficient;
    float* const buffers[2] = {left, right};
    for (int32_t i = 0; i < count; ++i) {
        for (int ch = 0; ch < Channels; ++ch) {
            State& z = st[ch];
            float x = buffers[ch][i];
            for (int s = 0; s < kStages; ++s) {
                const float b = z.band[s];
                const float l = z.low[s];
                // Band state limited to +-4 for the saturating feedback term.
                const float c = std::min(std::max(b, -4.0f), 4.0f);
                // For a small b this feeds back 0.06 * b, more than the damping of 0.04 at full
                // resonance, so oscillation can build up. The net damping turns positive again
                // once |b| exceeds 0.02 / 0.0075, about 2.67. The curve peaks at |c| = 4 with
                // 0.12, exactly where the clamp holds it flat.
                const float n = c * (0.06f - 0.0075f * std::fabs(c));
                const float k = n - (d[s] * b + l);
                const float bk = b + w[s] * k;
                const float lk = (l + kStateGuard) + w[s] * bk;
                const float y = gain[s] * x + (lo[s] * lk + bd[s] * bk + hi[s] * k);
                // Completes the state with the input's share left out of bk and lk; x must still
                // be the stage's input here, so it is replaced only afterwards.
                z.band[s] = bk + w[s] * x;
                z.low[s] = lk + w2[s] * x;
                x = y;
            }
            z.level = (z.level + kStateGuard) + levelCoefficient * (levelTarget - z.level);
            buffers[ch][i] = x * z.level;
        }
    }
    for (int ch = 0; ch < Channels; ++ch) {
        storeChannelState(st[ch], ch, levelTarget, Limited);
    }
}

#if GW_EFFECTS_X86
// Runs both channels through the recursion of filterFrames at once; any change to the arithmetic
// there has to be made here too. The two upper lanes carry no signal, and their contents are never
// stored.
template <bool Limited>
void VersatileFilter::filterStereoSse2(float* left, float* right, int32_t count) noexcept
{
    // Lane 0 runs the left channel, lane 1 the right one.
    auto pair = [](float a, float b) { return _mm_setr_ps(a, b, 0.0f, 0.0f); };
    auto splat = [](float v) { return _mm_set1_ps(v); };
    __m128 band[kStages], low[kStages];
    __m128 w[kStages], w2[kStages], d[kStages], lo[kStages], bd[kStages], hi[kStages], gain[kStages];
    for (int s = 0; s < kStages; ++s) {
        band[s] = pair(mState[0].band[s], mState[1].band[s]);
        low[s] = pair(mState[0].low[s], mState[1].low[s]);
        const float ws = mOmega[s];
        const float am = mAmount[s];
        const float los = am * mMixLow[s];
        const float bds = am * mMixBand[s];
        const float his = am * mMixHigh[s];
        w[s] = splat(ws);
        w2[s] = splat(ws * ws);
        d[s] = splat(mDamping[s]);
        lo[s] = splat(los);
        bd[s] = splat(bds);
        hi[s] = splat(his);
        gain[s] = splat(1.0f + (los * (ws * ws) + bds * ws + his - am));
    }
    __m128 level = pair(mState[0].level, mState[1].level);
    const __m128 levelTarget = splat(mOutputLevel * mNormalisation);
    const __m128 levelCoefficient = splat(mLevelCoefficient);
    const __m128 guard = splat(kStateGuard);
    const __m128 upper = splat(4.0f);
    const __m128 lower = splat(-4.0f);
    const __m128 linear = splat(0.06f);
    const __m128 square = splat(0.0075f);
    // Clears the sign bit, which gives the absolute value.
    const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    for (int32_t i = 0; i < count; ++i) {
        // Loads one sample per channel, without any alignment demand on the buffers, and
        // interleaves them into lanes 0 and 1.
        __m128 x = _mm_unpacklo_ps(_mm_load_ss(left + i), _mm_load_ss(right + i));
        for (int s = 0; s < kStages; ++s) {
            const __m128 b = band[s];
            const __m128 l = low[s];
            // With b as the second operand, a NaN passes through both instructions, as it does
            // through std::max and std::min in the scalar loop.
            const __m128 c = _mm_min_ps(upper, _mm_max_ps(lower, b));
            const __m128 n = _mm_mul_ps(c, _mm_sub_ps(linear, _mm_mul_ps(square, _mm_and_ps(c, absMask))));
            const __m128 k = _mm_sub_ps(n, _mm_add_ps(_mm_mul_ps(d[s], b), l));
            const __m128 bk = _mm_add_ps(b, _mm_mul_ps(w[s], k));
            const __m128 lk = _mm_add_ps(_mm_add_ps(l, guard), _mm_mul_ps(w[s], bk));
            const __m128 mix = _mm_add_ps(_mm_add_ps(_mm_mul_ps(lo[s], lk), _mm_mul_ps(bd[s], bk)),
                                          _mm_mul_ps(hi[s], k));
            const __m128 y = _mm_add_ps(_mm_mul_ps(gain[s], x), mix);
            band[s] = _mm_add_ps(bk, _mm_mul_ps(w[s], x));
            low[s] = _mm_add_ps(lk, _mm_mul_ps(w2[s], x));
            x = y;
        }
        level = _mm_add_ps(_mm_add_ps(level, guard), _mm_mul_ps(levelCoefficient, _mm_sub_ps(levelTarget, level)));
        const __m128 out = _mm_mul_ps(x, level);
        _mm_store_ss(left + i, out);
        // _mm_store_ss writes lane 0 only, so the right channel is first copied down from lane 1.
        _mm_store_ss(right + i, _mm_shuffle_ps(out, out, _MM_SHUFFLE(1, 1, 1, 1)));
    }
    // _mm_store_ps requires a 16-byte aligned target.
    alignas(16) float lanes[4];
    State st[2];
    for (int s = 0; s < kStages; ++s) {
        _mm_store_ps(lanes, band[s]);
        st[0].band[s] = lanes[0];
        st[1].band[s] = lanes[1];
        _mm_store_ps(lanes, low[s]);
        st[0].low[s] = lanes[0];
        st[1].low[s] = lanes[1];
    }
    _mm_store_ps(lanes, level);
    st[0].level = lanes[0];
    st[1].level = lanes[1];
    for (int ch = 0; ch < 2; ++ch) {
        storeChannelState(st[ch], ch, mOutputLevel * mNormalisation, Limited);
    }
}
#endif

// Starts from the scalar kernels and replaces both when the level allows SSE2, so the two pointers
// are set for any level.
VersatileKernels VersatileKernels::forLevel(platform::SimdLevel level) noexcept
{
    VersatileKernels k{
        [](VersatileFilter& f, float* left, float* right, int32_t count) noexcept {
            f.filterFrames<false, 2>(left, right, count);
        },
        [](VersatileFilter& f, float* left, float* right, int32_t count) noexcept {
            f.filterFrames<true, 2>(left, right, count);
        },
    };
#if GW_EFFECTS_X86
    if (level >= platform::SimdLevel::Sse2) {
        k.stereo = [](VersatileFilter& f, float* left, float* right, int32_t count) noexcept {
            f.filterStereoSse2<false>(left, right, count);
        };
        k.stereoLimited = [](VersatileFilter& f, float* left, float* right, int32_t count) noexcept {
            f.filterStereoSse2<true>(left, right, count);
        };
    }
#else
    (void)level;
#endif
    return k;
}

const VersatileKernels& versatileKernels() noexcept
{
    // The processor is queried on the first call only; the language makes this initialisation safe
    // across threads.
    static const VersatileKernels kernels = VersatileKernels::forLevel(platform::simdLevel());
    return kernels;
}

// Evaluates the linear magnitude of the chain at logarithmically spaced frequencies. It models the
// stages as linear: the saturating term is left out and the damping is raised by 0.012.
// setSampleRate must have run, as a zero omega scale would make u zero.
void VersatileFilter::computeResponse(float* out, int32_t count) const noexcept
{
    if (count <= 0) {
        return;
    }
    // The factor is 22050 / 21.5, so the points run from 21.5 Hz to 22050 Hz: three points fall at
    // 21.5, about 688.5 and 22050. A single point stays at 21.5 Hz, which also avoids dividing by
    // zero.
    const float ratio = count > 1 ? static_cast<float>(std::pow(1025.5813953488373, 1.0 / (count - 1))) : 1.0f;
    float f = 21.5f;
    using Complex = std::complex<float>;
    for (int32_t k = 0; k < count; ++k) {
        const float theta = f * mOmegaScale;
        // This is the one-frame delay, z to the power -1, so 1 / u is the response of an
        // integrator.
        const Complex z = std::polar(1.0f, -theta);
        const Complex u = 1.0f - z;
        Complex total = 1.0f;
        for (int s = 0; s < kStages; ++s) {
            const float w = mOmega[s];
            const float dd = mDamping[s] + 0.012f;
            // Follows from the recursion: band is w / u times high, low is w / u times band, and
            // both feed back one frame late, hence the factor z.
            const Complex hh = 1.0f / (1.0f + dd * w * z / u + w * w * z / (u * u));
            const Complex hb = (w / u) * hh;
            const Complex hl = (w * w / (u * u)) * hh;
            const Complex h = mTypeBase[s] >= 0.5f ? mMixBand[s] * hb + mMixHigh[s] * hh
                                                   : mMixLow[s] * hl + mMixBand[s] * hb;
            // Stages in series multiply; amount 0 contributes a factor of 1.
            total *= 1.0f + mAmount[s] * (h - 1.0f);
        }
        out[k] = std::abs(total) * mOutputLevel * mNormalisation;
        f *= ratio;
    }
}
