#include "Engine/Render/SampleReadState.h"

#include "Engine/Samples/Sample.h"
#include "gp/RelaxedAtomic.h"

#include <algorithm>
#include <atomic>

namespace {

// A record's start in playback coordinates as stored, before it is kept
// within the sample; wide, so hostile values cannot overflow.
int64_t rawStart(const LoopRecord& record, int32_t frames, int32_t direction)
{
    const int64_t length = std::max<int64_t>(relaxedLoad(record.loopLength), kMinLoopFrames);
    const int64_t start = relaxedLoad(record.loopStart);
    return direction >= 0 ? start : int64_t{frames} - start - length;
}

} // namespace

const LoopRecord SampleReadState::kNeutralLoop;

void SampleReadState::loopBoundsOf(const LoopRecord& record, int32_t& start, int32_t& length) const noexcept
{
    // Loops come from patches and sample files that may have been written for
    // a longer sample; reading past the sample's room would follow. An edit
    // may move the points while this reads them: each is read whole, and a
    // start and length from two edits still stay inside the sample.
    const int64_t frames = sampleFrames();
    int64_t s = std::max<int64_t>(relaxedLoad(record.loopStart), 0);
    int64_t len = std::max<int64_t>(relaxedLoad(record.loopLength), kMinLoopFrames);
    if (frames >= kMinLoopFrames) {
        s = std::min<int64_t>(s, frames - kMinLoopFrames);
        len = std::min<int64_t>(len, frames - s);
    } else {
        s = 0;
        len = kMinLoopFrames;
    }
    length = static_cast<int32_t>(len);
    start = static_cast<int32_t>(direction >= 0 ? s : std::max<int64_t>(frames - s - len, 0));
}

void SampleReadState::loadLoop() noexcept
{
    const LoopRecord& record = currentLoop();
    loopEntered = 0;
    loopCountLeft = relaxedLoad(record.loopCount);
    loopBoundsOf(record, loopRegionStart, loopRegionLength);
    crossfading = 0;
}

ReadStatus SampleReadState::enterNextLoop() noexcept
{
    if (preview) {
        loopIndex = kNoLoopIndex;
        return ReadStatus::FadeOut;
    }

    const int32_t frames = sampleFrames();
    const int64_t end = int64_t{frames} + playEndOffset;
    int32_t next = kNoLoopIndex;
    if (loops) {
        for (int32_t k = std::max(loopIndex + 1, 0); k < kZoneLoops; ++k) {
            const LoopRecord& record = loops[k];
            const uint8_t mode = relaxedLoad(record.mode);
            const bool qualifies = mode != kLoopOff && (!released || mode != kLoopUntilRelease);
            if (qualifies && rawStart(record, frames, direction) < end) {
                next = k;
                break;
            }
        }
    }
    loopIndex = next;
    loadLoop();

    if (loopActive() && loopEnd() < position)
        position = loopRegionStart;
    return ReadStatus::Playing;
}

void SampleReadState::releaseLoops() noexcept
{
    released = 1;
    const LoopRecord& record = currentLoop();
    if (relaxedLoad(record.mode) == kLoopUntilRelease)
        loopCountLeft = relaxedLoad(record.alternatingLoop) && direction < 0 ? 2 : 1;
}
