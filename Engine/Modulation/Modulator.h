#pragma once

#include "Engine/Modulation/ModulatorBlock.h"

#include <cstddef>
#include <cstdint>
#include <new>

class Instrument;

// Family of a modulator object.
enum class ModulatorCategory : uint8_t {
    None = 0,
    Envelope = 1,
    Lfo = 2,
    Step = 3,
    Follower = 4,
    Glide = 5,
    Controller = 6,
};

// The module kinds that the modulator factory builds (the shared numbering of
// run-time signal objects; filters, engines and inserts continue from 14).
enum class ModulatorKind : int32_t {
    None = 0,
    RandomLfo = 1,
    MultiLfo = 2,
    RectangleLfo = 3,
    SawtoothLfo = 4,
    SineLfo = 5,
    TriangleLfo = 6,
    AhdsrEnvelope = 7,
    DbdEnvelope = 8,
    MultiStageEnvelope = 9,
    StepModulator = 10,
    EnvelopeFollower = 11,
    GlideModulator = 12,
    ControllerModulator = 13,
};

inline constexpr int kLastModulatorKind = 13;
// Frames of one render sub-block at most, and the size of every record buffer.
inline constexpr int kMaxModulatorBlockFrames = 512;
// Frames between two control-rate updates of the modulation inputs.
inline constexpr int kModulationUpdateInterval = 32;

// The position record that setPosition reads and getPosition fills.
// LFOs: position is the phase in cycles (0..1); stage carries the random
// generator state of the random and multi-waveform LFOs.
// AHDSR and DBD: position is the fraction of the stage, stage its index.
// Multi-stage envelope: position is the raw value, stage the packed word
// (steps left and next stage), multiplier and addend the segment.
// Step modulator: position is its sequence position.
struct ModulatorPosition {
    double position = 0.0;
    int32_t stage = 0;
    float multiplier = 0.0f;
    float addend = 0.0f;
};

// A float buffer that one object owns and its copies only borrow: copying a
// modulator (a voice copy of a group's object) copies the pointer but not the
// ownership, so a copy never frees what its owner allocated.
class ModulatorBuffer {
public:
    ModulatorBuffer() = default;
    ModulatorBuffer(const ModulatorBuffer& other) noexcept : mData(other.mData), mOwned(false) {}
    ModulatorBuffer& operator=(const ModulatorBuffer& other) noexcept;
    ~ModulatorBuffer();

    // Allocates count floats, 64-byte aligned; false when memory is short.
    // Not for the audio thread.
    bool allocate(size_t count) noexcept;
    void release() noexcept;

    float* data() const noexcept { return mData; }
    bool isAllocated() const noexcept { return mData != nullptr; }

private:
    float* mData = nullptr;
    bool mOwned = false;
};

// How a modulator serves the render calls of a sub-block.
enum class BufferMode : int32_t {
    Direct = 0, // every call runs the modulator
    Replay = 1, // the first route of a sub-block records, the later ones replay
    Shared = 2, // the voices of a group replay what the first of them recorded
};

// Set-up switches of a modulator, combined as a mask.
enum class ModulatorOption : uint8_t {
    None = 0,
    Bypass = 1,
    Inverted = 2,   // outputs turned upside down (set before the amount)
    MultiRoute = 4, // serves several routes: an amount input applies once per sub-block
};
constexpr ModulatorOption operator|(ModulatorOption a, ModulatorOption b) noexcept
{
    return static_cast<ModulatorOption>(static_cast<uint8_t>(a) | static_cast<uint8_t>(b));
}
constexpr bool operator&(ModulatorOption a, ModulatorOption b) noexcept
{
    return (static_cast<uint8_t>(a) & static_cast<uint8_t>(b)) != 0;
}

// The range of a modulator's control values.
enum class ModulatorPolarity : int { Other = 0, Unipolar = 1, Bipolar = 2 };

