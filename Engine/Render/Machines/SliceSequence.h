#pragma once

#include "Engine/Samples/LoopRecord.h"

#include <cstdint>
#include <vector>

// Entries of the automation parameter table, one mapping pointer each.
constexpr int32_t automationParameterCount() { return 164; }

// Slice triggers one sequence sends in one block at most. Slices that short
// are not heard as slices; the triggers beyond follow at the start of the
// next block, so a block's work stays bounded whatever the markers.
constexpr int32_t kMaxSliceTriggersPerBlock = 128;

// One trigger of a block: at `frame` the trigger of endedSlice ends (when 0
// or more) and that of startedSlice begins (when 0 or more).
struct SliceTrigger {
    int32_t frame = 0;
    int32_t endedSlice = -1;
    int32_t startedSlice = -1;
};

// A zone's slice trigger schedule: with auto-play off a note starts the
// sequence instead of a voice, and the block render sends a slice trigger at
// each slice's scaled start. The slices are spaced by the speed ratio of the
// group's slice machine, which the render hands over each block, so a tempo
// change reaches a playing sequence at its next trigger. Built on the
// user-interface thread, started, stepped and stopped on the audio thread.
class SliceSequence {
public:
    void init() noexcept { clear(); }
    void clear() noexcept;
    void reset() noexcept { clear(); }
    // Starts at the start slice (slice 0 when none is set), due at
    // startOffset. A sequence without positions stays inactive.
    void start(int32_t key, int32_t velocity, int32_t channel, int32_t startOffset, float pitchRatio) noexcept;
    // Moves to the next slice after one was triggered. A slice loop whose
    // jump back would gain no output frames (its slices all due at one
    // frame, or out of order) is passed over instead of repeated.
    void step() noexcept;
    // The next trigger due before frame `frames` of the block, stepping past
    // it; false when it falls in a later block, the sequence has run past
    // its last marker or the block has had kMaxSliceTriggersPerBlock.
    // A ratio that differs from the one in force is taken at the next
    // trigger: the slice it starts keeps its time, the ones after it move.
    bool nextTrigger(int32_t frames, SliceTrigger& trigger) noexcept;
    // Output frames per sample frame asked for (kept within the slice
    // machine's limits when taken).
    void setTargetSpeedRatio(double ratio) noexcept { targetSpeedRatio = ratio; }
    // Moves the time origin over a block of `frames` frames.
    void endBlock(int32_t frames) noexcept;
    bool hasEnded() const noexcept { return currentSlice >= positionCount; }
    bool isPastLoopEnd() const noexcept;
    void releaseLoop() noexcept;
    void stop() noexcept { active = false; }

    // The output frame of marker i relative to the time origin at the
    // ratio in force, the index kept within the markers; 0 without markers.
    int32_t positionAt(int32_t i) const noexcept;

    bool active = false;
    // Grows by every block; 64 bits so that a sequence looping for hours
    // never wraps it.
    int64_t elapsedFrames = 0;
    int32_t currentSlice = 0;
    int32_t lastTriggeredSlice = -1;
    int32_t startOffset = 0;
    int32_t positionCount = 0;
    std::vector<int32_t> markers; // the slice list's positions, in sample frames
    double speedRatio = 1.0;      // in force
    double targetSpeedRatio = 1.0;
    const LoopRecord* loops = nullptr; // the slice list's 8 slice loops
    int32_t loopIndex = 0;
    int32_t loopCountLeft = 0;
    int32_t startSlice = -1;
    int32_t endSlice = -1;
    float pitchRatio = 1.0f;
    int32_t key = 0;
    int32_t velocity = 0;
    int32_t channel = 0;
    int32_t blockTriggers = 0; // triggers sent in the block under way

private:
    void searchLoop() noexcept;
    void adoptTargetRatio() noexcept;
};
