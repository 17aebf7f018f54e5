#include "Engine/Modulation/ControllerModulator.h"

#include "Engine/Modulation/ModulatorMath.h"
#include "Engine/Modulation/RenderedModulator.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <new>

namespace {
constexpr double kLn001 = -4.605170185988092;
constexpr float kMaxDelayMs = 1.0e6f;
} // namespace

ControllerModulator::ControllerModulator() noexcept
{
    mCategory = ModulatorCategory::Controller;
    mSmoothing = 0.05f;
}

void ControllerModulator::setSampleRate(float rate) noexcept
{
    Modulator::setSampleRate(rate);
    mTarget = mSmoothedValue = mInput = 0.0f;
    mUnipolarOffset = 0.0f;
    mAppliedAmount = 1.0f;
    mBipolar = 0;
    mSmoothingCoefficient = 1.0f;
    mCoefficientStep = 1;
    mDelay = 0.0f;
}

void ControllerModulator::setAmount(float amount, bool) noexcept
{
    amount = modmath::finiteOr(amount, 0.0f);
    mAppliedAmount = amount;
    mAmplitudeOffset = amount < 0.0f ? 1.0f : 1.0f - amount;
    if (isInverted())
        mUnipolarOffset = mAmplitudeOffset;
    else
        mUnipolarOffset = amount < 0.0f ? -amount : 0.0f;
    mHalfAmount = amount * 0.5f;
    mHalfAmountAbs = std::fabs(amount * 0.5f);
}

float ControllerModulator::coefficientForStep(int step) const noexcept
{
    double frames = static_cast<double>(mDelay) * 0.001 * mSampleRate;
    return static_cast<float>(1.0 - std::exp(kLn001 * step / frames));
}

void ControllerModulator::setDelay(float milliseconds) noexcept
{
    // A negative delay would give a coefficient below 0 and a smoother that diverges.
    if (!(milliseconds > 0.0f))
        milliseconds = 0.0f;
    mDelay = milliseconds > kMaxDelayMs ? kMaxDelayMs : milliseconds;
    mCoefficientStep = 1;
    mSmoothingCoefficient = coefficientForStep(1);
}

bool ControllerModulator::setTable(const float* values) noexcept
{
    if (!mTable.isAllocated() && !mTable.allocate(kTableSize))
        return false;
    for (int i = 0; i < kTableSize; ++i)
        mTable.data()[i] = modmath::finiteOr(values[i], 0.0f);
    return true;
}

void ControllerModulator::takeSourceFrom(const ControllerModulator& previous) noexcept
{
    const int32_t position = previous.mLastPosition.load();
    if (position >= 0) {
        setSourceValue(previous.mLastSource.load(), position, previous.mLastWeight.load());
        reset();
    }
}

void ControllerModulator::setSourceValue(float value, int position, float weight) noexcept
{
    mLastSource.store(value);
    mLastPosition.store(position < 0 ? 0 : position);
    mLastWeight.store(weight);
    mReceived = 1;
    float target = modmath::finiteOr(value, 0.0f);
    if (const float* table = mTable.data())
        target = tableValue(table, position, weight);
    if (std::fabs(target - mTarget) > 0.00001f)
        mSteady = 0;
    mTarget = target;
}

void ControllerModulator::reset() noexcept
{
    mSmoothedValue = mInput = mTarget;
    mSteady = 1;
}

void ControllerModulator::copyParameters(const Modulator& otherBase) noexcept
{
    const auto& other = static_cast<const ControllerModulator&>(otherBase);
    takeBypass(other);
    setAmount(other.mAppliedAmount, false);
    mSmoothingCoefficient = other.mSmoothingCoefficient;
    mDelay = other.mDelay;
    mCoefficientStep = 1;
    // A voice copy borrows its group object's table; a new group object
    // brings a table of its own.
    mTable = other.mTable;
}

float ControllerModulator::currentValue() const noexcept
{
    if (mBipolar)
        return mHalfAmount * mInput + mHalfAmountAbs;
    return mAppliedAmount * mInput + mAmplitudeOffset;
}

// The smoother w <- w + (x - w) * c driven by an input x that rises by delta
// per step. Written as the error e = w - x, which obeys e <- (1 - c) e - delta,
// the value after j + 1 steps is x + (j + 1) delta + a^(j+1) e - delta S(j),
// with a = 1 - c and S(j) = 1 + a + ... + a^j. Each value of a chunk then
// depends only on the chunk's start, not on the value before it, so a chunk
// is computed in vector lanes instead of one step at a time. The powers and
// sums are kept for the coefficient in use.
void ControllerModulator::prepareRamp() noexcept
{
    if (mRampCoefficient == mSmoothingCoefficient)
        return;
    mRampCoefficient = mSmoothingCoefficient;
    const float a = 1.0f - mSmoothingCoefficient;
    float power = a;
    float sum = 1.0f;
    for (int j = 0; j < kRampChunk; ++j) {
        mRampPower[j] = power;
        mRampSum[j] = sum;
        sum += power;
        power *= a;
    }
}

