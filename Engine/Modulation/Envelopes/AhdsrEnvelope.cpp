#include "Engine/Modulation/Envelopes/AhdsrEnvelope.h"

#include "Engine/Modulation/Envelopes/StageChain.h"
#include "Engine/Modulation/ModulatorMath.h"
#include "Engine/Model/Instrument.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <initializer_list>
#include <new>

namespace {
constexpr double kFloor = 0.075;
constexpr double kTop = 1.075;
// 1.075 / 0.075: the fall of decay and release over their stage.
constexpr double kFallRatio = 1.075 * 13.333333333333334;
constexpr int32_t kWholeStage = INT32_MIN; // 2^31 as the counter sees it

enum { kAmpMono, kAmpStereo, kUnipolar, kBipolar, kPitch };

float sanitizeMs(float ms) noexcept
{
    if (!(ms > 0.0f))
        return 0.0f;
    return ms > AhdsrEnvelope::kMaxStageMs ? AhdsrEnvelope::kMaxStageMs : ms;
}

// The stage-chain scaling for this processor, looked up once before any
// render rather than at each block within a stage.
const stagechain::ScaleByGains scaleByGains = stagechain::kernels().scale;
} // namespace

AhdsrEnvelope::AhdsrEnvelope() noexcept
{
    mCategory = ModulatorCategory::Envelope;
    mSmoothing = 0.2f;
    mReleaseAware = 1;
    resetTables();
}

Modulator* AhdsrEnvelope::cloneInto(void* memory) const
{
    return new (memory) AhdsrEnvelope(*this);
}

void AhdsrEnvelope::resetTables() noexcept
{
    mAttackScale = 1.0;
    mAttackStart = 0.0;
    mAttackOffset = 0.0;
    for (int s : {1, 3, 5}) {
        mStages[s].multiplier = 1.0;
        mSpareMultiplier[s] = 1.0;
    }
    for (int s : {3, 5}) {
        mNominalIncrement[s] = 0;
        mSpareIncrement[s] = 0;
    }
    mStages[5].increment = 0;
    mStages[5].offset = 0.0f;
    mStages[5].scale = 1.0f;
}

void AhdsrEnvelope::setSampleRate(float rate) noexcept
{
    Modulator::setSampleRate(rate);
    resetTables();
    mControlStep = 1;
}

void AhdsrEnvelope::setSustainLevel(float level) noexcept
{
    if (!(level >= 0.0f))
        level = 0.0f;
    if (level > 1.0f)
        level = 1.0f;
    mSustainLevel = level;
    mSustainDisplay = level;
}

void AhdsrEnvelope::setAttackCurve(float curve) noexcept
{
    if (curve != curve)
        curve = 0.0f;
    if (curve < -1.0f)
        curve = -1.0f;
    if (curve > 1.0f)
        curve = 1.0f;
    const double l1 = std::log(static_cast<double>(5e-5f));
    const double l2 = std::log(25.0);
    double r = std::exp(l1 + (l2 - l1) * (1.0 - std::fabs(static_cast<double>(curve))));
    mAttackBend = r;
    mAttackBendPlusOne = 1.0 + r;
    if (curve <= 0.0f) {
        mAttackScale = 1.0;
        mAttackStart = r;
        mAttackBase = (1.0 + r) / r;
        mAttackOffset = kFloor - r;
    } else {
        mAttackScale = -1.0;
        mAttackStart = 1.0 + r;
        mAttackBase = r / (1.0 + r);
        mAttackOffset = (1.0 + r) - kFloor;
    }
}

void AhdsrEnvelope::setStageTime(int stage, float milliseconds, double growth, bool withRatio) noexcept
{
    auto frames = static_cast<uint32_t>(milliseconds * 0.001f * mSampleRate);
    if (mControlStep >= 2) {
        mSpareIncrement[stage] = frames == 0 ? kWholeStage : static_cast<int32_t>(0x80000000u / frames);
        if (withRatio)
            mSpareMultiplier[stage] = std::pow(growth, 1.0 / (frames == 0 ? 1u : frames));
    }
    uint32_t values = frames / static_cast<uint32_t>(mControlStep);
    mNominalIncrement[stage] = values == 0 ? kWholeStage : static_cast<int32_t>(0x80000000u / values);
    if (withRatio)
        mStages[stage].multiplier = std::pow(growth, 1.0 / (values == 0 ? 1u : values));
}

