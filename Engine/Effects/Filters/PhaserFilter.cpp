/*
 * Sends the sound through a chain of all-pass stages with feedback and mixes the result with the
 * dry input. computeCoefficients maps the cutoff to one all-pass coefficient and the resonance to
 * a feedback amount; filterFrames applies both in place and keeps a history per stage and channel
 * between blocks. computeResponse draws its curve from the current cutoff and resonance alone, not
 * from those coefficients.
 */
#include "Engine/Effects/Filters/PhaserFilter.h"

#include "Engine/Effects/Filters/CutoffFilterMembers.h"

#include <cmath>

namespace {

constexpr double kSweepRange = 0.33;
constexpr double kSweepScale = 0.05431093007467753;

} // namespace

PhaserFilter::PhaserFilter()
{
    for (int i = 0; i < 9; ++i) {
        mExpSeriesTable[i] = kExpSeriesTable[i];
    }
}

void PhaserFilter::computeResponse(float* out, int32_t count) const noexcept
{
    for (int32_t i = 0; i < count; ++i) {
        // At cutoff 0 the curve spans one cycle (2 pi), at cutoff 1 three and a half (7 pi). The
        // product is already a double when it is divided by count, so no integer division occurs.
        const double phase = 1.6 * kPi * (1.0 - mCurrentCutoff) + kPi * (5.0 * mCurrentCutoff + 2.0) * i / count;
        out[i] = static_cast<float>(2.0 + (0.5 + 2.0 * mResonance) * std::sin(phase));
    }
}

void PhaserFilter::setSampleRate(float rate) noexcept
{
    DspModule::setSampleRate(rate);
    resetState();
    mFrameCounter = 0;
}

void PhaserFilter::resetState() noexcept
{
    mHistory[0] = mHistory[1] = History{};
    mCurrentCutoff = mTargetCutoff;
}

void PhaserFilter::copyParameters(const DspModule& other) noexcept
{
    if (other.mKind != mKind) {
        return;
    }
    const auto& source = static_cast<const PhaserFilter&>(other);
    copyHeaderFrom(source);
    if (takeCutoffFrom(source)) {
        mAllpassCoefficient = source.mAllpassCoefficient;
        mFeedbackAmount = source.mFeedbackAmount;
    }
    mResonance = source.mResonance;
}

void PhaserFilter::computeCoefficients(float cutoff, float resonance) noexcept
{
    const double x = 3.0 * unitClamp(cutoff);
    double e = 1.0;
    // Horner's rule gives 1 + x + x^2 (t0 + t1 x + ... + t4 x^4); close to zero e stays exactly 1.
    if (!(x > -1e-5f && x < 1e-5f)) {
        double sum = mExpSeriesTable[4];
        for (int i = 3; i >= 0; --i) {
            sum = sum * x + mExpSeriesTable[i];
        }
        e = (sum * x + 1.0) * x + 1.0;
    }
    const double w = 0.02 + kSweepRange * (e - 1.0) * kSweepScale;
    // At cutoff 0, e is 1 and w is 0.02, so the coefficient is 0.98 / 1.02, about 0.961; a larger
    // w lowers it.
    mAllpassCoefficient = static_cast<float>((1.0 - w) / (1.0 + w));
    // All-pass stages have unit gain, so the limit of 0.85 keeps the loop gain below one.
    mFeedbackAmount = 0.85f * unitClamp(resonance);
}

template <bool Limited, int Channels>
void PhaserFilter::filterFrames(float* first, float* second, int32_t count) noexcept
{
    const float a = mAllpassCoefficient;
    const float feedback = mFeedbackAmount;
    History h[2] = {mHistory[0], mHistory[1]};
    float* const buffers[2] = {first, second};
    for (int32_t i = 0; i < count; ++i) {
        for (int c = 0; c < Channels; ++c) {
            const float x = buffers[c][i];
            // The feedback is the last stage's output from the previous frame, as this frame's is
            // not known yet.
            float in = x + feedback * h[c].output[kStages - 1];
            for (int s = 0; s < kStages; ++s) {
                // a * (in + y1) - x1 with the part known from the last frame
                // (and the denormal guard) formed first, off the chain
                // through the four stages.
                const float known = (a * h[c].output[s] - h[c].input[s]) + kDenormalGuard;
                const float y = a * in + known;
                h[c].input[s] = in + kDenormalGuard;
                h[c].output[s] = y;
                in = y;
            }
            buffers[c][i] = 0.5f * x + 0.5f * h[c].output[kStages - 1];
        }
    }
    for (int c = 0; c < Channels; ++c) {
        for (int s = 0; s < kStages; ++s) {
            h[c].input[s] = limitState<Limited>(h[c].input[s]);
            h[c].output[s] = limitState<Limited>(h[c].output[s]);
        }
        const bool finite = allFiniteIn(h[c].input, kStages) && allFiniteIn(h[c].output, kStages);
        mHistory[c] = finite ? h[c] : History{};
    }
}

template class CutoffFilter<PhaserFilter>;
