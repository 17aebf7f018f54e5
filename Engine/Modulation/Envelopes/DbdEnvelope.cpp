/*
 * Renders a pitch ratio that glides in two geometric segments, from a start ratio to a break ratio
 * and then to 1.0, where a third stage holds it. The setters turn amount, break level and times
 * into a per-value multiplier and a counter increment for each stage; reset computes the ratios
 * each segment starts from, and renderPitchRatio walks them, keeping stage, counter and ratio
 * between blocks. Amplitude output is left untouched and control output is zero, since only pitch
 * is modulated.
 */
#include "Engine/Modulation/Envelopes/DbdEnvelope.h"

#include "Engine/Modulation/ModulatorMath.h"
#include "Engine/Model/Instrument.h"

#include <cmath>
#include <new>

namespace {
// As an unsigned increment this is 2^31, which sets the counter's sign bit at once, so the stage
// lasts one value.
constexpr int32_t kDbdWholeStage = INT32_MIN;
constexpr double kMaxOctaves = modmath::kMaxPitchOctaves;
constexpr float kMaxStageMs = 1.0e7f;

double clampOctaves(double x) noexcept
{
    // NaN fails its own comparison and becomes 0 octaves, a ratio of 1.
    if (!(x == x))
        return 0.0;
    return x < -kMaxOctaves ? -kMaxOctaves : (x > kMaxOctaves ? kMaxOctaves : x);
}
} // namespace

DbdEnvelope::DbdEnvelope() noexcept
{
    mCategory = ModulatorCategory::Envelope;
    mSmoothing = 0.2f;
}

Modulator* DbdEnvelope::cloneInto(void* memory) const
{
    return new (memory) DbdEnvelope(*this);
}

// The increments depend on the rate, so they are cleared here; a stage with increment 0 never ends
// until setDecayTime fills it in again.
void DbdEnvelope::setSampleRate(float rate) noexcept
{
    Modulator::setSampleRate(rate);
    mRatioMultiplier[2] = 1.0;
    mStageIncrement[0] = mStageIncrement[1] = mStageIncrement[2] = 0;
}

double DbdEnvelope::startExponent() const noexcept
{
    return clampOctaves(mAppliedAmount);
}

double DbdEnvelope::breakExponent() const noexcept
{
    return clampOctaves(static_cast<double>(mAppliedAmount) * mBreakLevel);
}

// Each multiplier is the n-th root of end over start, so n multiplications cover the segment. With
// amount 1 and break level 0.5 the first runs from 2 to about 1.414. setDecayTime keeps the frame
// counts at 1 or more, which the division needs.
void DbdEnvelope::updateMultipliers() noexcept
{
    double start = startExponent();
    double brk = breakExponent();
    mRatioMultiplier[0] = std::pow(std::exp2(brk) / std::exp2(start), 1.0 / mDecay1Frames);
    mRatioMultiplier[1] = std::pow(1.0 / std::exp2(brk), 1.0 / mDecay2Frames);
}

void DbdEnvelope::setAmount(float amount, bool recompute) noexcept
{
    takeAmount(amount);
    if (recompute)
        updateMultipliers();
}

// Passing recompute as false leaves the multipliers stale until a later call updates them, which
// saves the powers when several settings change together.
void DbdEnvelope::setBreakLevel(float level, bool recompute) noexcept
{
    level = modmath::finiteOr(level, 0.0f);
    mBreakLevel = level;
    mBreakDisplay = level;
    if (recompute)
        updateMultipliers();
}

void DbdEnvelope::setDecayTime(int stage, float milliseconds) noexcept
{
    // The negated test also turns NaN into 0.
    if (!(milliseconds > 0.0f))
        milliseconds = 0.0f;
    if (milliseconds > kMaxStageMs)
        milliseconds = kMaxStageMs;
    float exact = milliseconds * 0.001f * mSampleRate;
    auto frames = static_cast<uint32_t>(exact);
    if (frames == 0) {
        frames = 1;
        mStageIncrement[stage] = kDbdWholeStage;
    } else {
        // Rounded down: 1000 ms at a rate of 48000 gives 44739, and 48000 of those fall just short
        // of 2^31, so the stage ends on value 48001.
        mStageIncrement[stage] = static_cast<int32_t>(static_cast<uint32_t>(2147483648.0 / exact));
    }
    if (stage == 0) {
        mDecay1Time = milliseconds;
        mDecay1Frames = static_cast<int32_t>(frames);
    } else {
        mDecay2Time = milliseconds;
        mDecay2Frames = static_cast<int32_t>(frames);
    }
    updateMultipliers();
}

