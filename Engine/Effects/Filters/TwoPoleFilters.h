#pragma once

#include "Engine/Effects/Filters/CutoffFilter.h"
#include "Engine/Effects/Filters/DspModule.h"

#include "platform/Simd.h"

// Last two inputs and outputs of one second-order section.
struct SectionHistory {
    float x1 = 0.0f;
    float x2 = 0.0f;
    float y1 = 0.0f;
    float y2 = 0.0f;
};

// One frame of a second-order section whose result passes through shape
// before it is fed back: the history takes x and the shaped result.
template <class Shape>
inline float stepShapedSection(const SectionCoefficients& c, SectionHistory& h, float x, Shape shape) noexcept
{
    const float y = shape((c.b0 * x + c.b1 * h.x1 + c.b2 * h.x2 + c.a2 * h.y2 + kDenormalGuard) + c.a1 * h.y1);
    h.x2 = h.x1;
    h.x1 = x;
    h.y2 = h.y1;
    h.y1 = y;
    return y;
}

// One frame of a second-order section; the history takes x and the result.
inline float stepSection(const SectionCoefficients& c, SectionHistory& h, float x) noexcept
{
    return stepShapedSection(c, h, x, [](float y) { return y; });
}

// At the end of a modulated run: the stored values within the bound.
template <bool Limited>
inline void limitHistory(SectionHistory& h) noexcept
{
    if constexpr (Limited) {
        h.x1 = limitState<true>(h.x1);
        h.x2 = limitState<true>(h.x2);
        h.y1 = limitState<true>(h.y1);
        h.y2 = limitState<true>(h.y2);
    }
}

inline bool silent(const SectionHistory& h) noexcept
{
    return h.x1 == 0.0f && h.x2 == 0.0f && h.y1 == 0.0f && h.y2 == 0.0f;
}

inline bool isFinite(const SectionHistory& h) noexcept
{
    return allFinite(h.x1, h.x2, h.y1, h.y2);
}

// A section's coefficient set and the design angle it shows.
struct CutoffDesign {
    SectionCoefficients coefficients;
    float displayAngle = 0.0f;
};

// The designs of the two-pole low- and high-pass for count control frames
// at once, from the prototype section, the rate scale and each frame's cutoff
// and resonance. Every form gives the plain form's sets bit for bit.
struct TwoPoleDesignKernels {
    using Run = void (*)(const SectionCoefficients& prototype, float scale, const float* cutoffs,
                         const float* resonances, int count, CutoffDesign* out) noexcept;
    Run lowPass;
    Run highPass;

    static TwoPoleDesignKernels forLevel(platform::SimdLevel level) noexcept;
};
const TwoPoleDesignKernels& twoPoleDesignKernels() noexcept;

// The designs a thread made last, by their inputs: the voices of one group
// under one wheel ask for the same sets at the same control frames, and a
// design costs some forty nanoseconds where finding it costs a few. A
// design is a pure function of its inputs (the kind, the prototype, the
// rate scale, the cutoff and the resonance, all compared bit for bit), so a
// kept set is the one designing it again would give. Each thread has its
// own (no lock on the audio thread); a slot holds the last design whose
// inputs hash to it.
class TwoPoleDesignCache {
public:
    static constexpr int kSlots = 64;

    // out[i]: the design of cutoffs[i] and resonances[i].
    static void designMany(bool highPass, const SectionCoefficients& prototype, float scale, const float* cutoffs,
                           const float* resonances, int count, CutoffDesign* out) noexcept;

private:
    // Those not kept are designed together, up to kMaxRun at a time.
    static constexpr int kMaxRun = 16;
    static void designRun(bool highPass, const SectionCoefficients& prototype, float scale, const float* cutoffs,
                          const float* resonances, int count, CutoffDesign* out) noexcept;
};

