#pragma once

#include <cstddef>
#include <cstdint>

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

// Base of every run-time modulation source. The group owns one object per
// modulator; a voice works on a copy (copy-constructed into the voice's slot),
// whose mOwner is the group's object.
//
// Block protocol, per sub-block of at most 512 frames:
//   bindVoiceBuffer(startFrame, recordBuffer), then per route one render call.
//   A render call begins with beginBlock(), which chooses between computing,
//   computing and recording (mTapBuffer) and replaying (mSourceBuffer), and
//   ends with endBlock() on its computing path.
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

    virtual void renderAmpMono(float* buffer, int frames) noexcept = 0;
    virtual void renderAmpStereo(float* const* channels, int frames) noexcept = 0;
    virtual void renderUnipolar(float* out, int frames, int step, bool set) noexcept = 0;
    virtual void renderBipolar(float* out, int frames, int step, bool set) noexcept = 0;
    virtual void renderPitchRatio(float* out, int frames, bool set) noexcept = 0;

    virtual void setInputBuffer(const float* audio) noexcept;
    virtual float currentValue() const noexcept = 0;
    // 2 bipolar (LFOs, step), 1 unipolar (envelopes), 0 other.
    virtual int polarity() const noexcept;
    // Lets the sustain end after one value (voices of release-triggered groups).
    virtual void setReleaseTriggered() noexcept;

    // Block protocol. recordBuffer is a 512-float buffer of the voice's own for
    // this modulator slot: with one, a second render call in the same sub-block
    // replays what the first recorded instead of running the modulator on.
    void bindVoiceBuffer(int voiceStartFrame, float* recordBuffer = nullptr) noexcept;
    // Engine block start for a voice copy (not called for controller modulators).
    void resetSharedState() noexcept;
    // Called on each copy of a voice that is freed.
    void flagOwnerOnRelease() noexcept;
    // Allocates the shared buffer of a free-running group object: 0 success,
    // 1 already allocated, 2 out of memory. Not for the audio thread.
    int ensureBuffer() noexcept;

    int kind() const noexcept { return mKind; }
    ModulatorCategory category() const noexcept { return mCategory; }

    // Base record.
    ModulatorCategory mCategory = ModulatorCategory::None;
    uint8_t mHasFrequency = 0;
    uint8_t mHasPulseWidth = 0;
    uint8_t mAcceptsModulation = 0;
    uint8_t mReleaseAware = 0;
    uint8_t mBypass = 0;
    uint8_t mSteady = 0;
    uint8_t mMultiRoute = 0;
    uint8_t mShareNotified = 0;
    uint8_t mInverted = 0;
    int32_t mKind = 0;
    float mSampleRate = 44100.0f;
    float mAppliedAmount = 1.0f;
    float mAmount = 0.0f;
    float mSmoothing = 0.05f;
    float mExpCoefficients[7];
    float mLn2;
    float mTwoLn2;
    float* mSourceBuffer = nullptr;
    float* mTapBuffer = nullptr;
    int32_t mVoiceOffset = 0;
    int32_t mFirstOffset = 0;
    ModulatorBuffer mShareBuffer;
    int32_t mBlockState = 0;
    int32_t mSharePending = 0;
    // 0 direct, 1 replay (several routes), 2 shared by the voices of a group.
    int32_t mBufferMode = 0;
    int32_t mShareCount = 0;
    Modulator* mOwner;
    int16_t mFreeRunning = 0;
    // The voice's own record buffer for replay mode, and (owner side, shared
    // mode) how many frames the recording voice wrote into mShareBuffer.
    float* mRecordBuffer = nullptr;
    int32_t mRecordedFrames = 0;

    // First and last steps of the render operations; frames is the call's
    // frame count, so that a replay never reads past what was recorded.
    // Public because the sample loops drive the envelope follower frame by
    // frame and so start its blocks themselves.
    void beginBlock(int frames) noexcept;
    void endBlock() noexcept;

protected:
    // Values for the outputs that combine with an earlier route.
    static float combineUnipolar(float old, float value) noexcept { return 1.0f - (1.0f - old) * (1.0f - value); }
};

// A modulator whose amount, frequency and pulse width other modulators may
// modulate, through signals with one value per 32 frames.
class ModulatableModulator : public Modulator {
public:
    ModulatableModulator() noexcept;

    const float* mAmountInput = nullptr;
    const float* mFrequencyInput = nullptr;
    const float* mPulseWidthInput = nullptr;
    int32_t mInputCounter = 0;
    // 0: the amount input combines with the amount (intensity); 1: it multiplies it (intensity_upper).
    uint8_t mAmountInputMode = 0;

    // Clears the three inputs and the mode; the voice wires them afresh per sub-block.
    void clearInputs() noexcept
    {
        mAmountInput = mFrequencyInput = mPulseWidthInput = nullptr;
        mAmountInputMode = 0;
    }

protected:
    // The amount that an amount-modulation value m gives, from the set-up's amount a.
    float modulatedAmount(float a, float m) const noexcept;
};

// A modulator with a frequency (LFOs and the step modulator).
class PeriodicModulator : public ModulatableModulator {
public:
    PeriodicModulator() noexcept;
    virtual void setFrequency(float hz) noexcept = 0;

    // The set-up's frequency on the 0..1 modulation scale.
    float normalizedFrequency = 0.0f;
    float mHalfAmountAbs = 0.0f;
    // 1 - |amount| while mInverted is set, else 0.
    float mInvertOffset = 0.0f;
};