void AhdsrEnvelope::setAttackTime(float milliseconds) noexcept
{
    mAttackTime = sanitizeMs(milliseconds);
    setStageTime(0, mAttackTime, mAttackBase, true);
}

void AhdsrEnvelope::setHoldTime(float milliseconds) noexcept
{
    mHoldTime = sanitizeMs(milliseconds);
    setStageTime(1, mHoldTime, 1.0, false);
}

void AhdsrEnvelope::setDecayTime(float milliseconds) noexcept
{
    mDecayTime = sanitizeMs(milliseconds);
    setStageTime(2, mDecayTime, 1.0 / kFallRatio, true);
}

void AhdsrEnvelope::setReleaseTime(float milliseconds) noexcept
{
    mReleaseTime = sanitizeMs(milliseconds);
    setStageTime(4, mReleaseTime, 1.0 / kFallRatio, true);
}

double AhdsrEnvelope::restartCurve(int stage) const noexcept
{
    switch (stage) {
    case 0:
        return mAttackStart;
    case 3:
    case 5:
        return kFloor;
    default:
        return kTop;
    }
}

void AhdsrEnvelope::reset() noexcept
{
    mArmed = 1;
    mReleased = 0;
    mStagePhase = 0;
    mStage = 0;
    mChainStep = 0;
    while (mNominalIncrement[mStage] == kWholeStage && mStage < 3)
        ++mStage;
    for (int s = 0; s < kStages; ++s) {
        mStages[s].increment = mNominalIncrement[s];
        mStages[s].curve = restartCurve(s);
    }
    float sustain = mSustainLevel;
    mStages[0].scale = static_cast<float>(mAttackScale);
    mStages[0].offset = static_cast<float>(mAttackOffset);
    mStages[1].scale = 1.0f;
    mStages[1].offset = 0.0f;
    mStages[2].scale = 1.0f - sustain;
    mStages[2].offset = sustain;
    mStages[3].scale = 1.0f;
    mStages[3].offset = sustain;
    mStages[4].scale = sustain;
    mStages[4].offset = 0.0f;
}

void AhdsrEnvelope::release(int frame) noexcept
{
    if (!mReleased) {
        mReleased = 1;
        if (mStage < 4 && mArmed) {
            // A note-off before the block start (negative offset) acts at once.
            uint32_t c = static_cast<uint32_t>(frame < 0 ? 0 : frame) / static_cast<uint32_t>(mControlStep);
            if (c == 0)
                c = 1;
            int i = mStage;
            for (; i < 3; ++i) {
                uint32_t increment = mStages[i].increment == 0 ? 1u : static_cast<uint32_t>(mStages[i].increment);
                uint32_t distance = i == mStage ? 0x80000000u - static_cast<uint32_t>(mStagePhase) : 0x80000000u;
                uint32_t left = distance / increment;
                if (left >= c)
                    break;
                c -= left;
            }
            if (i >= 3) {
                mStages[3].increment = static_cast<int32_t>(0x80000000u / c);
            } else {
                uint32_t distance = i == mStage ? 0x80000000u - static_cast<uint32_t>(mStagePhase) : 0x80000000u;
                mStages[i].increment = static_cast<int32_t>(distance / c);
                double level = (std::pow(mStages[i].multiplier, static_cast<double>(c)) * mStages[i].curve - kFloor) * mStages[i].scale
                               + mStages[i].offset;
                auto l = static_cast<float>(level);
                mStages[4].scale = l;
                for (int j = i + 1; j <= 3; ++j) {
                    mStages[j].increment = kWholeStage;
                    mStages[j].scale = l;
                    mStages[j].offset = 0.0f;
                    mStages[j].curve = kTop;
                }
            }
        }
    }
    ownerObject().setReleased(true);
}

void AhdsrEnvelope::setReleaseTriggered() noexcept
{
    mStages[3].increment = kWholeStage;
}

void AhdsrEnvelope::setPosition(const ModulatorPosition& position) noexcept
{
    const double p = enterPosition(position, 5);
    const int stage = mStage;
    for (int s = 0; s < kStages; ++s)
        mStages[s].curve = restartCurve(s);
    if (mNominalIncrement[stage] != 0) {
        double values = p * 2147483648.0 / static_cast<uint32_t>(mNominalIncrement[stage]);
        mStages[stage].curve = mStages[stage].curve * std::pow(mStages[stage].multiplier, values);
    }
}

