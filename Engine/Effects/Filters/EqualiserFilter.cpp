/*
 * Runs one to three peaking sections in series over a mono or stereo block. Frequencies are kept
 * as positions on a logarithmic curve between limits set by the sample rate, and computeBand turns
 * position, width and gain into coefficients. process picks a mode for each call: steady bands are
 * filtered with the coefficients they have, while modulated or gliding ones get new coefficients
 * at each tick. The limits must be set before a band is, because positions are measured against
 * them.
 */
#include "Engine/Effects/Filters/EqualiserFilter.h"

#include <cmath>

namespace {

constexpr double kPositionCurve = 388.67681884766;
constexpr double kPositionScale = 0.16763566434143137;
// The reciprocal of kPositionCurve, used on the way back from a position to a frequency.
constexpr double kFrequencyCurveScale = 0.0025728315955780086;
constexpr float kGlideStep = 0.01f;
constexpr double kBandGlideTolerance = 0.00001;
constexpr float kBandCopyThreshold = 0.001f;

// NaN is the one value unequal to itself; it becomes gain 1, at which a band leaves the signal
// unchanged.
float limitGain(float gain) noexcept
{
    if (!(gain == gain)) {
        return 1.0f;
    }
    return gain < EqualiserFilter::kMinGain ? EqualiserFilter::kMinGain
                                             : (gain > EqualiserFilter::kMaxGain ? EqualiserFilter::kMaxGain : gain);
}

float limitBandWidth(float bandWidth) noexcept
{
    if (!(bandWidth == bandWidth)) {
        return 1.0f;
    }
    return bandWidth < EqualiserFilter::kMinBandWidth
               ? EqualiserFilter::kMinBandWidth
               : (bandWidth > EqualiserFilter::kMaxBandWidth ? EqualiserFilter::kMaxBandWidth : bandWidth);
}

} // namespace

// The clamp keeps later loops over mBandCount inside mBands.
EqualiserFilter::EqualiserFilter(int32_t bandCount)
{
    mIsEqualiser = 1;
    mBandCount = bandCount < 1 ? 1 : (bandCount > kMaxBands ? kMaxBands : bandCount);
}

void EqualiserFilter::setLimits(float rate) noexcept
{
    // Written as a negated comparison so that NaN also falls back to the process-wide rate.
    if (!(rate >= kMinFilterSampleRate) || !std::isfinite(rate)) {
        rate = filterSampleRate();
    }
    mSampleRate = rate;
    mMinFrequency = 20.0f / rate;
    const float upper = 20000.0f / rate;
    // Limits are fractions of the sample rate. At 44100 Hz the upper one is about 0.4535; below
    // roughly 40816 Hz the cap of 0.49 takes over and keeps the band under the Nyquist frequency.
    mMaxFrequency = upper < 0.49f ? upper : 0.49f;
    mFrequencyRange = mMaxFrequency - mMinFrequency;
}

void EqualiserFilter::process(const AudioBlock& block) noexcept
{
    if (block.right) {
        processChannels<2>(block.left, block.right, block.frames);
    } else {
        processChannels<1>(block.left, nullptr, block.frames);
    }
}

void EqualiserFilter::setSampleRate(float rate) noexcept
{
    // Stored first, since setLimits reads the process-wide rate when the given one is unusable.
    storeFilterSampleRate(rate);
    resetState();
    setLimits(rate);
}

void EqualiserFilter::setSampleRateValue(float rate) noexcept
{
    storeFilterSampleRate(rate);
    setLimits(rate);
}

// Clamps the frequency to the limits, then maps it to 0..1 on a logarithmic curve. At 44100 Hz,
// 1000 Hz gives t = 980 / 19980, about 0.049, and a position of about 0.503, so the lower
// frequencies get much of the range.
float EqualiserFilter::positionOfFrequency(float frequency) const noexcept
{
    float x = frequency / mSampleRate;
    x = mMinFrequency < x ? x : mMinFrequency;
    x = x < mMaxFrequency ? x : mMaxFrequency;
    const double t = mFrequencyRange > 0.0f ? (x - mMinFrequency) / mFrequencyRange : 0.0;
    return static_cast<float>(std::log(1.0 + kPositionCurve * t) * kPositionScale);
}

double EqualiserFilter::omegaOfPosition(float position) const noexcept
{
    const double e = 6.15 * position;
    // Modulation can push a position outside 0..1; the clamp holds the resulting frequency within
    // the limits.
    const float t = unitClamp(static_cast<float>((expSeries(e) - 1.0) * kFrequencyCurveScale));
    return 2.0 * kPi * (mMinFrequency + t * mFrequencyRange);
}

