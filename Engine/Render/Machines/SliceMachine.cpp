/*
 * Steps a cursor through a zone's slice markers, placing each marker on the output timeline at its
 * position times the ratio in force. Rewinding picks the start slice and first loop; advancing
 * then moves slice by slice, jumps back at loop ends and hands the old slice's read state to a
 * fading tail. A newly requested ratio waits in the target until a slice boundary. Saving and
 * restoring the cursor lets the same stretch be walked twice with equal steps.
 */
#include "Engine/Render/Machines/SliceMachine.h"

#include "Engine/Samples/SliceMarkerList.h"

#include <cmath>

namespace render {

double sliceSpeedRatio(double ratio) noexcept {
    // Written as a negation so that NaN gives 1 too, along with 0 and negative ratios; infinity is
    // clamped to the upper limit.
    if (!(ratio > 0.0))
        return 1.0;
    return std::clamp(ratio, kMinSliceSpeedRatio, kMaxSliceSpeedRatio);
}

SliceMachine::SliceMachine() noexcept {
    kind = PlaybackEngineKind::SliceMachine;
}

// Leaves the cursor and the ratio in force alone, so a sounding voice keeps its place and meets
// the new ratio in advanceSlice.
void SliceMachine::copySettings(const PlaybackEngineModule& groupEngine) noexcept {
    const auto* group = dynamic_cast<const SliceMachine*>(&groupEngine);
    if (!group)
        return;
    fadeInFrames = group->fadeInFrames;
    fadeOutFrames = group->fadeOutFrames;
    targetSpeedRatio = group->targetSpeedRatio;
}

int32_t SliceMachine::markerCount() const noexcept {
    return markerList ? markerList->count() : 0;
}

int32_t SliceMachine::markerPosition(int32_t i) const noexcept {
    return markerList ? markerList->position(i) : 0;
}

// Slice i lies between markers i and i + 1, so 5 markers bound slices 0 to 3 and the last is count
// - 2. An end marker of 3 makes it slice 2.
bool SliceMachine::isOnLastSlice() const noexcept {
    const int32_t end = markerList ? markerList->endMarkerIndex : 0;
    return end > 0 ? cursor.currentSlice == end - 1 : cursor.currentSlice == markerCount() - 2;
}

bool SliceMachine::isPastEndSlice() const noexcept {
    const int32_t end = markerList ? markerList->endMarkerIndex : 0;
    return end > 0 ? cursor.currentSlice >= end : cursor.currentSlice >= markerCount() - 1;
}

const LoopRecord* SliceMachine::loopRecord() const noexcept {
    if (!markerList || cursor.loopIndex < 0 || cursor.loopIndex >= kSliceLoops)
        return nullptr;
    return &markerList->sliceLoops[cursor.loopIndex];
}

bool SliceMachine::isPastLoopEnd() const noexcept {
    if (!inLoop())
        return false;
    const LoopRecord* loop = loopRecord();
    // Loop start and length count slices here: start 2 and length 3 is past from slice 5 on. The
    // 64-bit sum cannot overflow.
    return loop && static_cast<int64_t>(loop->loopStart) + loop->loopLength <= cursor.currentSlice;
}

int32_t SliceMachine::nextPlayedSliceStart() const noexcept {
    return isPastLoopEnd() ? markerPosition(loopRecord()->loopStart) : nextSliceStart();
}

int32_t scaledSlicePosition(int32_t position, double ratio) noexcept {
    return frameIndex(std::trunc(static_cast<double>(position) * ratio));
}

int32_t SliceMachine::scaled(int32_t position) const noexcept {
    return scaledSlicePosition(position, speedRatio);
}

void SliceMachine::adoptTargetRatio() noexcept {
    if (speedRatio == 0.0)
        speedRatio = sliceSpeedRatio(targetSpeedRatio);
}

// Keeps a loop that still has passes left. The index only moves forward, so a used-up loop is not
// entered again before a rewind.
void SliceMachine::searchLoop() noexcept {
    if (!markerList || cursor.loopIndex >= kSliceLoops || cursor.loopCountLeft > 0)
        return;
    for (; cursor.loopIndex < kSliceLoops; ++cursor.loopIndex) {
        const LoopRecord& loop = markerList->sliceLoops[cursor.loopIndex];
        if (static_cast<int8_t>(loop.mode) > 2) {
            cursor.loopCountLeft = loop.loopCount > 0 ? loop.loopCount : kEndlessSliceLoop;
            return;
        }
    }
}

void SliceMachine::rewind(double) noexcept {
    passSaved = false;
    cursor = SliceCursor{};
    // Must be set before the start marker is scaled below.
    speedRatio = sliceSpeedRatio(targetSpeedRatio);
    const int32_t start = markerList ? markerList->startMarkerIndex : -1;
    if (start >= 0 && start < markerCount()) {
        cursor.currentSlice = start;
        cursor.scaledPosition = scaled(markerPosition(start));
        cursor.previousSlicePosition = cursor.readPosition = markerPosition(start);
    }
    searchLoop();
}

void SliceMachine::release() noexcept {
    const LoopRecord* loop = loopRecord();
    if (inLoop() && loop && loop->mode == kLoopUntilRelease)
        cursor.loopCountLeft = 1;
}

int32_t SliceMachine::advanceSlice() noexcept {
    SliceCursor& c = cursor;
    // A slice that got no time (the step past a loop end) leaves the tail of
    // the slice before it sounding.
    const bool played = c.readPosition != markerPosition(c.currentSlice) || c.fadeInGain > 0.0f;
    const double target = sliceSpeedRatio(targetSpeedRatio);
    // Held back during a saved pass, because restoreState brings back the cursor but not the
    // ratio, and the replay would differ. The next start is looked up before the slice changes: at
    // frame 1000, going from ratio 1 to 0.5 puts it at 500.
    if (!passSaved && target != speedRatio) {
        const int32_t next = nextPlayedSliceStart();
        speedRatio = target;
        c.scaledPosition = scaled(next);
    }
    if (isPastLoopEnd()) {
        c.currentSlice = loopRecord()->loopStart;
        // A count of 2 jumps back twice; the second jump brings it to 0 and moves on to the next
        // loop record. An endless count is never lowered.
        if (c.loopCountLeft != kEndlessSliceLoop && --c.loopCountLeft == 0)
            ++c.loopIndex;
        c.scaledPosition = scaled(markerPosition(c.currentSlice));
    } else {
        ++c.currentSlice;
    }
    searchLoop();
    if (played) {
        c.previousSlicePosition = c.readPosition;
        c.previousSliceFraction = c.readFraction;
        c.previousFadeOutGain = c.fadeOutGain;
    }
    c.readPosition = markerPosition(c.currentSlice);
    c.fadeInGain = 0.0f;
    c.fadeOutGain = 1.0f;
    return c.readPosition;
}

void SliceMachine::saveState() noexcept {
    passSaved = true;
    mSaved = cursor;
}

void SliceMachine::restoreState() noexcept {
    passSaved = false;
    cursor = mSaved;
}

} // namespace render
