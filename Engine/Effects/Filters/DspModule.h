#pragma once

#include "Engine/Modulation/AudioBlock.h"
#include "Engine/Effects/Filters/FilterDesign.h"

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <new>

// Module kinds of the filter and equaliser modules, in the one numbering of
// every run-time signal object.
enum DspModuleKind : int32_t {
    kKindNone = 0,
    kKindLp1Pole = 14,
    kKindHp1Pole = 15,
    kKindHp2Pole = 16,
    kKindLp2Pole = 17,
    kKindBp2Pole = 18,
    kKindBp4Pole = 19,
    kKindBr4Pole = 20,
    kKindLp4Pole = 21,
    kKindHp4Pole = 22,
    kKindPhaser = 23,
    kKindVowelA = 24,
    kKindVowelB = 25,
    kKindSampleAndHold = 26,
    kKindVersatile = 27,
    kKindLp6Pole = 28,
    kKindEq1Band = 29,
    kKindEq2Band = 30,
    kKindEq3Band = 31,
};

constexpr int32_t kFirstDspModuleKind = 14;
constexpr int32_t kLastDspModuleKind = 31;
constexpr int32_t kMaxFilterType = 18;

// Module kind of a filter type (the type of the filter settings), 0 for type 0
// ("none") and every value outside 1..18.
DspModuleKind moduleKindForFilterType(int32_t type) noexcept;
bool isDspModuleKind(int32_t kind) noexcept;

// A filter or equaliser module: a small self-contained object that filters
// a mono or stereo block in place, with one history per channel and one
// coefficient sequence for both. Modules own no memory and refer to nothing
// but the modulation buffers attached to them (EffectModulation.h), so a
// copy (copyInto) is an independent module of the same kind; every voice
// filters with its own copy of its group's module.
class DspModule {
public:
    DspModule() = default;
    DspModule(const DspModule&) = default;
    DspModule& operator=(const DspModule&) = default;
    virtual ~DspModule() = default;

    // Magnitude of the transfer function at count points (editor curve).
    virtual void computeResponse(float* out, int32_t count) const noexcept;
    // Filters the block in place: the left channel on the left history, the
    // right one (when there is one) on the right history.
    virtual void process(const AudioBlock& block) noexcept = 0;
    // Stores the process-wide rate values, then (filter kinds) resets and
    // redesigns what depends on the rate.
    virtual void setSampleRate(float rate) noexcept;
    // Stores the process-wide rate values only.
    virtual void setSampleRateValue(float rate) noexcept;
    // Clears the history of both channels and ends any glide.
    virtual void resetState() noexcept = 0;
    // Takes over another module's settings (same kind): a cutoff that moved
    // far enough starts a glide, otherwise the coefficients are taken as they
    // are. A module of another kind is ignored.
    virtual void copyParameters(const DspModule& other) noexcept;
    // Sets cutoff and resonance and recomputes the coefficients at once.
    virtual void updateCoefficients(float cutoff, float resonance) noexcept;

    // Copy-constructs this module into memory of at least objectSize() bytes
    // aligned for DspModule; returns the copy.
    virtual DspModule* copyInto(void* memory) const = 0;
    virtual size_t objectSize() const noexcept = 0;
    // True while a modulation buffer is attached to any input
    // (EffectModulation.h attaches them).
    virtual bool isModulated() const noexcept { return hasModulation(); }
    // Whether the kind takes holdModulation: the cutoff filters.
    virtual bool holdsModulation() const noexcept { return false; }
    // Modulation that holds still, as offsets to the cutoff and resonance:
    // the coefficients are designed for them (once, while they stay), and
    // the steady mode runs them, as the modulated mode would with those
    // values at every control frame. Only kinds that hold modulation.
    virtual void holdModulation(float, float) noexcept {}

    // Header.
    DspModuleKind mKind = kKindNone;
    uint8_t mIsEqualiser = 0;
    uint8_t mBypass = 0;
    int32_t mExecutionOrder = 0;
    // Frames processed in the gliding and modulated modes since the last
    // reset; a frame whose low five bits are zero is a control frame.
    int32_t mFrameCounter = 0;

    // Filter core of the cutoff/resonance kinds (the equalisers leave it).
    float mModulatedCutoff = 0.0f;
    float mModulatedResonance = 0.0f;
    float mCurrentCutoff = 0.0f;
    float mResonance = 0.0f;
    float mTargetCutoff = 0.0f;
    // Design angle for the display: hertz = angle * filterSampleRate / pi.
    float mDisplayAngle = 0.0f;

    // Whether the control law's next call runs the steady mode: no input
    // modulated and the cutoff at its target (runControlLaw's choice).
    bool runsSteadyMode() const noexcept
    {
        return !hasModulation() && !(static_cast<double>(std::fabs(mTargetCutoff - mCurrentCutoff)) > kGlideTolerance);
    }

