/*
 * Holds what the effects share: the sample rate and its fallback, the head and gain stage of the
 * inserts, and the zeroed, aligned memory behind a send bus. setSampleRate stores the rate before
 * it resets, so a reset that derives lengths from usableSampleRate sees the new value.
 */
#include "Engine/Effects/Effect.h"

#include "Engine/Effects/Filters/FilterDesign.h"

#include <cmath>
#include <cstring>
#include <new>

void Effect::setSampleRate(float rate) noexcept
{
    mSampleRate = rate;
    reset();
}

float Effect::usableSampleRate() const noexcept
{
    // NaN fails the comparison and infinity fails isfinite; either one gives the process-wide
    // filter rate.
    return mSampleRate >= kMinFilterSampleRate && std::isfinite(mSampleRate) ? mSampleRate : filterSampleRate();
}

void InsertEffect::setParametersFrom(const InsertEffect& source) noexcept
{
    if (sameKind(source)) {
        copyHeaderFrom(source);
    }
}

void InsertEffect::copyHeaderFrom(const InsertEffect& source) noexcept
{
    mOutLevel = source.mOutLevel;
    mExecutionOrder = source.mExecutionOrder;
    mBypass = source.mBypass;
}

void InsertEffect::applyOutputStage(const AudioBlock& block) noexcept
{
    const int32_t n = block.frames;
    if (n <= 0) {
        return;
    }
    const float gl = mOutLevel * mGainLeft;
    float* l = block.left;
    for (int32_t i = 0; i < n; ++i) {
        l[i] *= gl;
    }
    if (block.right) {
        const float gr = mOutLevel * mGainRight;
        float* r = block.right;
        for (int32_t i = 0; i < n; ++i) {
            r[i] *= gr;
        }
    }
}

bool AlignedFloatBuffer::allocate(int32_t frames) noexcept
{
    if (frames <= 0) {
        return false;
    }
    void* memory = ::operator new(sizeof(float) * static_cast<size_t>(frames), std::align_val_t(64), std::nothrow);
    if (!memory) {
        return false;
    }
    // Released only once the new memory exists, so a failed call keeps the old buffer and its
    // frame count.
    release();
    std::memset(memory, 0, sizeof(float) * static_cast<size_t>(frames));
    mData = static_cast<float*>(memory);
    mFrames = frames;
    return true;
}

void AlignedFloatBuffer::release() noexcept
{
    if (mData) {
        ::operator delete(mData, std::align_val_t(64));
        mData = nullptr;
        mFrames = 0;
    }
}

bool SendEffectBase::allocateScratch(int32_t frames) noexcept
{
    for (auto& block : mScratch) {
        // A block that exists is kept whatever its size, so a call after a partial failure
        // allocates only the missing one.
        if (!block.isAllocated() && !block.allocate(frames)) {
            return false;
        }
    }
    mScratchLeft = mScratch[0].data();
    mScratchRight = mScratch[1].data();
    return true;
}
