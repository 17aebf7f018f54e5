/*
 * Turns a list of slice markers into a stream of timed triggers, block by block. The machine
 * builds the marker table, a start sets the clock so that the first slice falls due at the start
 * offset, and each block asks for triggers until none is left, then moves the clock on. A slice is
 * due at its scaled marker plus the offset minus elapsedFrames, so loop jumps and tempo changes
 * work by shifting elapsedFrames, not the markers.
 */
#include "Engine/Render/Machines/SliceSequence.h"

#include "Engine/Render/Machines/SliceMachine.h"
#include "Engine/Samples/SliceMarkerList.h"

#include <algorithm>
#include <cmath>
#include <new>

void SliceSequence::clear() noexcept {
    active = false;
    elapsedFrames = 0;
    currentSlice = 0;
    lastTriggeredSlice = -1;
    blockTriggers = 0;
    positionCount = 0;
    startOffset = 0;
    markers.clear();
    markers.shrink_to_fit();
    speedRatio = 1.0;
    targetSpeedRatio = 1.0;
    loops = nullptr;
    loopIndex = 0;
    loopCountLeft = 0;
    startSlice = -1;
    endSlice = -1;
    pitchRatio = 1.0f;
}

int32_t SliceSequence::positionAt(int32_t i) const noexcept {
    if (markers.empty())
        return 0;
    const auto k = static_cast<size_t>(std::clamp<int32_t>(i, 0, static_cast<int32_t>(markers.size()) - 1));
    return render::scaledSlicePosition(markers[k], speedRatio);
}

// Shifts the clock by as much as the due slice's position moves: going from ratio 1 to 2 with a
// marker at 1000, the position becomes 2000 and elapsedFrames grows by 1000, so the due time is
// unchanged.
void SliceSequence::adoptTargetRatio() noexcept {
    const double ratio = render::sliceSpeedRatio(targetSpeedRatio);
    if (ratio == speedRatio)
        return;
    // The slice due next keeps its frame.
    const int32_t before = positionAt(currentSlice);
    speedRatio = ratio;
    elapsedFrames += positionAt(currentSlice) - before;
}

// A positive loopCountLeft marks a loop in force and is left alone; otherwise the search resumes
// at loopIndex, so loops already passed are not taken again until a new start.
void SliceSequence::searchLoop() noexcept {
    if (!loops || loopIndex >= render::kSliceLoops || loopCountLeft > 0)
        return;
    for (; loopIndex < render::kSliceLoops; ++loopIndex) {
        // The mode is compared as a signed byte, so values of 128 and up count as no loop.
        if (static_cast<int8_t>(loops[loopIndex].mode) > 2) {
            loopCountLeft = loops[loopIndex].loopCount > 0 ? loops[loopIndex].loopCount : render::kEndlessSliceLoop;
            return;
        }
    }
}

void SliceSequence::start(int32_t newKey, int32_t newVelocity, int32_t newChannel, int32_t offset,
                          float ratio) noexcept {
    active = false;
    if (positionCount <= 0 || markers.empty())
        return;
    startOffset = offset;
    speedRatio = render::sliceSpeedRatio(targetSpeedRatio);
    // An unset start slice starts at the first.
    currentSlice = std::clamp(startSlice, 0, positionCount - 1);
    elapsedFrames = positionAt(currentSlice);
    lastTriggeredSlice = -1;
    blockTriggers = 0;
    key = newKey;
    velocity = newVelocity;
    channel = newChannel;
    pitchRatio = ratio;
    active = true;
    loopIndex = 0;
    loopCountLeft = 0;
    searchLoop();
}

bool SliceSequence::isPastLoopEnd() const noexcept {
    if (!loops || loopIndex >= render::kSliceLoops || loopCountLeft <= 0)
        return false;
    const LoopRecord& loop = loops[loopIndex];
    return static_cast<int64_t>(loop.loopStart) + loop.loopLength <= currentSlice;
}

void SliceSequence::step() noexcept {
    lastTriggeredSlice = currentSlice;
    ++currentSlice;
    if (isPastLoopEnd()) {
        const int32_t loopStart = std::clamp(loops[loopIndex].loopStart, 0, std::max(positionCount - 1, 0));
        // A loop ending at the last marker has its end at that marker.
        const int64_t span = int64_t{positionAt(currentSlice)} - positionAt(loopStart);
        // With scaled markers 0, 1000, 2000, 3000 and a loop of slices 1 and 2, the span is 3000 -
        // 1000 = 2000; taking it off the clock makes slice 1 due exactly when marker 3 would have
        // been.
        if (span > 0) {
            currentSlice = loopStart;
            // The loop start follows the loop end without a gap.
            elapsedFrames -= span;
            // The count is of jumps back, so a count of 2 plays the slices three times.
            if (loopCountLeft != render::kEndlessSliceLoop && --loopCountLeft == 0)
                ++loopIndex;
        } else {
            // Repeating it would send its triggers at one frame for ever.
            loopCountLeft = 0;
            ++loopIndex;
        }
    }
    // Needs loopCountLeft at 0 to take up the next loop, which both ways of leaving a loop above
    // ensure.
    searchLoop();
}

bool SliceSequence::nextTrigger(int32_t frames, SliceTrigger& trigger) noexcept {
    if (hasEnded() || blockTriggers >= kMaxSliceTriggersPerBlock)
        return false;
    const int64_t t = int64_t{positionAt(currentSlice)} + startOffset - elapsedFrames;
    if (t >= frames)
        return false;
    // Must come before step(), while currentSlice is still the slice whose due time t was worked
    // out.
    adoptTargetRatio();
    // Triggers held back by a full block come at its start.
    trigger.frame = static_cast<int32_t>(std::max<int64_t>(t, 0));
    trigger.endedSlice = lastTriggeredSlice;
    // The last position is the end of the last slice: it only releases.
    trigger.startedSlice = currentSlice < positionCount - 1 ? currentSlice : -1;
    ++blockTriggers;
    step();
    return true;
}

void SliceSequence::endBlock(int32_t frames) noexcept {
    elapsedFrames += std::max(frames, 0);
    blockTriggers = 0;
}

// Leaves one jump back, so the loop plays through once more before the sequence goes on.
void SliceSequence::releaseLoop() noexcept {
    if (!markers.empty() && active && loops && loopIndex < render::kSliceLoops && loopCountLeft > 0 &&
        loops[loopIndex].mode == kLoopUntilRelease)
        loopCountLeft = 1;
}

namespace render {

bool SliceMachine::buildSliceSequence(SliceSequence& sequence) noexcept {
    sequence.clear();
    const int32_t n = markerCount();
    try {
        sequence.markers.resize(static_cast<size_t>(std::max(n, 0)));
    } catch (const std::bad_alloc&) {
        // Without positions the sequence cannot start; notes play voices.
        sequence.clear();
        return false;
    }
    sequence.positionCount = n;
    sequence.elapsedFrames = 0;
    sequence.currentSlice = 0;
    // Borrowed from the marker list, not copied, so the list must outlive the sequence's use of
    // it.
    sequence.loops = markerList ? markerList->sliceLoops : nullptr;
    sequence.startSlice = markerList ? markerList->startMarkerIndex : -1;
    sequence.endSlice = markerList ? markerList->endMarkerIndex : -1;
    speedRatio = sliceSpeedRatio(targetSpeedRatio);
    sequence.speedRatio = sequence.targetSpeedRatio = speedRatio;
    for (int32_t i = 0; i < n; ++i)
        sequence.markers[static_cast<size_t>(i)] = markerPosition(i);
    return true;
}

} // namespace render