// What ensureBuffer reports.
enum class BufferResult : int { Allocated = 0, AlreadyAllocated = 1, OutOfMemory = 2 };

// Base of every run-time modulation source. The group owns one object per
// modulator; a voice works on a copy (copy-constructed into the voice's slot),
// whose owner is the group's object.
//
// Per sub-block of at most kMaxModulatorBlockFrames frames the voice calls
// beginSubBlock once, then one render call per route. A render call begins
// with beginBlock(), which chooses between computing, computing and recording
// and replaying, and ends with endBlock() on its computing path.
class Modulator {
public:
    Modulator() noexcept;
    Modulator(const Modulator&) = default;
    Modulator& operator=(const Modulator&) = default;
    virtual ~Modulator() = default;

    // Copy-constructs this object into memory of at least its own size,
    // suitably aligned (the voice's module slot).
    virtual Modulator* cloneInto(void* memory) const = 0;

    virtual void setSmoothing(float coefficient) noexcept;
    // Copies what the editor draws of this modulator into the instrument's
    // display entries of internal modulator index; most kinds show nothing.
    virtual void writeSnapshot(Instrument& display, int index) const noexcept;
    virtual void setSampleRate(float rate) noexcept;
    virtual void setSampleRateValue(float rate) noexcept;
    virtual void setAmount(float amount, bool recompute) noexcept = 0;
    virtual void reset() noexcept = 0;
    virtual void release(int frame) noexcept;
    virtual bool isReleased() const noexcept;
    virtual void setReleased(bool released) noexcept;
    virtual void setControlStep(int frames) noexcept;
    virtual bool isFinished() const noexcept;
    virtual void setPosition(const ModulatorPosition& position) noexcept;
    virtual void getPosition(ModulatorPosition& out) const noexcept;
    virtual void advanceByFrames(int frames) noexcept;
    // Takes over the settings of another object of the same kind.
    virtual void copyParameters(const Modulator& other) noexcept;
    // Takes over the running state of another object of the same kind.
    virtual void copyState(const Modulator& other) noexcept;

    // The render operations. An amplitude output scales the voice's audio in
    // place; the control outputs write or combine one value per step frames.
    virtual void renderAmplitude(const AudioBlock& audio) noexcept = 0;
    virtual void renderUnipolar(const ControlBlock& out) noexcept = 0;
    virtual void renderBipolar(const ControlBlock& out) noexcept = 0;
    virtual void renderPitchRatio(const ControlBlock& out) noexcept = 0;
    // Instead of renderAmplitude: when the output holds one gain over the
    // whole sub-block of frames frames, answers true with it, the state moved
    // on as renderAmplitude would have moved it, so that the voice folds the
    // gain into its mix rather than scaling its audio. False (nothing done)
    // otherwise. Where it answers true and still is given, still tells
    // whether the next such call would change nothing that any later value
    // depends on, so that a voice holding still may skip the calls for as
    // long as nothing reaches the copy from outside the render.
    virtual bool holdsGain(int frames, float& gain, bool* still = nullptr) noexcept;
    // holdsGain for the audio's frames, and where it answers false
    // renderAmplitude: true where the gain held (in gain, and still as
    // holdsGain tells it), false where the audio was scaled. One call for
    // the two, which an output whose value mostly moves answers without
    // asking first whether it holds.
    virtual bool applyAmplitude(const AudioBlock& audio, float& gain, bool* still = nullptr) noexcept;

    // The audio that the envelope follower listens to; others ignore it.
    virtual void setInputBuffer(const float* audio) noexcept;
    virtual float currentValue() const noexcept = 0;
    virtual ModulatorPolarity polarity() const noexcept;
    // Lets the sustain end after one value (voices of release-triggered groups).
    virtual void setReleaseTriggered() noexcept;

