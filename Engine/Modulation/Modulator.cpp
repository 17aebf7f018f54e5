/*
 * Implements what modulators have in common: borrowed sample buffers, the choice between
 * computing, recording and replaying, and the amount arithmetic. A sub-block first settles the
 * copy's block state; each render call then turns that state into a source pointer, a tap pointer
 * or neither. In shared mode the copies meet in their owner object, which holds the buffer, the
 * window recorded in it and the running state handed over by a copy that computed. The owner's
 * request has to be renewed for each engine block before its voices render, or they would be
 * offered old values.
 */
#include "Engine/Modulation/Modulator.h"

#include "Engine/Modulation/ModulatorMath.h"

#include <cmath>
#include <cstring>
#include <new>

ModulatorBuffer& ModulatorBuffer::operator=(const ModulatorBuffer& other) noexcept
{
    // Without this test a self-assignment would release the buffer and lose its pointer.
    if (this != &other) {
        release();
        mData = other.mData;
        mOwned = false;
    }
    return *this;
}

ModulatorBuffer::~ModulatorBuffer()
{
    release();
}

bool ModulatorBuffer::allocate(size_t count) noexcept
{
    // The old buffer goes first, so a failed allocation leaves this object empty and not with its
    // former memory.
    release();
    void* memory = ::operator new[](count * sizeof(float), std::align_val_t{64}, std::nothrow);
    if (!memory)
        return false;
    mData = static_cast<float*>(memory);
    std::memset(mData, 0, count * sizeof(float));
    mOwned = true;
    return true;
}

void ModulatorBuffer::release() noexcept
{
    // Borrowers only forget the pointer. The alignment has to match the one given to operator
    // new[] in allocate().
    if (mOwned && mData)
        ::operator delete[](mData, std::align_val_t{64});
    mData = nullptr;
    mOwned = false;
}

// A new object owns itself. The defaulted copy constructor copies mOwner unchanged, so a voice's
// copy, and a copy of that copy, still points at the group's object.
Modulator::Modulator() noexcept : mOwner(this)
{
    for (int i = 0; i < 7; ++i)
        mExpCoefficients[i] = modmath::kExpCoefficients[i];
    mLn2 = modmath::kLn2;
    mTwoLn2 = modmath::kTwoLn2;
}

void Modulator::setSmoothing(float coefficient) noexcept
{
    mSmoothing = coefficient;
}

void Modulator::setSampleRate(float rate) noexcept
{
    // A rate that is not a positive number would turn every derived value into
    // infinities; keep the previous one.
    if (rate > 0.0f && rate < 1.0e7f)
        mSampleRate = rate;
    // Cleared even when the rate was refused; setSampleRateValue() is the variant that leaves the
    // count alone.
    mShareCount = 0;
}

void Modulator::setSampleRateValue(float rate) noexcept
{
    if (rate > 0.0f && rate < 1.0e7f)
        mSampleRate = rate;
}

void Modulator::release(int) noexcept {}

bool Modulator::isReleased() const noexcept
{
    return false;
}

void Modulator::setReleased(bool) noexcept {}

void Modulator::setControlStep(int) noexcept {}

bool Modulator::isFinished() const noexcept
{
    return false;
}

void Modulator::setPosition(const ModulatorPosition&) noexcept {}

void Modulator::getPosition(ModulatorPosition&) const noexcept {}

void Modulator::advanceByFrames(int) noexcept {}

void Modulator::copyParameters(const Modulator& other) noexcept
{
    takeBypass(other);
}

void Modulator::copyState(const Modulator&) noexcept {}

void Modulator::setInputBuffer(const float*) noexcept {}

ModulatorPolarity Modulator::polarity() const noexcept
{
    return ModulatorPolarity::Other;
}

void Modulator::setReleaseTriggered() noexcept {}

void Modulator::writeSnapshot(Instrument&, int) const noexcept {}

void Modulator::takeInputs(const ModulatorInputs&) noexcept {}