// Peaking section with a centre gain of gain squared, so gain 2 lifts the centre by a factor of 4.
// At gain 1 the numerator equals the denominator and the band is flat. A width of 1 gives p = 2
// and alpha = 0.75 * sin(omega). Gain must not be zero, as alpha is divided by it.
void EqualiserFilter::computeBand(EqualizerBand& band, float position, float bandWidth, float gain) noexcept
{
    const double omega = omegaOfPosition(position);
    const double p = std::pow(2.0, static_cast<double>(bandWidth));
    const double alpha = std::sin(omega) * (p - 1.0 / p) / 2.0;
    const double a = gain;
    const double n = 1.0 / (1.0 + alpha / a);
    const double cosine = std::cos(omega);
    band.coefficients.b0 = static_cast<float>((1.0 + a * alpha) * n);
    band.coefficients.b1 = static_cast<float>(-2.0 * cosine * n);
    band.coefficients.b2 = static_cast<float>((1.0 - a * alpha) * n);
    // Both feedback terms are stored with the opposite sign to the usual denominator, 1 + alpha/a,
    // -2 cos, 1 - alpha/a.
    band.coefficients.a1 = static_cast<float>(2.0 * cosine * n);
    band.coefficients.a2 = static_cast<float>((alpha / a - 1.0) * n);
}

void EqualiserFilter::setBand(int32_t index, float frequency, float bandWidth, float gain) noexcept
{
    if (index < 0 || index >= mBandCount) {
        return;
    }
    EqualizerBand& band = mBands[index];
    const float position = positionOfFrequency(frequency);
    // Setting all three positions together leaves no distance to glide, so the new band applies at
    // once.
    band.position = band.effectivePosition = band.targetPosition = position;
    band.bandWidth = band.effectiveBandWidth = limitBandWidth(bandWidth);
    band.gain = band.effectiveGain = limitGain(gain);
    computeBand(band, position, band.bandWidth, band.gain);
}

void EqualiserFilter::resetState() noexcept
{
    for (auto& band : mBands) {
        band.history[0] = band.history[1] = SectionHistory{};
        // Ends the glide, so anyGlide no longer reports this band.
        band.position = band.targetPosition;
    }
}

// One attached buffer puts every band through the modulated branch of updateTick, where bands
// without buffers use their plain settings and no position glides.
bool EqualiserFilter::anyModulation() const noexcept
{
    for (int32_t i = 0; i < mBandCount; ++i) {
        const EqualizerBand& b = mBands[i];
        if (b.frequencyModulation || b.bandWidthModulation || b.gainModulation) {
            return true;
        }
    }
    return false;
}

bool EqualiserFilter::anyGlide() const noexcept
{
    for (int32_t i = 0; i < mBandCount; ++i) {
        if (static_cast<double>(std::fabs(mBands[i].targetPosition - mBands[i].position)) > kBandGlideTolerance) {
            return true;
        }
    }
    return false;
}

void EqualiserFilter::copyParameters(const DspModule& other) noexcept
{
    // Equal kinds are what make the downcast below valid.
    if (other.mKind != mKind) {
        return;
    }
    const auto& src = static_cast<const EqualiserFilter&>(other);
    copyHeaderFrom(src);
    const bool modulated = anyModulation();
    for (int32_t i = 0; i < mBandCount; ++i) {
        EqualizerBand& band = mBands[i];
        const EqualizerBand& from = src.mBands[i];
        // Only the base settings are taken; the next tick computes coefficients from them and the
        // modulation.
        if (modulated) {
            band.position = from.position;
            band.targetPosition = from.targetPosition;
            band.bandWidth = from.bandWidth;
            band.gain = from.gain;
            continue;
        }
        // A position that moved by 0.0005 takes the coefficients directly, while a move of 0.01
        // becomes a glide target.
        if (std::fabs(band.position - from.position) < kBandCopyThreshold) {
            band.coefficients = from.coefficients;
        } else {
            band.targetPosition = from.position;
            band.bandWidth = from.bandWidth;
            band.gain = from.gain;
        }
        band.effectivePosition = from.effectivePosition;
        band.effectiveBandWidth = from.effectiveBandWidth;
        band.effectiveGain = from.effectiveGain;
    }
}

void EqualiserFilter::updateTick(bool modulated, int32_t entry) noexcept
{
    for (int32_t b = 0; b < mBandCount; ++b) {
        EqualizerBand& band = mBands[b];
        if (modulated) {
            float position = band.position;
            float gain = band.gain;
            float bandWidth = band.bandWidth;
            if (band.frequencyModulation) {
                // A modulation value of 1 shifts the position by half of the whole range.
                position = band.position + 0.5f * band.frequencyModulation[entry];
            }
            if (band.gainModulation) {
                const double g = static_cast<double>(band.gainModulation[entry]) * kExpSeriesTable[8];
                double s = 1.0;
                // Near zero the factor stays exactly 1. Otherwise a sixth-degree polynomial
                // beginning 1 + g is evaluated by Horner's rule.
                if (!(g > -1e-5 && g < 1e-5)) {
                    double sum = kExpSeriesTable[4];
                    for (int k = 3; k >= 0; --k) {
                        sum = sum * g + kExpSeriesTable[k];
                    }
                    s = (sum * g + 1.0) * g + 1.0;
                }
                // Bounds the result to 0.25..4: a gain of 1 with a factor of 8 comes out as 4.
                gain = 0.25f + 3.75f * unitClamp(static_cast<float>((band.gain * s - 0.25) / 3.75));
            }
            if (band.bandWidthModulation) {
                // Maps widths 0.3..3 to 0..1 before adding the offset. Width 1.65 is 0.5; a
                // modulation of 0.4 makes it 0.7, or a width of 2.19. A negative spread is raised
                // to zero, so the width stays at least 0.3.
                const float spread = (band.bandWidth - 0.3f) * 0.37037035f + 0.5f * band.bandWidthModulation[entry];
                bandWidth = 0.3f + 2.7f * (spread > 0.0f ? spread : 0.0f);
            }
            band.effectivePosition = position;
            band.effectiveBandWidth = bandWidth;
            band.effectiveGain = gain;
            computeBand(band, position, bandWidth, gain);
        } else {
            // Covers a hundredth of the remaining distance per tick, so the glide slows as it
            // nears its target; from 0.1 away it takes about 917 ticks to come within
            // kBandGlideTolerance.
            band.position += (band.targetPosition - band.position) * kGlideStep;
            band.effectiveBandWidth = band.bandWidth;
            band.effectiveGain = band.gain;
            computeBand(band, band.position, band.bandWidth, band.gain);
            band.effectivePosition = band.targetPosition;
        }
    }
}