    // The start of a sub-block: the voice's record buffer, its start frame in
    // the engine block, and the inputs from other modulators.
    void beginSubBlock(const ModulatorSubBlock& block) noexcept
    {
        // The common case inline: a copy that takes no inputs, renders
        // alone and does not listen to the voice's audio.
        if (!mAcceptsModulation && !block.audio && mBufferMode != BufferMode::Shared) {
            beginAloneSubBlock(block.recordBuffer);
            return;
        }
        beginSharedOrModulatedSubBlock(block);
    }
    // The same for a sub-block that hands the copy no inputs and no audio
    // (ModulatorSubBlock(startFrame, record)), without making the record of
    // it unless the copy renders shared or takes inputs.
    void beginPlainSubBlock(int startFrame, float* record) noexcept
    {
        if (!mAcceptsModulation && mBufferMode != BufferMode::Shared) {
            beginAloneSubBlock(record);
            return;
        }
        beginSharedOrModulatedSubBlock(ModulatorSubBlock(startFrame, record));
    }
    // Engine block start for a voice copy (not called for controller modulators).
    void resetSharedState() noexcept;
    // The same for a copy in shared mode, done once per engine block for all
    // copies of the group object, by whichever asks first; block is any
    // number that differs from one engine block to the next.
    void renewSharedState(uint32_t block) noexcept
    {
        if (mOwner->mShareBlock != block) {
            mOwner->mShareBlock = block;
            resetSharedState();
        }
    }
    // Called on each copy of a voice that is freed.
    void flagOwnerOnRelease() noexcept;
    // Allocates the shared buffer of a group object that its voices share.
    // Not for the audio thread.
    BufferResult ensureBuffer() noexcept;
    void setBufferMode(BufferMode mode) noexcept { mBufferMode = mode; }
    BufferMode bufferMode() const noexcept { return mBufferMode; }
    // The group object that this copy belongs to (itself for the group's own).
    const Modulator* owner() const noexcept { return mOwner; }
    // A voice copy that takes the settings of a new group object of its kind
    // (a rebuilt group) belongs to that object from then on: the old one is
    // freed once no block can see it.
    void joinOwner(Modulator& owner) noexcept
    {
        mOwner = &owner;
        mShareBuffer = owner.mShareBuffer;
    }
    bool hasSharedBuffer() const noexcept { return mShareBuffer.isAllocated(); }

    void setOptions(ModulatorOption options) noexcept { mOptions = options; }
    ModulatorOption options() const noexcept { return mOptions; }
    bool isBypassed() const noexcept { return mOptions & ModulatorOption::Bypass; }
    bool isInverted() const noexcept { return mOptions & ModulatorOption::Inverted; }
    bool servesSeveralRoutes() const noexcept { return mOptions & ModulatorOption::MultiRoute; }

    ModulatorKind kind() const noexcept { return mKind; }
    void setKind(ModulatorKind kind) noexcept { mKind = kind; }
    ModulatorCategory category() const noexcept { return mCategory; }
    bool hasFrequency() const noexcept { return mHasFrequency != 0; }
    bool hasPulseWidth() const noexcept { return mHasPulseWidth != 0; }
    bool acceptsModulation() const noexcept { return mAcceptsModulation != 0; }
    float sampleRate() const noexcept { return mSampleRate; }
    // The set-up's amount, and the one in effect after amount modulation.
    float amount() const noexcept { return mAmount; }
    float appliedAmount() const noexcept { return mAppliedAmount; }
    float smoothing() const noexcept { return mSmoothing; }
    // Where the voices sharing this group object find the recorded values.
    float* sharedBuffer() const noexcept { return mShareBuffer.data(); }
    // How many voices share this group object; the sample rate clears it.
    int shareCount() const noexcept { return mShareCount; }
    void setShareCount(int count) noexcept { mShareCount = count; }