void AhdsrEnvelope::copyState(const Modulator& otherBase) noexcept
{
    const auto& other = static_cast<const AhdsrEnvelope&>(otherBase);
    copyStagePosition(other);
    for (int s = 0; s < kStages; ++s)
        mStages[s].curve = other.mStages[s].curve;
    mChainAnchor = other.mChainAnchor;
    mChainStep = other.mChainStep;
}

float AhdsrEnvelope::currentValue() const noexcept
{
    int s = mStage;
    auto v = static_cast<float>((mStages[s].curve - kFloor) * mStages[s].scale + mStages[s].offset);
    return v * mAppliedAmount + mOutputOffset;
}

// The stage walk with the current stage's values in registers; they are
// reloaded only when a stage ends. Per frame it uses the per-frame set when
// values span several frames (the active increment's per-frame share, which
// keeps a release's re-timing), else the active set.
struct AhdsrEnvelope::Walker {
    static constexpr int kChain = stagechain::kChain;
    // Values worked out ahead of handing them on.
    static constexpr int kSpan = kMaxModulatorBlockFrames;
    static_assert(kSpan <= stagechain::kMaxFrames, "a block within a stage is scaled in one call");

    AhdsrEnvelope* env;
    bool perFrame;
    int stage;
    uint32_t phase;
    uint32_t increment;
    int chainStep;
    double anchor, multiplier, scale, offset;
    // The ratio to the powers 0..7 (the envelope's, worked out when the
    // ratio changes), and to the eighth, which carries the anchor.
    const double* powers;
    double powerEight;
    // The curve stays where it is: the ratio is 1.
    bool flat;
    float value;