template <int Channels>
void EqualiserFilter::processChannels(float* first, float* second, int32_t count) noexcept
{
    if (count <= 0) {
        return;
    }
    const bool modulated = anyModulation();
    // The steady path leaves the frame counter alone, so ticks are counted over modulated and
    // gliding frames only.
    if (!modulated && !anyGlide()) {
        filterFrames<false, Channels>(first, second, count);
        return;
    }
    int32_t entry = 0;
    int32_t i = 0;
    while (i < count) {
        // The counter carries over between calls, so a block that starts inside a tick keeps the
        // present coefficients until the next boundary.
        const int32_t phase = mFrameCounter & kTickMask;
        if (phase == 0) {
            updateTick(modulated, entry);
            // Each tick moves two entries on in the modulation buffers, and every call starts
            // again at entry 0.
            entry += 2;
        }
        const int32_t run = count - i < kTickFrames - phase ? count - i : kTickFrames - phase;
        float* const secondRun = Channels == 2 ? second + i : nullptr;
        if (modulated) {
            filterFrames<true, Channels>(first + i, secondRun, run);
        } else {
            filterFrames<false, Channels>(first + i, secondRun, run);
        }
        advanceFrameCounter(run);
        i += run;
    }
}

template <int Bands, bool Limited, int Channels>
void EqualiserFilter::filterBands(float* first, float* second, int32_t count) noexcept
{
    // Works on local copies and writes the histories back at the end; a mono call leaves the
    // stored right history as it was.
    SectionCoefficients c[Bands];
    SectionHistory h[2][Bands];
    for (int b = 0; b < Bands; ++b) {
        c[b] = mBands[b].coefficients;
        h[0][b] = mBands[b].history[0];
        h[1][b] = mBands[b].history[1];
    }
    float* const buffers[2] = {first, second};
    for (int32_t i = 0; i < count; ++i) {
        for (int ch = 0; ch < Channels; ++ch) {
            float x = buffers[ch][i];
            for (int b = 0; b < Bands; ++b) {
                x = stepSection(c[b], h[ch][b], x);
            }
            buffers[ch][i] = x;
        }
    }
    for (int b = 0; b < Bands; ++b) {
        for (int ch = 0; ch < Channels; ++ch) {
            limitHistory<Limited>(h[ch][b]);
            // A history with NaN or infinity would feed back into every later sample, so it
            // restarts from silence.
            mBands[b].history[ch] = isFinite(h[ch][b]) ? h[ch][b] : SectionHistory{};
        }
    }
}

template <bool Limited, int Channels>
void EqualiserFilter::filterFrames(float* first, float* second, int32_t count) noexcept
{
    // Turns the run-time band count into a template argument, giving the inner loops a fixed
    // length.
    switch (mBandCount) {
    case 1:
        filterBands<1, Limited, Channels>(first, second, count);
        break;
    case 2:
        filterBands<2, Limited, Channels>(first, second, count);
        break;
    default:
        filterBands<3, Limited, Channels>(first, second, count);
        break;
    }
}

void EqualiserFilter::computeResponse(float* out, int32_t count) const noexcept
{
    if (mBandCount == 1) {
        const SectionCoefficients& c = mBands[0].coefficients;
        const double num[3] = {c.b0, c.b1, c.b2};
        const double den[3] = {1.0, c.a1, c.a2};
        evaluateMagnitudeResponse(num, den, 2, out, count, 1.0f, true);
        return;
    }
    SectionCoefficients sections[kMaxBands];
    for (int32_t i = 0; i < mBandCount; ++i) {
        sections[i] = mBands[i].coefficients;
    }
    // Three second-order bands multiply out to order 6, which needs seven coefficients.
    double num[7];
    double den[7];
    const int32_t order = 2 * mBandCount;
    expandSectionCascade(sections, order, num, den);
    evaluateMagnitudeResponse(num, den, order, out, count, 1.0f, true);
}