// A second-order section run a block of kSectionBlockFrames frames at a time,
// for the steady case (one coefficient set for a whole call). Each output
// frame of a block is a weighted sum of the block's inputs and of the history
// before the block, with weights worked out once per coefficient set (in
// double, the float ones rounded once): no frame waits on the one before it,
// and only the history carries from one block to the next. The outputs carry
// in double within a call (the history keeps them rounded to float), so a
// low cutoff, whose poles lie near 1, keeps the balance of its weights. Lane
// k of every weight row belongs to output frame k.
constexpr int kSectionBlockFrames = 8;
struct SectionBlock {
    // input[j][k]: the weight of the block's input frame j in its output frame k.
    float input[kSectionBlockFrames][kSectionBlockFrames];
    float x1[kSectionBlockFrames];
    float x2[kSectionBlockFrames];
    float guard[kSectionBlockFrames];
    double y2[kSectionBlockFrames];
    double y1[kSectionBlockFrames];
};
SectionBlock designSectionBlock(const SectionCoefficients& c) noexcept;

// The block form over count frames (a multiple of kSectionBlockFrames) of
// one channel, in place, on its history. Every output sums its terms in one
// order (in float the inputs' terms pairwise, ((0+1)+(2+3))+((4+5)+(6+7)),
// plus (the history's inputs' terms + the guard): a short chain, which a
// block's end waits on; that sum in double with the outputs before, the one
// before the last first) and is rounded to float once; every form gives the
// plain form's bits.
struct SectionBlockKernels {
    using Run = void (*)(const SectionBlock& block, float* samples, int count, SectionHistory& history) noexcept;
    Run run;

    static SectionBlockKernels forLevel(platform::SimdLevel level) noexcept;
};
const SectionBlockKernels& sectionBlockKernels() noexcept;

// Resonant second-order low-pass (kind 17, "lp2pole") and high-pass (kind
// 16, "hp2pole"), 12 dB per octave, from the order-2 Butterworth section.
template <bool HighPass>
class TwoPoleFilter final : public CutoffFilter<TwoPoleFilter<HighPass>> {
public:
    static constexpr DspModuleKind kKind = HighPass ? kKindHp2Pole : kKindLp2Pole;
    static constexpr double kAngleConstant = HighPass ? 0.92 : 0.99;

    void computeResponse(float* out, int32_t count) const noexcept override;
    void setSampleRate(float rate) noexcept override;
    void resetState() noexcept override;
    void copyParameters(const DspModule& other) noexcept override;

    // A coefficient set and the angle it shows, from cutoff and resonance alone.
    using Design = CutoffDesign;
    static Design designFrom(const SectionCoefficients& prototype, float scale, float cutoff,
                             float resonance) noexcept;
    // The cutoff as the design reads it: one beyond either end of the range
    // designs as that end, so the control law takes it as the end and keeps
    // the set in use instead of designing the same set again (a wheel that
    // takes the cutoff past the top).
    static float boundCutoff(float cutoff) noexcept
    {
        return std::fabs(4.0f * cutoff - 2.0f) < 2.0f ? cutoff : unitClamp(cutoff);
    }
    Design design(float cutoff, float resonance) const noexcept
    {
        return designFrom(mPrototype, rateScale(), cutoff, resonance);
    }
    // The designs of count control frames, those this thread
    // made lately taken from its design cache (TwoPoleDesignCache).
    void designMany(float scale, const float* cutoffs, const float* resonances, int count,
                    Design* out) const noexcept;
    void useDesign(const Design& d) noexcept
    {
        mCoefficients = d.coefficients;
        this->mDisplayAngle = d.displayAngle;
        mRamping = false;
    }
    // A set the modulated control law designed at a control frame: the
    // section moves to it over that control frame's frames, from the set in
    // force before. Jumping would ring: near the top of the cutoff range the
    // poles lie near -1, and a step of the coefficients there sets off a
    // slowly fading tone at half the rate (a wheel that leaves the top).
    // With silent histories (a voice's first frame) nothing can ring, and
    // the set is taken at once, as the steady mode would.
    void rampToDesign(const Design& d) noexcept
    {
        const SectionCoefficients from = mCoefficients;
        useDesign(d);
        mRampFrom = from;
        mRamping = !silent(mHistory[0]) || !silent(mHistory[1]);
    }
    void computeCoefficients(float cutoff, float resonance) noexcept { useDesign(design(cutoff, resonance)); }
    template <bool Limited, int Channels>
    void filterFrames(float* first, float* second, int32_t count) noexcept;
    // The steady case: the block form over the whole blocks of the call, its
    // weights designed again only when the coefficients changed, where the
    // coefficients run in blocks; the frames after the last whole block, and
    // every frame of the others, frame by frame.
    template <int Channels>
    void filterSteady(float* first, float* second, int32_t count) noexcept;
    // Whether the block form serves the set: the low-pass below the top of
    // its cutoff range (its first feedback coefficient above -1).
    static bool runsInBlocks(const SectionCoefficients& c) noexcept;