    // Drops the record of the inputs the coefficients were designed from, so
    // the next control frame designs them afresh. Whatever sets coefficients
    // outside the control law calls it.
    void forgetDesign() noexcept { mDesignKnown = false; }

protected:
    friend struct ModulationInputs;
    // Attached by the voice that owns the module: one offset per control
    // frame of every process call.
    const float* mCutoffModulation = nullptr;
    const float* mResonanceModulation = nullptr;

    // Inputs of the coefficient set in use when the control law designed it.
    float mDesignedCutoff = 0.0f;
    float mDesignedResonance = 0.0f;
    float mDesignedRateScale = 0.0f;
    bool mDesignKnown = false;

    // The base part of copyParameters. It keeps the record of the design in
    // use: a copy that keeps its own coefficients (a gliding or modulated
    // cutoff) designs again only once its inputs change, and a voice's
    // refresh mostly leaves them as they were.
    void copyHeaderFrom(const DspModule& other) noexcept;
    // The glide rule of copyParameters; true when the caller is to take over
    // the other module's coefficient set as it is (the record of this
    // module's design is dropped).
    bool takeCutoffFrom(const DspModule& other) noexcept;
    bool hasModulation() const noexcept { return mCutoffModulation || mResonanceModulation; }

    // The coefficients of a cutoff filter depend on cutoff, resonance and the
    // process-wide rate scale alone: a control frame whose inputs are, bit for
    // bit, those of the set in use keeps the set. A held modulation value or a
    // finished glide then costs no redesign every 32 frames.
    bool designedFrom(float cutoff, float resonance, float scale) const noexcept
    {
        return mDesignKnown && std::bit_cast<uint32_t>(cutoff) == std::bit_cast<uint32_t>(mDesignedCutoff) &&
               std::bit_cast<uint32_t>(resonance) == std::bit_cast<uint32_t>(mDesignedResonance) &&
               std::bit_cast<uint32_t>(scale) == std::bit_cast<uint32_t>(mDesignedRateScale);
    }
    void noteDesign(float cutoff, float resonance, float scale) noexcept
    {
        mDesignedCutoff = cutoff;
        mDesignedResonance = resonance;
        mDesignedRateScale = scale;
        mDesignKnown = true;
    }
    template <class Filter>
    static void designFor(Filter& f, float cutoff, float resonance) noexcept
    {
        const float scale = rateScale();
        if (f.designedFrom(cutoff, resonance, scale))
            return;
        f.computeCoefficients(cutoff, resonance);
        f.noteDesign(cutoff, resonance, scale);
    }

    void advanceFrameCounter(int32_t frames) noexcept
    {
        mFrameCounter = static_cast<int32_t>(static_cast<uint32_t>(mFrameCounter) + static_cast<uint32_t>(frames));
    }

    // The control law shared by the cutoff filters: modulated, gliding or
    // steady, chosen once per call. Filter supplies
    //   void computeCoefficients(float cutoff, float resonance) noexcept;
    //   template <bool Limited, int Channels>
    //   void filterFrames(float* left, float* right, int32_t count) noexcept;
    // which filters one channel (right null) or two, each on its own
    // history, and where Limited holds the stored outputs within
    // kModulatedStateLimit.
    template <int Channels, class Filter>
    static void runControlLaw(Filter& f, float* first, float* second, int32_t count) noexcept
    {
        if (f.hasModulation()) {
            f.mCurrentCutoff = f.mTargetCutoff;
            int32_t entry = 0;
            runControlFrames<true, Channels>(f, first, second, count, [&f, &entry](float& cutoff, float& resonance) {
                cutoff = f.mCurrentCutoff;
                resonance = f.mResonance;
                if (f.mCutoffModulation) {
                    cutoff = f.mCurrentCutoff + f.mCutoffModulation[entry];
                    f.mModulatedCutoff = cutoff;
                }
                if (f.mResonanceModulation) {
                    resonance = f.mResonance + f.mResonanceModulation[entry];
                    f.mModulatedResonance = resonance;
                }
                ++entry;
            });
        } else if (static_cast<double>(std::fabs(f.mTargetCutoff - f.mCurrentCutoff)) > kGlideTolerance) {
            runControlFrames<false, Channels>(f, first, second, count, [&f](float& cutoff, float& resonance) {
                f.mCurrentCutoff += (f.mTargetCutoff - f.mCurrentCutoff) * kGlideFactor;
                cutoff = f.mCurrentCutoff;
                resonance = f.mResonance;
            });
        } else if (count > 0) {
            if constexpr (requires { f.template filterSteady<Channels>(first, second, count); })
                f.template filterSteady<Channels>(first, Channels == 2 ? second : nullptr, count);
            else
                f.template filterFrames<false, Channels>(first, Channels == 2 ? second : nullptr, count);
        }
    }