namespace {

constexpr auto kRampSteps = [] {
    std::array<float, ControllerModulator::kRampChunk> steps{};
    for (int j = 0; j < ControllerModulator::kRampChunk; ++j)
        steps[j] = static_cast<float>(j + 1);
    return steps;
}();

} // namespace

// Inlined into the renders: a call per chunk of 16 values costs as much as the chunk.
[[gnu::always_inline]] inline void ControllerModulator::nextRampChunk(float* values, float& x, float& w, float delta,
                                                                      int count) const noexcept
{
    const float e = w - x;
    for (int j = 0; j < kRampChunk; ++j)
        values[j] = (x + kRampSteps[j] * delta) + (mRampPower[j] * e - delta * mRampSum[j]);
    w = values[count - 1];
    x += static_cast<float>(count) * delta;
}

// The input's ramp to its target over frames frames and the smoother's path
// along it, a chunk at a time: visit(path, count) sees each chunk's values.
template <class Visit>
[[gnu::always_inline]] inline void ControllerModulator::moveRamp(int frames, Visit&& visit) noexcept
{
    if (frames <= 0)
        return;
    prepareRamp();
    const float delta = (mTarget - mInput) / static_cast<float>(frames);
    float input = mInput;
    float w = mSmoothedValue;
    alignas(32) float path[kRampChunk];
    for (int k0 = 0; k0 < frames; k0 += kRampChunk) {
        const int count = std::min(kRampChunk, frames - k0);
        nextRampChunk(path, input, w, delta, count);
        visit(path, count);
    }
    mInput = input;
    mSmoothedValue = w;
}

template <RenderOp Kind>
void ControllerModulator::render(float* out0, float* out1, int frames, int step, bool set) noexcept
{
    if constexpr (Kind == RenderOp::PitchRatio) {
        renderPitch(out0, frames, set);
        return;
    }
    if (step < 1)
        step = 1;
    if constexpr (Kind == RenderOp::Unipolar || Kind == RenderOp::Bipolar) {
        if (step != mCoefficientStep) {
            mSmoothingCoefficient = coefficientForStep(step);
            mCoefficientStep = step;
        }
    }
    if (frames > 0) {
        const int steps = (frames - 1) / step + 1;
        prepareRamp();
        const float delta = (mTarget - mInput) * static_cast<float>(step) / static_cast<float>(frames);
        float input = mInput;
        float w = mSmoothedValue;
        alignas(32) float path[kRampChunk];
        for (int k0 = 0; k0 < steps; k0 += kRampChunk) {
            const int count = std::min(kRampChunk, steps - k0);
            nextRampChunk(path, input, w, delta, count);
            if constexpr (Kind == RenderOp::Bipolar) {
                // Set and add apart, so each runs in vector lanes.
                const float amount = mAppliedAmount;
                float* out = out0 + k0;
                if (set) {
                    for (int j = 0; j < count; ++j)
                        out[j] = amount * path[j];
                } else {
                    for (int j = 0; j < count; ++j)
                        out[j] = out[j] + amount * path[j];
                }
                continue;
            }
            for (int j = 0; j < count; ++j) {
                const int k = k0 + j;
                const float v = path[j];
                if constexpr (Kind == RenderOp::AmpMono || Kind == RenderOp::AmpStereo) {
                    const int i = k * step;
                    float g = mBipolar ? mHalfAmount * v + mHalfAmountAbs : mAppliedAmount * v + mAmplitudeOffset;
                    out0[i] *= g;
                    if constexpr (Kind == RenderOp::AmpStereo)
                        out1[i] *= g;
                } else if constexpr (Kind == RenderOp::Unipolar) {
                    float u = mBipolar ? mHalfAmount * v + mHalfAmountAbs : mAppliedAmount * v + mUnipolarOffset;
                    out0[k] = set ? u : combineUnipolar(out0[k], u);
                } else {
                    float b = mAppliedAmount * v;
                    out0[k] = set ? b : out0[k] + b;
                }
            }
        }
        mInput = input;
        mSmoothedValue = w;
    }
    noteSteady();
}