    Walker(AhdsrEnvelope& e, bool frames) noexcept
        : env(&e), perFrame(frames && e.mControlStep > 1), stage(e.mStage),
          phase(static_cast<uint32_t>(e.mStagePhase)), value(e.mValue)
    {
        load();
        chainStep = chainFrom(e, stage, powers, anchor);
    }
    // The chain step and anchor that a stage's walk goes on from. The saved
    // anchor holds where the curve still lies on its chain; a curve set
    // otherwise (a restart, a position, another copy's state, another
    // ratio) anchors a new chain.
    static int chainFrom(const AhdsrEnvelope& e, int stage, const double* powers, double& anchor) noexcept
    {
        const int step = e.mChainStep;
        const double curve = e.mStages[stage].curve;
        if (step > 0 && step < kChain && e.mChainAnchor * powers[step] == curve) {
            anchor = e.mChainAnchor;
            return step;
        }
        anchor = curve;
        return 0;
    }
    // The powers 0..8 of the ratio m, kept by the envelope.
    static const double* powersOf(AhdsrEnvelope& e, double m) noexcept
    {
        double* p = e.mPowers;
        if (std::bit_cast<uint64_t>(p[1]) != std::bit_cast<uint64_t>(m)) {
            // Few products deep, so that a block start waits little on them.
            const double m2 = m * m;
            const double m3 = m2 * m;
            const double m4 = m2 * m2;
            p[1] = m;
            p[2] = m2;
            p[3] = m3;
            p[4] = m4;
            p[5] = m4 * m;
            p[6] = m4 * m2;
            p[7] = m4 * m3;
            p[8] = m4 * m4;
        }
        return p;
    }
    // The stage's chain of values (StageChain.h), from its ratio's powers.
    static stagechain::Chain chainOf(const double* powers, double scale, double offset) noexcept
    {
        stagechain::Chain chain;
        chain.powers = powers;
        chain.floor = kFloor;
        chain.scale = scale;
        chain.offset = offset;
        return chain;
    }
    void load() noexcept
    {
        anchor = env->mStages[stage].curve;
        chainStep = 0;
        scale = env->mStages[stage].scale;
        offset = env->mStages[stage].offset;
        auto active = static_cast<uint32_t>(env->mStages[stage].increment);
        if (perFrame) {
            multiplier = env->mSpareMultiplier[stage];
            increment = active / static_cast<uint32_t>(env->mControlStep);
        } else {
            multiplier = env->mStages[stage].multiplier;
            increment = active;
        }
        powers = powersOf(*env, multiplier);
        powerEight = powers[kChain];
        flat = multiplier == 1.0;
    }
    // A stage that neither moves nor ends (a sustain, the finished stage):
    // every step gives the same value and leaves the state as it was.
    bool holds() const noexcept { return increment == 0 && flat; }
    // The values left in the stage, the one that ends it included; 0 for a
    // stage that never ends.
    uint32_t valuesLeft() const noexcept
    {
        if (increment == 0)
            return 0;
        return static_cast<uint32_t>((uint64_t{0x80000000u} - phase + increment - 1) / increment);
    }
    double curve() const noexcept { return anchor * powers[chainStep]; }
    static float stageValue(double curve, double scale, double offset) noexcept
    {
        // Every stage keeps its curve variable far above 1e-12 (the
        // attack's lowest is 5e-5), where adding the 1e-28 guard against
        // denormals changes no bit; it is left out of the chain.
        return static_cast<float>((curve - kFloor) * scale + offset);
    }
    // The stage's end: its curve stays with it, and the next one begins.
    void endStage() noexcept
    {
        env->mStages[stage].curve = curve();
        if (stage < 5)
            ++stage;
        phase = 0;
        load();
    }
    void advanceChain() noexcept
    {
        if (++chainStep == kChain) {
            anchor *= powerEight;
            chainStep = 0;
        }
    }
    float step() noexcept
    {
        value = stageValue(curve(), scale, offset);
        advanceChain();
        uint32_t p = phase + increment;
        if (p & 0x80000000u)
            endStage();
        else
            phase = p;
        return value;
    }
    // The next n values (n at most valuesLeft(), and ends whether that is
    // all the stage's values) through emit(i, value) for i = at..at+n-1;
    // the same values as n steps.
    template <class Emit>
    [[gnu::always_inline]] void run(int at, int n, bool ends, Emit&& emit) noexcept
    {
        int i = at;
        const int end = at + n;
        if (flat) {
            // The curve stays where it is.
            value = stageValue(anchor, scale, offset);
            for (; i < end; ++i)
                emit(i, value);
            chainStep = (chainStep + n) & (kChain - 1);
        } else {
            // The values are worked out ahead and then handed on from the
            // current one.
            float values[kSpan + kChain];
            while (i < end) {
                const int from = chainStep;
                const int count = end - i < kSpan ? end - i : kSpan;
                stagechain::values(values, anchor, chainOf(powers, scale, offset), from, count);
                const float* from0 = values + from;
                for (int k = 0; k < count; ++k)
                    emit(i + k, from0[k]);
                value = values[from + count - 1];
                chainStep = (from + count) & (kChain - 1);
                i += count;
            }
        }
        if (ends)
            endStage();
        else
            phase += static_cast<uint32_t>(n) * increment;
    }
    // frames values through emit, stage by stage.
    template <class Emit>
    [[gnu::always_inline]] void walk(int frames, Emit&& emit) noexcept
    {
        for (int i = 0; i < frames;) {
            int n = frames - i;
            bool ends = false;
            // A stage that goes on past these values needs no count of
            // what is left of it.
            if (uint64_t{phase} + uint64_t{increment} * static_cast<uint32_t>(n) >= 0x80000000u) {
                const uint32_t left = valuesLeft();
                if (left != 0 && left < static_cast<uint32_t>(n))
                    n = static_cast<int>(left);
                ends = left != 0 && static_cast<uint32_t>(n) >= left;
            }
            run(i, n, ends, emit);
            i += n;
        }
    }
    void save() noexcept
    {
        env->mStages[stage].curve = curve();
        env->mChainAnchor = anchor;
        env->mChainStep = chainStep;
        env->mStage = stage;
        env->mStagePhase = static_cast<int32_t>(phase);
        env->mValue = value;
    }
};

template <int Kind>
bool AhdsrEnvelope::renderWithinStage(float* out0, float* out1, int frames) noexcept
{
    // The walk of a block that lies within one moving stage, at the frame
    // rate, without the steps of a stage's end.
    if (mControlStep != 1 || frames <= 0 || frames > Walker::kSpan)
        return false;
    const int stage = mStage;
    const StageValues& current = mStages[stage];
    const auto phase = static_cast<uint32_t>(mStagePhase);
    const auto increment = static_cast<uint32_t>(current.increment);
    const double m = current.multiplier;
    if (uint64_t{phase} + uint64_t{increment} * static_cast<uint32_t>(frames) >= 0x80000000u || m == 1.0)
        return false;
    const double* powers = Walker::powersOf(*this, m);
    double anchor;
    const int from = Walker::chainFrom(*this, stage, powers, anchor);
    stagechain::Chain chain = Walker::chainOf(powers, current.scale, current.offset);
    chain.amount = mAppliedAmount;
    chain.outputOffset = mOutputOffset;
    mValue = scaleByGains(out0, Kind == kAmpStereo ? out1 : nullptr, frames, from, anchor, chain);
    const int step = (from + frames) & (Walker::kChain - 1);
    mStages[stage].curve = anchor * powers[step];
    mChainAnchor = anchor;
    mChainStep = step;
    mStagePhase = static_cast<int32_t>(phase + static_cast<uint32_t>(frames) * increment);
    return true;
}

