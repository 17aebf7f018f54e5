// Sample previews asked for by the source panels and the sample editor. A
// request holds its own reference to the sample and its own copy of a zone's
// loops, so a zone deleted before the preview starts cannot leave it playing
// freed memory, and hands them back once the render reports that no preview
// sounds.

#include "Engine/Core/Engine.h"

#include "Engine/Model/Instrument.h"
#include "Engine/Samples/Sample.h"

#include <algorithm>
#include <new>

// Blocks after a request before its preview's end can be told from the
// render's count: the block that starts it publishes the count at its end.
constexpr uint64_t kPreviewSettleBlocks = 2;

void Engine::releasePreviewReferences(bool all)
{
    if (!all) {
        for (const PreviewSlot& slot : mPreviews)
            if (slot.pending.load(std::memory_order_acquire))
                return;
        if (mPreviewVoicesShared.load(std::memory_order_acquire) > 0 ||
            (mAudioRunning.load(std::memory_order_acquire) &&
             mRetired.blocksDone() < mLastPreviewBlock + kPreviewSettleBlocks))
            return;
    }
    for (const HeldPreview& held : mHeldPreviews)
        held.pool->release(held.sample, false);
    mHeldPreviews.clear();
    mLastPreview = nullptr;
}

int Engine::requestPreview(int slot, int zone, const LocationPath& location, int loopIndex, int sliceIndex,
                           bool toggle, bool force)
{
    releaseFinishedPreviews();
    Instrument* instrument = Multi::isValidSlot(slot) ? mMulti.instrument(slot) : nullptr;
    Zone* z = zone >= 0 && instrument ? instrument->zone(zone) : nullptr;
    if (zone >= 0 && !z)
        return 0;

    const bool previewing = !mHeldPreviews.empty() && mLastPreview;
    const bool same = previewing && (z ? mLastPreview == z->sample : mLastPreview->path.equals(location, true));
    // Every sounding preview fades; a preview this request starts does not.
    mPreviewStopSequence.store(++mPreviewSequence, std::memory_order_release);
    mLastPreviewBlock = mRetired.blocksDone();
    if ((same || toggle) && !force) {
        mLastPreview = nullptr;
        return 0;
    }

    SamplePool* pool = z ? instrument->samplePool : &mPool;
    Sample* sample = nullptr;
    if (z) {
        sample = z->sample && pool ? pool->addRef(z->sample) : nullptr;
    } else {
        sample = mPool.acquire(location, false, 0, 0, nullptr, true);
    }
    if (!sample)
        return 0;

    const int32_t frames = sample->frameCount;
    int32_t first = z ? z->sampleStart : 0;
    int32_t last = z ? z->sampleEnd : 0;
    const LoopRecord* loops = sample->fileLoops;
    std::unique_ptr<LoopRecord[]> zoneLoops;
    if (z && loopIndex >= 0) {
        // The zone may go before the preview has ended; its loops must not.
        zoneLoops.reset(new (std::nothrow) LoopRecord[kLoopRecords]);
        if (!zoneLoops) {
            pool->release(sample, false);
            return 0;
        }
        std::copy(z->loops, z->loops + kLoopRecords, zoneLoops.get());
        loops = zoneLoops.get();
    } else if (z && sliceIndex >= 0 && z->hasSliceMarkers() && sliceIndex < z->sliceMarkers.count() - 1) {
        first = z->sliceMarkers.position(sliceIndex);
        last = z->sliceMarkers.position(sliceIndex + 1) - frames;
    }
    if (loopIndex < 0) {
        first = std::clamp(first, 0, frames);
        last = std::clamp(last, -frames, 0);
    }
    if (!requestPreview(sample, loops, loopIndex, first, last)) {
        pool->release(sample, false);
        return 0;
    }
    mHeldPreviews.push_back({sample, pool, std::move(zoneLoops)});
    mLastPreview = sample;
    return 0;
}