void ControllerModulator::renderPitch(float* out, int frames, bool set) noexcept
{
    const float a = mAppliedAmount;
    const float w0 = mSmoothedValue;
    const float x0 = mInput;
    const float c = mSmoothingCoefficient;
    float r0 = modmath::pitchRatio(w0 * a * mLn2, mExpCoefficients);
    float factor = 1.0f;
    if (frames > 0 && std::fabs(mTarget - w0) >= 8.3e-5f) {
        // Geometric path toward the ratio of the smoothed value predicted for
        // the end of the call.
        double n = frames;
        double d = (mTarget - static_cast<double>(x0)) / n;
        double k = 1.0 - c;
        double kn = k >= 0.00001 ? std::pow(k, n) : 0.0;
        double tail = c > 0.0f ? (n - (1.0 - kn) / c) : 0.0;
        double predicted = k * kn * w0 + (1.0 - k * kn) * x0 + d * tail;
        factor = modmath::pitchRatio(static_cast<float>((predicted - w0) * a * mLn2 / n), mExpCoefficients);
    }
    float ratio = r0;
    for (int i = 0; i < frames; ++i) {
        out[i] = set ? ratio : out[i] * ratio;
        ratio *= factor;
    }
    // The state moves as in the other operations.
    moveRamp(frames, [](const float*, int) {});
    noteSteady();
}

namespace {

// The pitch steps a thread worked out lately, by everything they depend on:
// the controller's state (input, smoothed value, target, smoothing
// coefficient, applied amount) and the frames, all compared bit for bit.
// The voices of a chord on one wheel hold the same state and ask for the
// same steps every block, and the mean of each step is a sum frame by frame,
// each add waiting on the one before. A slot holds the last steps whose
// state hashes to it; each thread has its own (no lock on the audio thread).
constexpr int kPitchStepSlots = 32;
constexpr int kMaxKeptSteps = 8;

struct PitchStepSlot {
    uint32_t input;
    uint32_t smoothed;
    uint32_t target;
    uint32_t coefficient;
    uint32_t amount;
    int32_t frames;
    int32_t stepFrames;
    int32_t steps;
    bool known;
    float inputAfter;
    float smoothedAfter;
    float exponents[kMaxKeptSteps];
};

// Trivially constructed: a slot of all zeros is empty.
thread_local PitchStepSlot tPitchStepSlots[kPitchStepSlots];

} // namespace

int ControllerModulator::pitchSteps(float* exponents, int frames, int stepFrames) noexcept
{
    const bool keeps = frames > 0 && stepFrames > 0 && frames <= kMaxKeptSteps * stepFrames;
    const uint32_t input = std::bit_cast<uint32_t>(mInput);
    const uint32_t smoothed = std::bit_cast<uint32_t>(mSmoothedValue);
    const uint32_t target = std::bit_cast<uint32_t>(mTarget);
    const uint32_t coefficient = std::bit_cast<uint32_t>(mSmoothingCoefficient);
    const uint32_t amount = std::bit_cast<uint32_t>(mAppliedAmount);
    PitchStepSlot& slot =
        tPitchStepSlots[((input * 0x9E3779B1u) ^ (smoothed * 0x85EBCA77u) ^ (target * 0xC2B2AE3Du)) >> 27];
    if (keeps && slot.known && slot.input == input && slot.smoothed == smoothed && slot.target == target
        && slot.coefficient == coefficient && slot.amount == amount && slot.frames == frames
        && slot.stepFrames == stepFrames) {
        std::copy_n(slot.exponents, slot.steps, exponents);
        mInput = slot.inputAfter;
        mSmoothedValue = slot.smoothedAfter;
        noteSteady();
        return slot.steps;
    }
    const int steps = walkPitchSteps(exponents, frames, stepFrames);
    if (keeps) {
        slot = {input, smoothed, target, coefficient, amount, frames, stepFrames, steps, true, mInput, mSmoothedValue,
                {}};
        std::copy_n(exponents, steps, slot.exponents);
    }
    return steps;
}

int ControllerModulator::walkPitchSteps(float* exponents, int frames, int stepFrames) noexcept
{
    int steps = 0;
    float sum = 0.0f;
    int inStep = 0;
    int done = 0;
    moveRamp(frames, [&](const float* path, int count) {
        for (int j = 0; j < count; ++j)
            sum += path[j];
        inStep += count;
        done += count;
        if (inStep >= stepFrames || done == frames) {
            exponents[steps++] = sum / static_cast<float>(inStep) * mAppliedAmount;
            sum = 0.0f;
            inStep = 0;
        }
    });
    noteSteady();
    return steps;
}

// Steady once the smoothed value has reached the input, or, with no
// smoothing, once the input has reached the target: every value after that
// is the input (the smoothed value only lags the ramp by its last step), so
// the render may take the steady forms from the next call on instead of a
// call later.
void ControllerModulator::noteSteady() noexcept
{
    if (std::fabs(mInput - mSmoothedValue) <= 0.00001f ||
        (mSmoothingCoefficient == 1.0f && std::fabs(mTarget - mInput) <= 0.00001f))
        mSteady = 1;
}

template class RenderedModulator<ControllerModulator, Modulator>;