template <int Kind>
void AhdsrEnvelope::renderPerFrame(float* out0, float* out1, int frames, bool set) noexcept
{
    const bool alone = startBlock(frames);
    const float a = mAppliedAmount;
    const float o = mOutputOffset;
    auto emit = [&](int i, float v) {
        if constexpr (Kind == kAmpMono) {
            out0[i] *= a * v + o;
        } else if constexpr (Kind == kAmpStereo) {
            float g = a * v + o;
            out0[i] *= g;
            out1[i] *= g;
        } else {
            float r = modmath::pitchRatio(v * a * mLn2, mExpCoefficients);
            out0[i] = set ? r : out0[i] * r;
        }
    };
    if (const float* source = mSourceBuffer) {
        for (int i = 0; i < frames; ++i)
            emit(i, source[i]);
        return;
    }
    float* tap = mTapBuffer;
    if constexpr (Kind != kPitch) {
        if (!tap && renderWithinStage<Kind>(out0, out1, frames)) {
            finishBlock(alone);
            return;
        }
    }
    Walker walk(*this, true);
    if constexpr (Kind == kPitch) {
        float exponents[kMaxModulatorBlockFrames];
        if (frames > kMaxModulatorBlockFrames)
            frames = kMaxModulatorBlockFrames;
        const float ln2 = mLn2;
        if (tap)
            walk.walk(frames, [&](int i, float v) {
                tap[i] = v;
                exponents[i] = v * a * ln2;
            });
        else
            walk.walk(frames, [&](int i, float v) { exponents[i] = v * a * ln2; });
        walk.save();
        modmath::pitchRatios(exponents, out0, frames, set, mExpCoefficients);
        finishBlock(alone);
        return;
    }
    if (frames > 0 && walk.holds()) {
        // One gain for the block, applied in a loop without the walk.
        const float v = walk.step();
        if (tap)
            std::fill(tap, tap + frames, v);
        const float g = a * v + o;
        for (int i = 0; i < frames; ++i)
            out0[i] *= g;
        if constexpr (Kind == kAmpStereo)
            for (int i = 0; i < frames; ++i)
                out1[i] *= g;
    } else if (tap) {
        walk.walk(frames, [&](int i, float v) {
            tap[i] = v;
            emit(i, v);
        });
    } else {
        walk.walk(frames, emit);
    }
    walk.save();
    finishBlock(alone);
}

template <int Kind>
void AhdsrEnvelope::renderControl(float* out, int frames, int step, bool set) noexcept
{
    const bool alone = startBlock(frames);
    if (step < 1)
        step = 1;
    const float a = mAppliedAmount;
    const float o = mOutputOffset;
    auto emit = [&](int k, float v) {
        if constexpr (Kind == kUnipolar) {
            float u = a * v + o;
            out[k] = set ? u : combineUnipolar(out[k], u);
        } else {
            float b = a * v;
            out[k] = set ? b : out[k] + b;
        }
    };
    // Recorded values are one per frame whatever the step, so every route
    // replays the frames it would have computed itself.
    if (const float* source = mSourceBuffer) {
        for (int i = 0, k = 0; i < frames; i += step, ++k)
            emit(k, source[i]);
        return;
    }
    float* tap = mTapBuffer;
    const bool valueForm = mControlStep > 1 && step == mControlStep;
    Walker walk(*this, !valueForm);
    for (int i = 0, k = 0; i < frames; i += step, ++k) {
        int groupEnd = i + step < frames ? i + step : frames;
        if (valueForm && groupEnd - i < step) {
            // The last, shorter group advances by its frames only.
            walk.save();
            walk = Walker(*this, true);
        }
        float v = walk.step();
        if (valueForm && groupEnd - i == step) {
            if (tap)
                for (int j = i; j < groupEnd; ++j)
                    tap[j] = v;
            emit(k, v);
            continue;
        }
        if (tap)
            tap[i] = v;
        emit(k, v);
        for (int j = i + 1; j < groupEnd; ++j) {
            float vj = walk.step();
            if (tap)
                tap[j] = vj;
        }
    }
    walk.save();
    finishBlock(alone);
}

