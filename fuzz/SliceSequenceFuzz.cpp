#include "Engine/Render/Machines/SliceMachine.h"
#include "Engine/Render/Machines/SliceSequence.h"

#include "PlaybackFuzzing.h"
#include "SampleFuzzing.h"

#include <algorithm>

// Runs a zone's slice sequence with random markers (unsorted, equal, far
// apart), start slices, slice loops, speeds and their changes, note
// offsets, block lengths and releases: every block must end with at most kMaxSliceTriggersPerBlock
// triggers, each inside the block and naming a slice of the list.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ensureSampleHeap();
    FuzzBytes in(data, size);
    const int32_t frames = 64 + in.byte() * 16;
    SliceMarkerList markers;
    if (in.byte() & 1) {
        fuzzMarkers(in, markers, frames);
    } else {
        // Positions anywhere in the 32-bit range.
        const int32_t count = in.byte() % 33;
        markers.resize(count, frames);
        for (int32_t i = 0; i < count; ++i)
            markers.setPosition(i, in.int32());
    }
    markers.startMarkerIndex = static_cast<int8_t>(in.byte()) % 40;
    fuzzSliceLoops(in, markers);
    render::SliceMachine group;
    group.markerList = &markers;
    const uint8_t speed = in.byte();
    group.targetSpeedRatio = speed == 0 ? 1.0 / 0.0 : speed == 1 ? -1.0 : in.range(0.0, 64.0);
    SliceSequence sequence;
    if (!group.buildSliceSequence(sequence))
        return 0;
    sequence.start(60, 100, 1, in.byte() * 8, 1.0f);
    for (int block = 0; block < 64 && !in.empty(); ++block) {
        const uint8_t flags = in.byte();
        if (flags & 1)
            sequence.releaseLoop();
        if (flags & 4)
            sequence.setTargetSpeedRatio(in.range(-1.0, 64.0));
        const int32_t length = flags & 2 ? 1 + in.byte() * 8 : 1 + in.byte() % 64;
        SliceTrigger trigger;
        int32_t triggers = 0;
        while (sequence.nextTrigger(length, trigger)) {
            requireBounded(++triggers, kMaxSliceTriggersPerBlock);
            if (trigger.frame < 0 || trigger.frame >= length)
                std::abort();
            if (trigger.endedSlice < -1 || trigger.endedSlice >= sequence.positionCount)
                std::abort();
            if (trigger.startedSlice < -1 || trigger.startedSlice >= sequence.positionCount - 1)
                std::abort();
        }
        sequence.endBlock(length);
    }
    return 0;
}