    // The coefficients ahead of the histories: a mono voice's filter reads
    // the first two cache lines of its copy and no more.
    SectionCoefficients mCoefficients;
    SectionHistory mHistory[kStereoChannels];
    // The set a modulated control frame ramps from, while mRamping.
    SectionCoefficients mRampFrom;
    bool mRamping = false;
    SectionCoefficients mPrototype;
    // The block form's weights, the coefficients they were designed from and
    // the kernel that runs them (null until the first design).
    SectionCoefficients mBlockCoefficients;
    SectionBlockKernels::Run mBlockRun = nullptr;
    SectionBlock mBlock;
};

using Lp2PoleFilter = TwoPoleFilter<false>;
using Hp2PoleFilter = TwoPoleFilter<true>;

// Whether the module is a two-pole low- or high-pass whose next block runs
// frame by frame in the steady mode: a high-pass, or a low-pass at the top of
// its cutoff range. Each frame then waits on the one before.
inline bool runsFramewiseSteady(const DspModule& module) noexcept
{
    if (module.mKind == kKindHp2Pole)
        return module.runsSteadyMode();
    return module.mKind == kKindLp2Pole && module.runsSteadyMode()
           && !Lp2PoleFilter::runsInBlocks(static_cast<const Lp2PoleFilter&>(module).mCoefficients);
}

// Channels of two-pole sections stepped frame by frame side by side, one
// to a lane of a vector: each lane's frames wait on the one before, the
// lanes on nothing. A lane steps as the steady mode steps its channel
// (filterFrames<false>), its history checked at the end as there, so the
// outputs and histories are those of filtering one after the other, bit
// for bit, in every form.
constexpr int kFramewiseLanes = 8;
struct FramewiseLane {
    const SectionCoefficients* coefficients;
    SectionHistory* history;
    float* samples;
};
struct FramewiseLaneKernels {
    // count lanes (1 to kFramewiseLanes), frames frames each.
    using Run = void (*)(const FramewiseLane* lanes, int count, int32_t frames) noexcept;
    Run run;

    static FramewiseLaneKernels forLevel(platform::SimdLevel level) noexcept;
};
const FramewiseLaneKernels& framewiseLaneKernels() noexcept;

// Modules that run frame by frame in the steady mode (runsFramewiseSteady),
// with at most kFramewiseLanes channels among them, filter their blocks in
// the lanes of framewiseLaneKernels; blocks of unequal length are each
// processed alone.
void processFramewiseGroup(DspModule* const* modules, const AudioBlock* audio, int count) noexcept;

extern template class CutoffFilter<TwoPoleFilter<false>>;
extern template class CutoffFilter<TwoPoleFilter<true>>;
extern template class TwoPoleFilter<false>;
extern template class TwoPoleFilter<true>;

// Band-pass (kind 18, "bp2pole"): a first-order low-pass followed by a
// first-order high-pass at the same corner; no resonance.
class Bp2PoleFilter final : public CutoffFilter<Bp2PoleFilter> {
public:
    static constexpr DspModuleKind kKind = kKindBp2Pole;
    static constexpr double kAngleConstant = 0.82;

    void computeResponse(float* out, int32_t count) const noexcept override;
    void setSampleRate(float rate) noexcept override;
    void resetState() noexcept override;
    void copyParameters(const DspModule& other) noexcept override;

    void computeCoefficients(float cutoff, float resonance) noexcept;
    template <bool Limited, int Channels>
    void filterFrames(float* first, float* second, int32_t count) noexcept;

    struct History {
        float x1Low = 0.0f;
        float x1High = 0.0f;
        float y1Low = 0.0f;
        float y1High = 0.0f;
    };

    FirstOrderCoefficients mPrototype;
    History mHistory[kStereoChannels];
    FirstOrderSection mLow;
    FirstOrderSection mHigh;
};

extern template class CutoffFilter<Bp2PoleFilter>;