void AhdsrEnvelope::renderAmplitude(const AudioBlock& audio) noexcept
{
    if (audio.right)
        renderPerFrame<kAmpStereo>(audio.left, audio.right, audio.frames, true);
    else
        renderPerFrame<kAmpMono>(audio.left, nullptr, audio.frames, true);
}

bool AhdsrEnvelope::holdsGain(int frames, float& gain, bool* still) noexcept
{
    // A stage that neither moves nor ends within the block, as the walk of
    // renderAmplitude finds it (Walker::holds, or a run of a stage whose
    // curve stays put: a hold), without a walk.
    const int s = mStage;
    if (frames <= 0 || !rendersAlone())
        return false;
    if ((mControlStep > 1 ? mSpareMultiplier[s] : mStages[s].multiplier) != 1.0)
        return false;
    // No division at the frame rate, where most voices render.
    const auto stageIncrement = static_cast<uint32_t>(mStages[s].increment);
    const uint32_t increment =
        mControlStep > 1 ? stageIncrement / static_cast<uint32_t>(mControlStep) : stageIncrement;
    const uint64_t reach = static_cast<uint64_t>(static_cast<uint32_t>(mStagePhase)) + uint64_t{increment} * static_cast<uint32_t>(frames);
    if (reach >= 0x80000000u)
        return false; // the stage ends in the block
    mStagePhase = static_cast<int32_t>(reach);
    mChainAnchor = mStages[s].curve;
    mChainStep = (mChainStep + frames) & 7;
    mSourceBuffer = nullptr;
    mTapBuffer = nullptr;
    mValue = static_cast<float>((mStages[s].curve - kFloor) * mStages[s].scale + mStages[s].offset);
    // The value renderPerFrame would scale every frame by.
    gain = mAppliedAmount * mValue + mOutputOffset;
    // A call again would write what is there where the phase moves by
    // nothing (and the curve is a number: a NaN never equals itself). The
    // chain step moves on, but no value of a stage whose curve stays put
    // depends on it, and a stage entered anew starts its own chain.
    if (still)
        *still = increment == 0 && mChainAnchor == mStages[s].curve && mValue == mValue;
    return true;
}

bool AhdsrEnvelope::applyAmplitude(const AudioBlock& audio, float& gain, bool* still) noexcept
{
    // A block within a moving stage (a decay, most of a held note's blocks)
    // goes straight to the stage's values: such a stage never holds, and
    // renderAmplitude would render it so after clearing the buffers, which
    // a copy rendering alone does not use.
    if (rendersAlone()
        && (audio.right ? renderWithinStage<kAmpStereo>(audio.left, audio.right, audio.frames)
                        : renderWithinStage<kAmpMono>(audio.left, nullptr, audio.frames))) {
        mSourceBuffer = nullptr;
        mTapBuffer = nullptr;
        return false;
    }
    if (AhdsrEnvelope::holdsGain(audio.frames, gain, still))
        return true;
    AhdsrEnvelope::renderAmplitude(audio);
    return false;
}

void AhdsrEnvelope::renderUnipolar(const ControlBlock& out) noexcept
{
    renderControl<kUnipolar>(out.values, out.frames, out.step, out.mode == WriteMode::Set);
}

void AhdsrEnvelope::renderBipolar(const ControlBlock& out) noexcept
{
    renderControl<kBipolar>(out.values, out.frames, out.step, out.mode == WriteMode::Set);
}

void AhdsrEnvelope::renderPitchRatio(const ControlBlock& out) noexcept
{
    renderPerFrame<kPitch>(out.values, nullptr, out.frames, out.mode == WriteMode::Set);
}

void AhdsrEnvelope::writeSnapshot(Instrument& display, int index) const noexcept
{
    if (index < 0 || index >= kNumInternalModulators)
        return;
    ModulatorDisplayEntry& entry = display.modulatorDisplay[index];
    entry.values[0] = mAttackTime;
    entry.values[1] = mHoldTime;
    entry.values[2] = mDecayTime;
    entry.values[3] = mSustainDisplay;
    entry.values[4] = mReleaseTime;
    entry.flag = 1;
}