    // First and last steps of the render operations; frames is the call's
    // frame count, so that a replay never reads past what was recorded.
    // Public because the sample loops drive the envelope follower frame by
    // frame and so start its blocks themselves.
    void beginBlock(int frames) noexcept;
    void endBlock() noexcept;
    // Whether the last render call replayed recorded values.
    bool replayed() const noexcept { return mSourceBuffer != nullptr; }
    // Whether this sub-block's render calls compute for this copy alone,
    // neither recording for nor replaying from other routes or voices.
    bool rendersAlone() const noexcept
    {
        return mBlockState == BlockState::Direct && mBufferMode == BufferMode::Direct;
    }

protected:
    // Values for the outputs that combine with an earlier route.
    static float combineUnipolar(float old, float value) noexcept { return 1.0f - (1.0f - old) * (1.0f - value); }
    // Takes over the bypass switch of another object (copyParameters).
    void takeBypass(const Modulator& other) noexcept
    {
        const auto bypass = static_cast<uint8_t>(ModulatorOption::Bypass);
        mOptions = static_cast<ModulatorOption>((static_cast<uint8_t>(mOptions) & ~bypass)
                                                | (static_cast<uint8_t>(other.mOptions) & bypass));
    }
    // The group object that this copy belongs to.
    Modulator& ownerObject() noexcept { return *mOwner; }
    // Takes the inputs of a sub-block (modulatable modulators keep them).
    virtual void takeInputs(const ModulatorInputs& inputs) noexcept;

private:
    // beginSubBlock for the rest.
    void beginSharedOrModulatedSubBlock(const ModulatorSubBlock& block) noexcept;
    // A copy that renders alone, without inputs.
    void beginAloneSubBlock(float* record) noexcept
    {
        mRecordBuffer = record;
        mVoiceOffset = 0;
        mBlockState = record ? BlockState::Record : BlockState::Direct;
    }

    // Where a copy stands in the record-and-replay protocol.
    enum class BlockState : int32_t { Direct = 0, Record = 1, Replay = 2, Shared = 3 };
    // The owner's state in shared mode.
    enum class ShareState : int32_t { Idle = 0, WaitingForRecord = 1, Recorded = 2 };

    // What a voice's copy reads and writes every sub-block comes first, on
    // the object's first cache line.
protected:
    ModulatorCategory mCategory = ModulatorCategory::None;
    uint8_t mHasFrequency = 0;
    uint8_t mHasPulseWidth = 0;
    uint8_t mAcceptsModulation = 0;
    uint8_t mReleaseAware = 0;
    ModulatorOption mOptions = ModulatorOption::None;
    ModulatorKind mKind = ModulatorKind::None;
    float mAppliedAmount = 1.0f;
    // Set by beginBlock: where a replay reads, and where a computing call records.
    float* mSourceBuffer = nullptr;
    float* mTapBuffer = nullptr;

private:
    // The voice's own record buffer for replay mode.
    float* mRecordBuffer = nullptr;
    BlockState mBlockState = BlockState::Direct;
    BufferMode mBufferMode = BufferMode::Direct;
    int32_t mVoiceOffset = 0;

protected:
    float mSampleRate = 44100.0f;
    float mAmount = 0.0f;
    float mSmoothing = 0.05f;
    float mExpCoefficients[7];
    float mLn2;
    float mTwoLn2;

private:
    int32_t mShareCount = 0;
    int32_t mFirstOffset = 0;
    ModulatorBuffer mShareBuffer;
    ShareState mSharePending = ShareState::Idle;
    uint8_t mShareNotified = 0;
    // The engine block whose shared request this object (as owner) last renewed.
    uint32_t mShareBlock = 0xFFFFFFFFu;
    Modulator* mOwner;
    // (Owner side, shared mode) how many frames the recording voice wrote
    // into mShareBuffer.
    int32_t mRecordedFrames = 0;
};

// A modulator whose amount, frequency and pulse width other modulators may
// modulate, through signals with one value per 32 frames.
class ModulatableModulator : public Modulator {
public:
    ModulatableModulator() noexcept;

