#include "Engine/Modulation/Modulator.h"

#include "Engine/Modulation/ModulatorMath.h"

#include <cstring>
#include <new>

ModulatorBuffer& ModulatorBuffer::operator=(const ModulatorBuffer& other) noexcept
{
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
    if (mOwned && mData)
        ::operator delete[](mData, std::align_val_t{64});
    mData = nullptr;
    mOwned = false;
}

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
    mBypass = other.mBypass;
}

void Modulator::copyState(const Modulator&) noexcept {}

void Modulator::setInputBuffer(const float*) noexcept {}

int Modulator::polarity() const noexcept
{
    return 0;
}

void Modulator::setReleaseTriggered() noexcept {}

void Modulator::bindVoiceBuffer(int voiceStartFrame, float* recordBuffer) noexcept
{
    mRecordBuffer = recordBuffer;
    if (mBufferMode != 2) {
        mVoiceOffset = 0;
        mBlockState = recordBuffer ? 1 : 0;
        return;
    }
    Modulator* owner = mOwner;
    mVoiceOffset = voiceStartFrame;
    mBlockState = 3;
    if (!owner->mShareBuffer.isAllocated()) {
        // No shared storage: this copy runs by itself.
        mBlockState = 0;
        return;
    }
    if (owner->mSharePending == 1)
        owner->mFirstOffset = voiceStartFrame;
    if (mReleaseAware && isReleased()) {
        mBlockState = 0;
        return;
    }
    if (owner->mSharePending == 2) {
        if (owner->mShareNotified)
            copyState(*owner);
        else
            mBlockState = 0;
    }
}

void Modulator::resetSharedState() noexcept
{
    if (mBufferMode == 0) {
        mOwner->mSharePending = 0;
    } else if (mBufferMode == 2) {
        mOwner->mSharePending = 1;
        mOwner->mShareNotified = 0;
    }
}

void Modulator::flagOwnerOnRelease() noexcept
{
    if (mBufferMode == 2)
        mOwner->mSharePending = 1;
}

int Modulator::ensureBuffer() noexcept
{
    if (mShareBuffer.isAllocated())
        return 1;
    return mShareBuffer.allocate(kMaxModulatorBlockFrames) ? 0 : 2;
}

void Modulator::beginBlock(int frames) noexcept
{
    mSourceBuffer = nullptr;
    mTapBuffer = nullptr;
    if (mBlockState == 0)
        return;
    if (frames > kMaxModulatorBlockFrames)
        frames = kMaxModulatorBlockFrames;
    if (mBufferMode == 2) {
        Modulator* owner = mOwner;
        float* buffer = owner->mShareBuffer.data();
        if (!buffer)
            return;
        if (owner->mSharePending == 1) {
            mTapBuffer = buffer;
            owner->mSharePending = 2;
            owner->mFirstOffset = mVoiceOffset;
            owner->mRecordedFrames = frames;
        } else if (owner->mSharePending == 2) {
            // Replay only a window that the recording voice fully wrote;
            // otherwise this copy computes for itself.
            int offset = mVoiceOffset - owner->mFirstOffset;
            if (offset >= 0 && offset + frames <= owner->mRecordedFrames)
                mSourceBuffer = buffer + offset;
        }
        return;
    }
    float* buffer = mRecordBuffer;
    if (!buffer)
        return;
    if (mBlockState == 1) {
        mTapBuffer = buffer;
        mBlockState = 2;
        mRecordedFrames = frames;
    } else if (mBlockState == 2 && frames <= mRecordedFrames) {
        mSourceBuffer = buffer;
    }
}

void Modulator::endBlock() noexcept
{
    if (mReleaseAware && isReleased())
        return;
    if (mBufferMode != 2)
        return;
    Modulator* owner = mOwner;
    if (owner->mShareNotified || owner == this)
        return;
    owner->copyState(*this);
    owner->mShareNotified = 1;
}

ModulatableModulator::ModulatableModulator() noexcept
{
    mAcceptsModulation = 1;
}

float ModulatableModulator::modulatedAmount(float a, float m) const noexcept
{
    if (mAmountInputMode)
        return a * m;
    float t = 1.0f - (1.0f - std::fabs(a)) * (1.0f - m);
    return modmath::signOf(a) * (0.5f * modmath::clampToTwo(2.0f * t));
}

PeriodicModulator::PeriodicModulator() noexcept
{
    mHasFrequency = 1;
}