void Modulator::beginSharedOrModulatedSubBlock(const ModulatorSubBlock& block) noexcept
{
    takeInputs(block.inputs);
    // Without audio in the block, the input buffer set earlier stays in place.
    if (block.audio)
        setInputBuffer(block.audio);
    mRecordBuffer = block.recordBuffer;
    if (mBufferMode != BufferMode::Shared) {
        mVoiceOffset = 0;
        mBlockState = block.recordBuffer ? BlockState::Record : BlockState::Direct;
        return;
    }
    Modulator* owner = mOwner;
    mVoiceOffset = block.voiceStartFrame;
    mBlockState = BlockState::Shared;
    if (!owner->mShareBuffer.isAllocated()) {
        // No shared storage: this copy runs by itself.
        mBlockState = BlockState::Direct;
        return;
    }
    if (owner->mSharePending == ShareState::WaitingForRecord)
        owner->mFirstOffset = block.voiceStartFrame;
    // A released voice no longer follows the course the others share, so it computes for itself.
    if (mReleaseAware && isReleased()) {
        mBlockState = BlockState::Direct;
        return;
    }
    // The window is already recorded. This copy moves to the state the owner was handed, so that
    // its own state follows the values it replays; if none was handed over yet, it runs alone.
    // While the owner still waits, the copy stays Shared and beginBlock() can make it the
    // recorder.
    if (owner->mSharePending == ShareState::Recorded) {
        if (owner->mShareNotified)
            copyState(*owner);
        else
            mBlockState = BlockState::Direct;
    }
}

void Modulator::resetSharedState() noexcept
{
    // Replay mode matches neither branch, as its recording lives in the copy and not in the owner.
    if (mBufferMode == BufferMode::Direct) {
        mOwner->mSharePending = ShareState::Idle;
    } else if (mBufferMode == BufferMode::Shared) {
        mOwner->mSharePending = ShareState::WaitingForRecord;
        mOwner->mShareNotified = 0;
    }
}

void Modulator::flagOwnerOnRelease() noexcept
{
    // Makes the next sharing copy that begins a block record afresh. mShareNotified is left as it
    // is.
    if (mBufferMode == BufferMode::Shared)
        mOwner->mSharePending = ShareState::WaitingForRecord;
}

BufferResult Modulator::ensureBuffer() noexcept
{
    // A borrowed buffer counts as allocated too.
    if (mShareBuffer.isAllocated())
        return BufferResult::AlreadyAllocated;
    return mShareBuffer.allocate(kMaxModulatorBlockFrames) ? BufferResult::Allocated : BufferResult::OutOfMemory;
}

bool Modulator::holdsGain(int, float&, bool*) noexcept
{
    return false;
}

bool Modulator::applyAmplitude(const AudioBlock& audio, float& gain, bool* still) noexcept
{
    // A held gain is left to the caller to apply; rendering as well would apply it twice.
    if (holdsGain(audio.frames, gain, still))
        return true;
    renderAmplitude(audio);
    return false;
}