    // count frames with a design at every control frame, whose inputs
    // next(cutoff, resonance) gives in order. A filter whose design is a pure
    // function (Filter::Design, Filter::designMany, Filter::useDesign) has the
    // designs of a run of control frames worked out before it filters them:
    // one design does not wait on another, nor on the filtering, so the
    // processor overlaps their long chains of divisions. The sets are the
    // same, bit for bit, as designed one at a time.
    template <bool Limited, int Channels, class Filter, class Next>
    static void runControlFrames(Filter& f, float* first, float* second, int32_t count, Next&& next) noexcept
    {
        auto run = [&](int32_t start, int32_t frames) {
            f.template filterFrames<Limited, Channels>(first + start, Channels == 2 ? second + start : nullptr,
                                                       frames);
            f.advanceFrameCounter(frames);
        };
        if constexpr (requires { typename Filter::Design; }) {
            constexpr int kRun = 16;
            // Left uncleared: only those designMany writes are read, and
            // clearing them all cost a short call more than its designs.
            union Designs {
                Designs() noexcept {}
                typename Filter::Design at[kRun];
            } slots;
            typename Filter::Design* const designs = slots.at;
            float cutoffs[kRun];
            float resonances[kRun];
            // Control frame p takes designs[fresh[p]], or keeps the set in use at -1.
            int8_t fresh[kRun];
            int32_t i = 0;
            while (i < count) {
                // The control frames of this run and where the run ends.
                int32_t points = 0;
                int32_t end = i;
                int32_t counter = f.mFrameCounter;
                while (end < count) {
                    const int32_t phase = counter & kControlFrameMask;
                    if (phase == 0) {
                        if (points == kRun)
                            break;
                        next(cutoffs[points], resonances[points]);
                        if constexpr (requires { Filter::boundCutoff(0.0f); })
                            cutoffs[points] = Filter::boundCutoff(cutoffs[points]);
                        ++points;
                    }
                    const int32_t frames = count - end < kControlFrames - phase ? count - end : kControlFrames - phase;
                    end += frames;
                    counter = static_cast<int32_t>(static_cast<uint32_t>(counter) + static_cast<uint32_t>(frames));
                }
                const float scale = rateScale();
                int designed = 0;
                for (int p = 0; p < points; ++p) {
                    fresh[p] = -1;
                    if (f.designedFrom(cutoffs[p], resonances[p], scale))
                        continue;
                    f.noteDesign(cutoffs[p], resonances[p], scale);
                    // Compacted in place: entry designed <= p is no longer read.
                    cutoffs[designed] = cutoffs[p];
                    resonances[designed] = resonances[p];
                    fresh[p] = static_cast<int8_t>(designed++);
                }
                f.designMany(scale, cutoffs, resonances, designed, designs);
                int p = 0;
                while (i < end) {
                    const int32_t phase = f.mFrameCounter & kControlFrameMask;
                    if (phase == 0) {
                        if (fresh[p] >= 0) {
                            if constexpr (Limited && requires { f.rampToDesign(designs[0]); })
                                f.rampToDesign(designs[fresh[p]]);
                            else
                                f.useDesign(designs[fresh[p]]);
                        }
                        ++p;
                    }
                    const int32_t frames = end - i < kControlFrames - phase ? end - i : kControlFrames - phase;
                    run(i, frames);
                    i += frames;
                }
            }
        } else {
            int32_t i = 0;
            while (i < count) {
                const int32_t phase = f.mFrameCounter & kControlFrameMask;
                if (phase == 0) {
                    float cutoff = 0.0f;
                    float resonance = 0.0f;
                    next(cutoff, resonance);
                    designFor(f, cutoff, resonance);
                }
                const int32_t frames = count - i < kControlFrames - phase ? count - i : kControlFrames - phase;
                run(i, frames);
                i += frames;
            }
        }
    }
};

// Under fast modulation a recursive section can pump energy from one
// coefficient set to the next and run away although every set is stable;
// in the modulated mode the stored state is brought within this bound at the
// end of every control step.
constexpr float kModulatedStateLimit = 100.0f;

template <bool Limited>
inline float limitState(float y) noexcept
{
    if constexpr (Limited) {
        return y < -kModulatedStateLimit ? -kModulatedStateLimit : (y > kModulatedStateLimit ? kModulatedStateLimit : y);
    } else {
        return y;
    }
}

// The copy operations every concrete module class defines alike.
#define GW_DSP_MODULE_COPYABLE(Class)                                                              \
    DspModule* copyInto(void* memory) const override { return new (memory) Class(*this); }        \
    size_t objectSize() const noexcept override { return sizeof(Class); }

// Size of the largest module of any kind; memory of this size (aligned for
// DspModule) holds any module.
size_t maxDspModuleSize() noexcept;
constexpr size_t kDspModuleAlignment = 16;

// Builds a module of kind (14..31) in memory of at least dspModuleSize(kind)
// bytes aligned for DspModule. Returns null for any other kind.
size_t dspModuleSize(int32_t kind) noexcept;
DspModule* constructDspModule(int32_t kind, void* memory) noexcept;