    // Frames counted on the 32-frame grid of the input values; the next value
    // applies where it reaches a multiple of 32.
    int inputCounter() const noexcept { return mInputCounter; }
    void setInputCounter(int frames) noexcept { mInputCounter = frames; }

protected:
    void takeInputs(const ModulatorInputs& inputs) noexcept override;
    // The amount that an amount-modulation value m gives, from the set-up's amount a.
    float modulatedAmount(float a, float m) const noexcept;

    // The inputs of the present sub-block (their pointers travel with a copy).
    const float* mAmountInput = nullptr;
    const float* mFrequencyInput = nullptr;
    const float* mPulseWidthInput = nullptr;
    AmountInputMode mAmountInputMode = AmountInputMode::Intensity;
    // Frames counted towards the next input value, one per 32.
    int32_t mInputCounter = 0;
};

// The forms of a render call, for modulators that serve them all with one loop.
enum class RenderOp { AmpMono, AmpStereo, Unipolar, Bipolar, PitchRatio };

// The copy and the render operations of a modulator class whose one templated
// loop, Derived::render<RenderOp>(out0, out1, frames, step, set), serves every
// output. The members are defined in RenderedModulator.h and instantiated once,
// in the derived class's own source file.
template <class Derived, class Base>
class RenderedModulator : public Base {
public:
    Modulator* cloneInto(void* memory) const override;
    void renderAmplitude(const AudioBlock& audio) noexcept override;
    void renderUnipolar(const ControlBlock& out) noexcept override;
    void renderBipolar(const ControlBlock& out) noexcept override;
    void renderPitchRatio(const ControlBlock& out) noexcept override;
};

// The copy and the render operations of a modulator class that keeps what it
// is given and writes no modulation (the multi-stage envelope, the step
// modulator): every render operation only hands its frame count to
// Derived::passFrames(frames).
template <class Derived, class Base>
class UnrenderedModulator : public Base {
public:
    Modulator* cloneInto(void* memory) const override
    {
        return new (memory) Derived(static_cast<const Derived&>(*this));
    }
    void renderAmplitude(const AudioBlock& audio) noexcept override { self().passFrames(audio.frames); }
    void renderUnipolar(const ControlBlock& out) noexcept override { self().passFrames(out.frames); }
    void renderBipolar(const ControlBlock& out) noexcept override { self().passFrames(out.frames); }
    void renderPitchRatio(const ControlBlock& out) noexcept override { self().passFrames(out.frames); }

private:
    Derived& self() noexcept { return static_cast<Derived&>(*this); }
};

// A modulator with a frequency (LFOs and the step modulator); its output is
// bipolar and half its amount wide either way.
class PeriodicModulator : public ModulatableModulator {
public:
    PeriodicModulator() noexcept;
    virtual void setFrequency(float hz) noexcept = 0;
    void setAmount(float amount, bool) noexcept override { applyAmountFields(amount); }
    ModulatorPolarity polarity() const noexcept override { return ModulatorPolarity::Bipolar; }

    // The set-up's frequency on the 0..1 modulation scale, which a frequency
    // input moves.
    void setNormalizedFrequency(float position) noexcept { mNormalizedFrequency = position; }
    float normalizedFrequency() const noexcept { return mNormalizedFrequency; }
    float halfAmountAbs() const noexcept { return mHalfAmountAbs; }

protected:
    // The amount's derived fields without touching anything else.
    void applyAmountFields(float amount) noexcept;
    // What every periodic modulator's copyParameters takes over: bypass,
    // frequency position and amount, and the amount's derived fields unless
    // an amount input drives them here. True when it took the derived fields.
    bool copyCommonParameters(const PeriodicModulator& other) noexcept;

    float mNormalizedFrequency = 0.0f;
    float mHalfAmountAbs = 0.0f;
    // 1 - |amount| while inverted, else 0.
    float mInvertOffset = 0.0f;
};