void Modulator::beginBlock(int frames) noexcept
{
    // Both pointers start out null, so each early return below means computing without recording.
    mSourceBuffer = nullptr;
    mTapBuffer = nullptr;
    if (mBlockState == BlockState::Direct)
        return;
    if (frames > kMaxModulatorBlockFrames)
        frames = kMaxModulatorBlockFrames;
    if (mBufferMode == BufferMode::Shared) {
        Modulator* owner = mOwner;
        float* buffer = owner->mShareBuffer.data();
        if (!buffer)
            return;
        // The first call to arrive becomes the recorder and closes the request at once, so a
        // second route of the same voice finds Recorded with offset 0 and replays instead of
        // advancing the state twice.
        if (owner->mSharePending == ShareState::WaitingForRecord) {
            mTapBuffer = buffer;
            owner->mSharePending = ShareState::Recorded;
            owner->mFirstOffset = mVoiceOffset;
            owner->mRecordedFrames = frames;
        } else if (owner->mSharePending == ShareState::Recorded) {
            // Replay only a window that the recording voice fully wrote;
            // otherwise this copy computes for itself.
            int offset = mVoiceOffset - owner->mFirstOffset;
            // With a recording of 256 frames from frame 64, a voice starting at 128 has offset 64:
            // 128 frames end at 192 and replay, while 224 would end at 288 and are computed. A
            // voice that starts before the recorder has a negative offset and computes as well.
            if (offset >= 0 && offset + frames <= owner->mRecordedFrames)
                mSourceBuffer = buffer + offset;
        }
        return;
    }
    float* buffer = mRecordBuffer;
    if (!buffer)
        return;
    // The first route records and turns the state to Replay for the later ones. A later call for
    // more frames than were recorded gets neither pointer and computes.
    if (mBlockState == BlockState::Record) {
        mTapBuffer = buffer;
        mBlockState = BlockState::Replay;
        mRecordedFrames = frames;
    } else if (mBlockState == BlockState::Replay && frames <= mRecordedFrames) {
        mSourceBuffer = buffer;
    }
}

void Modulator::endBlock() noexcept
{
    if (mReleaseAware && isReleased())
        return;
    if (mBufferMode != BufferMode::Shared)
        return;
    Modulator* owner = mOwner;
    // Only the first hand-over after a reset counts; later copies must not overwrite the state
    // that joining voices take up. An owner rendering itself has nothing to hand over.
    if (owner->mShareNotified || owner == this)
        return;
    owner->copyState(*this);
    owner->mShareNotified = 1;
}

ModulatableModulator::ModulatableModulator() noexcept
{
    // Sends beginSubBlock() down the path that calls takeInputs(); its inline shortcut skips the
    // inputs.
    mAcceptsModulation = 1;
}

void ModulatableModulator::takeInputs(const ModulatorInputs& inputs) noexcept
{
    // Null pointers are stored too, so an input that is gone from this sub-block stops acting.
    mAmountInput = inputs.amount;
    mFrequencyInput = inputs.frequency;
    mPulseWidthInput = inputs.pulseWidth;
    mAmountInputMode = inputs.amountMode;
}

float ModulatableModulator::modulatedAmount(float a, float m) const noexcept
{
    if (mAmountInputMode == AmountInputMode::Upper)
        return a * m;
    // Moves the size of a towards 1 as m goes from 0 to 1 and keeps its sign: a = -0.5 with m =
    // 0.5 gives 1 - 0.5 * 0.5 = 0.75, so -0.75. Upper mode would give -0.25.
    float t = 1.0f - (1.0f - std::fabs(a)) * (1.0f - m);
    return modmath::signOf(a) * (0.5f * modmath::clampToTwo(2.0f * t));
}

PeriodicModulator::PeriodicModulator() noexcept
{
    mHasFrequency = 1;
}

void PeriodicModulator::applyAmountFields(float amount) noexcept
{
    // One non-finite amount would otherwise spread into all the fields derived below.
    amount = modmath::finiteOr(amount, 0.0f);
    mAmount = amount;
    mAppliedAmount = amount * 0.5f;
    mHalfAmountAbs = std::fabs(amount * 0.5f);
    // An inverted amount of 0.8 gives a half amount of 0.4 and an offset of 0.2. The option is
    // read only at this moment, so switching it later needs the amount set again.
    mInvertOffset = isInverted() ? -2.0f * mHalfAmountAbs + 1.0f : 0.0f;
}

bool PeriodicModulator::copyCommonParameters(const PeriodicModulator& other) noexcept
{
    takeBypass(other);
    mNormalizedFrequency = other.mNormalizedFrequency;
    mAmount = other.mAmount;
    // mAmount is taken in either case, as the base that the input modulates; the applied values
    // stay, since the input drives them here.
    if (mAmountInput)
        return false;
    mAppliedAmount = other.mAppliedAmount;
    mHalfAmountAbs = other.mHalfAmountAbs;
    return true;
}
