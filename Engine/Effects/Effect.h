#pragma once

#include "Engine/Modulation/AudioBlock.h"

#include <cstddef>
#include <cstdint>
#include <new>

// Module kinds of the insert effects, in the one numbering of every
// run-time signal object. A send effect has no module kind.
enum InsertModuleKind : int32_t {
    kKindNoInsert = 0,
    kKindDistortion = 37,
    kKindLofi = 38,
    kKindCompressor = 39,
    kKindFilterEffect = 40,
    kKindShaper = 41,
    kKindStereo = 42,
    kKindInverter = 43,
};

constexpr int32_t kFirstInsertEffectKind = 37;
constexpr int32_t kLastInsertEffectKind = 43;

// Largest block the render hands to an effect in one call.
constexpr int32_t kMaxEffectBlockFrames = 512;

// How a settings update may get memory. On the user-interface thread it
// may build what is missing (Allocate). Between render blocks on the audio
// thread it must not (InPlace): it updates the objects that exist and leaves
// what needs memory to the next update that may allocate.
enum class EffectUpdate : uint8_t {
    Allocate,
    InPlace,
};

// The base of every effect that is not a plain filter module: the insert
// effects of groups and instruments and the send effects of an instrument.
// Each kind is called with what it works on: an insert with the block it
// changes in place, a send with the bus it reads and the outputs it adds
// to. process() never reads mBypass: owners skip a bypassed effect.
class Effect {
public:
    Effect() = default;
    Effect(const Effect&) = default;
    Effect& operator=(const Effect&) = default;
    virtual ~Effect() = default;

    // Clears the run state.
    virtual void reset() noexcept = 0;
    // Stores the rate, then resets.
    virtual void setSampleRate(float rate) noexcept;
    // Stores the rate only; nothing is reset or recomputed.
    virtual void setSampleRateValue(float rate) noexcept { mSampleRate = rate; }
    virtual void adoptSampleRate(const Effect& other) noexcept { setSampleRate(other.mSampleRate); }

    InsertModuleKind mKind = kKindNoInsert;
    float mSampleRate = 0.0f;
    uint8_t mBypass = 0;

protected:
    // The rate to derive lengths and coefficients from: the stored one, or
    // the process-wide filter rate while none usable is stored.
    float usableSampleRate() const noexcept;
};

// The base of the seven insert effects. Apart from the filter effect they
// own no memory, so a voice takes a copy (copyInto) of its group's effect
// and later takes new parameters through setParametersFrom, keeping its own
// run state.
class InsertEffect : public Effect {
public:
    // Works on the block in place, at most kMaxEffectBlockFrames frames.
    virtual void process(const AudioBlock& block) noexcept = 0;
    // Copies outLevel, executionOrder and bypass; each class adds its
    // parameters. Never copies run state, modulation pointers or channel
    // gains. A source of another kind is ignored.
    virtual void setParametersFrom(const InsertEffect& source) noexcept;
    // The insert head of a settings record.
    void setHead(int32_t executionOrder, float outLevel, uint8_t bypass) noexcept
    {
        mExecutionOrder = executionOrder;
        mOutLevel = outLevel;
        mBypass = bypass;
    }
    // True while at least one modulation buffer is attached.
    virtual bool isModulated() const noexcept { return false; }
    // Copy-constructs this effect into memory of at least objectSize()
    // bytes; null for an effect that cannot be copied (the filter effect).
    virtual InsertEffect* copyInto(void* memory) const = 0;
    virtual size_t objectSize() const noexcept = 0;

    float mOutLevel = 1.0f;
    // Position 1..7 in the chain; 0 takes the effect out and process()
    // then leaves the buffers alone.
    int32_t mExecutionOrder = 0;
    // Frames processed in modulated calls; sets the 32-frame control grid.
    int32_t mControlCounter = 0;
    float mGainLeft = 1.0f;
    float mGainRight = 1.0f;

protected:
    bool sameKind(const InsertEffect& source) const noexcept { return source.mKind == mKind; }
    void copyHeaderFrom(const InsertEffect& source) noexcept;
    // Multiplies the left channel by outLevel * gainLeft and the right one
    // by outLevel * gainRight.
    void applyOutputStage(const AudioBlock& block) noexcept;

    // Cuts a modulated call of count frames into control steps on the
    // 32-frame grid of mControlCounter. step(start, frames, entry) runs one
    // step; entry is the index of the modulation value to read at a step
    // that starts on the grid, or -1 for a step that starts off it.
    template <class Step>
    void runControlSteps(int32_t count, Step&& step) noexcept
    {
        int32_t entry = 0;
        int32_t i = 0;
        while (i < count) {
            const int32_t phase = mControlCounter & 31;
            const int32_t run = count - i < 32 - phase ? count - i : 32 - phase;
            step(i, run, phase == 0 ? entry++ : -1);
            mControlCounter = static_cast<int32_t>(static_cast<uint32_t>(mControlCounter) + static_cast<uint32_t>(run));
            i += run;
        }
    }
};

#define GW_INSERT_EFFECT_COPYABLE(Class)                                                           \
    InsertEffect* copyInto(void* memory) const override { return new (memory) Class(*this); }      \
    size_t objectSize() const noexcept override { return sizeof(Class); }

// Heap floats aligned for vector access, allocated once and owned.
class AlignedFloatBuffer {
public:
    AlignedFloatBuffer() = default;
    ~AlignedFloatBuffer() { release(); }
    AlignedFloatBuffer(const AlignedFloatBuffer&) = delete;
    AlignedFloatBuffer& operator=(const AlignedFloatBuffer&) = delete;

    // Allocates frames zeroed floats; false when the memory is not there.
    bool allocate(int32_t frames) noexcept;
    void release() noexcept;
    bool isAllocated() const noexcept { return mData != nullptr; }
    float* data() const noexcept { return mData; }
    int32_t frames() const noexcept { return mFrames; }
    size_t alignedSize() const noexcept { return sizeof(float) * static_cast<size_t>(mFrames); }

private:
    float* mData = nullptr;
    int32_t mFrames = 0;
};

// What a send effect works on: the send bus it reads and never writes, and
// the output pair it adds its wet signal to.
struct SendBlock {
    const float* inLeft = nullptr;
    const float* inRight = nullptr;
    float* outLeft = nullptr;
    float* outRight = nullptr;
    int32_t frames = 0;
};

// The base of the five send effects. process() reads the send bus without
// writing it and adds the wet signal times mReturnLevel to the outputs.
class SendEffectBase : public Effect {
public:
    // At most kMaxEffectBlockFrames frames; nothing while disabled.
    virtual void process(const SendBlock& io) noexcept = 0;

    virtual void setReturnLevel(float level) noexcept { mReturnLevel = level; }
    virtual void setSendLevel(float level) noexcept { mSendLevel = level; }

    // Allocates the two scratch buffers of the send bus (frames floats
    // each) unless they exist; false when memory is not there.
    bool allocateScratch(int32_t frames) noexcept;

    float mReturnLevel = 1.0f;
    float mSendLevel = 1.0f;
    uint8_t mEnabled = 0;
    // The send bus into which voices add their send signal when the send
    // reads its own bus; the render clears them at the start of a block.
    AlignedFloatBuffer mScratch[2];
    float* mScratchLeft = nullptr;
    float* mScratchRight = nullptr;

protected:
    // A sample written into a feedback path: anything non-finite becomes
    // silence, so one bad frame cannot fill a delay line for good.
    static float sanitize(float x) noexcept { return x - x == 0.0f ? x : 0.0f; }
};