void DbdEnvelope::setDecay1Time(float milliseconds) noexcept
{
    setDecayTime(0, milliseconds);
}

void DbdEnvelope::setDecay2Time(float milliseconds) noexcept
{
    setDecayTime(1, milliseconds);
}

void DbdEnvelope::reset() noexcept
{
    mStage = 0;
    mStagePhase = 0;
    mRatio[0] = std::exp2(startExponent());
    // Rendering overwrites mRatio, so the starting ratios are kept apart for setPosition.
    mStartRatio = static_cast<float>(mRatio[0]);
    mRatio[1] = std::exp2(breakExponent());
    mBreakRatio = static_cast<float>(mRatio[1]);
    mRatio[2] = 1.0;
}

void DbdEnvelope::setPosition(const ModulatorPosition& position) noexcept
{
    const double p = enterPosition(position, 2);
    const int stage = mStage;
    mRatio[0] = mStartRatio;
    mRatio[1] = mBreakRatio;
    if (mStageIncrement[stage] != 0) {
        // Turns the counter position back into values elapsed: p of 0.5 with increment 44739 is
        // about 24000. A zero increment is skipped, as that stage does not move.
        double frames = p * 2147483648.0 / static_cast<uint32_t>(mStageIncrement[stage]);
        mRatio[stage] = mRatio[stage] * std::pow(mRatioMultiplier[stage], frames);
    }
}

void DbdEnvelope::copyState(const Modulator& otherBase) noexcept
{
    // The cast is unchecked, so the other modulator must be a DbdEnvelope.
    const auto& other = static_cast<const DbdEnvelope&>(otherBase);
    copyStagePosition(other);
    for (int s = 0; s < 3; ++s)
        mRatio[s] = other.mRatio[s];
}

void DbdEnvelope::renderAmplitude(const AudioBlock&) noexcept {}

void DbdEnvelope::renderUnipolar(const ControlBlock& out) noexcept
{
    if (out.mode != WriteMode::Set || out.frames <= 0)
        return;
    const int step = out.step < 1 ? 1 : out.step;
    // Values are packed, one for each step frames.
    for (int i = 0, k = 0; i < out.frames; i += step, ++k)
        out.values[k] = 0.0f;
}

void DbdEnvelope::renderBipolar(const ControlBlock& out) noexcept
{
    renderUnipolar(out);
}

void DbdEnvelope::renderPitchRatio(const ControlBlock& block) noexcept
{
    float* out = block.values;
    const int frames = block.frames;
    const bool set = block.mode == WriteMode::Set;
    beginBlock(frames);
    if (const float* source = mSourceBuffer) {
        for (int i = 0; i < frames; ++i)
            out[i] = set ? source[i] : out[i] * source[i];
        return;
    }
    float* tap = mTapBuffer;
    // The current stage in registers, reloaded when a stage ends.
    int stage = mStage;
    uint32_t phase = static_cast<uint32_t>(mStagePhase);
    double ratio = mRatio[stage];
    double multiplier = mRatioMultiplier[stage];
    uint32_t increment = static_cast<uint32_t>(mStageIncrement[stage]);
    float value = mValue;
    for (int i = 0; i < frames; ++i) {
        // The value is taken before the ratio advances, so a stage's first output is its exact
        // starting ratio.
        value = static_cast<float>(ratio);
        ratio = ratio * multiplier;
        uint32_t p = phase + increment;
        // Unsigned addition makes the carry into the sign bit well defined. The next stage starts
        // from its own stored ratio with the counter at 0, dropping rounding drift and any
        // overshoot; stage 2 is never left.
        if ((p & 0x80000000u) && stage < 2) {
            mRatio[stage] = ratio;
            ++stage;
            phase = 0;
            ratio = mRatio[stage];
            multiplier = mRatioMultiplier[stage];
            increment = static_cast<uint32_t>(mStageIncrement[stage]);
        } else {
            phase = p;
        }
        if (tap)
            tap[i] = value;
        out[i] = set ? value : out[i] * value;
    }
    mRatio[stage] = ratio;
    mStage = stage;
    mStagePhase = static_cast<int32_t>(phase);
    mValue = value;
    endBlock();
}

void DbdEnvelope::writeSnapshot(Instrument& display, int index) const noexcept
{
    if (index < 0 || index >= kNumInternalModulators)
        return;
    ModulatorDisplayMinEntry& entry = display.modulatorDisplayMin[index];
    entry.values[0] = mDecay1Time;
    entry.values[1] = mBreakDisplay;
    entry.values[2] = mDecay2Time;
}
