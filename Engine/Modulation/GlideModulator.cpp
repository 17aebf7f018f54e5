/*
 * Slides a new note's pitch from the previous key to its own by a ratio multiplied once a frame,
 * with a linear progress from 0 to 1 for the amplitude and control outputs. startGlide turns
 * interval, amount and glide time into a frame count and per-frame steps, so setGlideTime acts
 * from the next startGlide on. render advances the ratio or the progress, whichever its operation
 * uses, and counts mFramesLeft down to the end of the glide.
 */
#include "Engine/Modulation/GlideModulator.h"

#include "Engine/Modulation/ModulatorMath.h"
#include "Engine/Modulation/RenderedModulator.h"

#include <cmath>
#include <new>

namespace {
constexpr float kMaxGlideMs = 1.0e6f;
} // namespace

GlideModulator::GlideModulator() noexcept
{
    mCategory = ModulatorCategory::Glide;
    mSmoothing = 0.05f;
}

void GlideModulator::updateOutputMapping() noexcept
{
    float amount = mAppliedAmount;
    // Without inversion an amount of 0.5 makes y run from 0 to 0.5 on a glide up, and from 0.5 to
    // 0 (scale -0.5, offset 0.5) on a glide down.
    mOutputScale = mInterval < 0 ? amount : -amount;
    if (mOutputScale >= 0.0f)
        mOutputOffset = isInverted() ? 1.0f - mOutputScale : 0.0f;
    else
        mOutputOffset = isInverted() ? -1.0f : -mOutputScale;
}

// Moves the progress outputs at once; a running glide keeps its pitch ratio and step until the
// next startGlide.
void GlideModulator::setAmount(float amount, bool) noexcept
{
    amount = modmath::finiteOr(amount, 0.0f);
    mAmount = amount;
    mAppliedAmount = amount;
    updateOutputMapping();
}

void GlideModulator::setGlideTime(float milliseconds, GlideTiming timing) noexcept
{
    // The negated test also turns NaN into 0.
    if (!(milliseconds > 0.0f))
        milliseconds = 0.0f;
    mGlideTime = milliseconds > kMaxGlideMs ? kMaxGlideMs : milliseconds;
    mTiming = timing;
}

void GlideModulator::startGlide(int previousKey, int newKey) noexcept
{
    if (previousKey < 0)
        previousKey = newKey;
    mInterval = previousKey - newKey;
    double octaves = mInterval * static_cast<double>(mAppliedAmount) / 12.0;
    octaves = octaves < -modmath::kMaxPitchOctaves ? -modmath::kMaxPitchOctaves
                                                    : (octaves > modmath::kMaxPitchOctaves ? modmath::kMaxPitchOctaves : octaves);
    double startRatio = std::exp2(octaves);
    double duration = mTiming == GlideTiming::Whole ? mGlideTime : static_cast<double>(mGlideTime) * std::abs(mInterval);
    double frames = duration * 0.001 * mSampleRate;
    // 10 ms per semitone over 12 semitones is 120 ms, or 5760 frames at 48 kHz. The cap keeps long
    // glides within int32_t.
    int32_t n = frames >= 1.0 ? static_cast<int32_t>(frames < 2.0e9 ? frames : 2.0e9) : 0;
    mFramesLeft = n;
    if (n > 0) {
        // From key 60 to 72 at amount 1 the start ratio is 0.5, and n steps of 2^(1/n) bring it to
        // 1.
        mRatioStep = static_cast<float>(std::pow(startRatio, -1.0 / n));
        mPitchRatio = static_cast<float>(startRatio);
        mProgressStep = 1.0f / static_cast<float>(n);
    } else {
        mRatioStep = 1.0f;
        mPitchRatio = 1.0f;
        mProgressStep = 0.0f;
    }
    // Must follow the new mInterval, whose sign picks the mapping.
    updateOutputMapping();
    mProgress = 0.0f;
}

float GlideModulator::currentValue() const noexcept
{
    return 1.0f - (mProgress * mOutputScale + mOutputOffset);
}

template <RenderOp Kind>
void GlideModulator::render(float* out0, float* out1, int frames, int step, bool set) noexcept
{
    beginBlock(frames);
    if (step < 1)
        step = 1;
    if (mSourceBuffer) {
        // Replay recomputes from the state at the start of the recording call.
        mFramesLeft = mSavedFramesLeft;
        if constexpr (Kind == RenderOp::PitchRatio)
            mPitchRatio = mSavedPitchRatio;
        else
            mProgress = mSavedProgress;
    }
    // Saved before the loop moves the state, so that a replay starts from the same frame.
    if (mTapBuffer) {
        mSavedFramesLeft = mFramesLeft;
        mSavedPitchRatio = mPitchRatio;
        mSavedProgress = mProgress;
    }
    int running = mFramesLeft < frames ? mFramesLeft : frames;
    if (running < 0)
        running = 0;
    // Frames past the glide's end still get output, from the value held there.
    for (int i = 0, k = 0; i < frames; ++i) {
        if constexpr (Kind == RenderOp::PitchRatio) {
            out0[i] = set ? mPitchRatio : out0[i] * mPitchRatio;
            if (i < running)
                mPitchRatio *= mRatioStep;
        } else {
            float y = mProgress * mOutputScale + mOutputOffset;
            if constexpr (Kind == RenderOp::AmpMono) {
                out0[i] *= 1.0f - y;
            } else if constexpr (Kind == RenderOp::AmpStereo) {
                out0[i] *= 1.0f - y;
                out1[i] *= 1.0f - y;
            } else if (i % step == 0) {
                if constexpr (Kind == RenderOp::Unipolar) {
                    out0[k] = set ? y : combineUnipolar(out0[k], y);
                } else {
                    // Leaves out the offset, so the bipolar signal starts at 0 in either
                    // direction.
                    float b = 2.0f * mOutputScale * mProgress;
                    out0[k] = set ? b : out0[k] + b;
                }
                ++k;
            }
            if (i < running)
                mProgress += mProgressStep;
        }
    }
    if (running > 0)
        mFramesLeft -= running;
    endBlock();
}

// The header declares this instantiation extern; it is made here, where render is defined.
template class RenderedModulator<GlideModulator, Modulator>;
