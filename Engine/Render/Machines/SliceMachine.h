#pragma once

#include "Engine/Render/Machines/PlaybackEngine.h"

#include <cstdint>

class SliceSequence;

namespace render {

// Slice loops come from the first eight loop records.
constexpr int32_t kSliceLoops = 8;
// loopCountLeft of a loop without a repetition limit.
constexpr int32_t kEndlessSliceLoop = 2147483647;
// Output timeline frames per sample frame are kept within these bounds; an
// unsynced speed of 0 would ask for an infinite ratio.
constexpr double kMinSliceSpeedRatio = 1.0 / 1024.0;
constexpr double kMaxSliceSpeedRatio = 1024.0;

// Where a slice voice stands; both channels of a stereo voice replay it.
struct SliceCursor {
    int32_t previousSlicePosition = 0; // read position of the fading tail of the slice before
    float previousSliceFraction = 0.0f;
    int32_t readPosition = 0; // within the current slice
    float readFraction = 0.0f;
    float fadeInGain = 0.0f;
    float fadeOutGain = 1.0f;
    float previousFadeOutGain = 1.0f;
    int32_t currentSlice = 0;
    int32_t loopIndex = 0; // kSliceLoops: none left
    int32_t loopCountLeft = 0;
    int32_t scaledPosition = 0; // on the output timeline
    bool finished = false;
};

// Plays a zone's slices on an output timeline where the markers are spaced
// by a speed ratio, so the tempo changes and the pitch does not. A cursor
// over the zone's slice list: the slice readers ask it where they stand and
// move it from slice to slice.
class SliceMachine : public PlaybackEngineModule {
public:
    SliceMachine() noexcept;

    void copySettings(const PlaybackEngineModule& groupEngine) noexcept override;
    // Restarts at the slice list's start slice; the start frame is not used.
    void rewind(double startFrame) noexcept override;
    // Note-off: an until_release slice loop jumps back once more, then lets
    // the cursor run on.
    void release() noexcept override;

    // Queries over the bound slice list; marker indices are kept within it.
    int32_t markerCount() const noexcept;
    int32_t markerPosition(int32_t i) const noexcept;
    bool isOnLastSlice() const noexcept;
    bool isPastEndSlice() const noexcept;
    int32_t currentSliceStart() const noexcept { return markerPosition(cursor.currentSlice); }
    int32_t nextSliceStart() const noexcept { return markerPosition(cursor.currentSlice + 1); }
    int32_t currentSliceLength() const noexcept { return nextSliceStart() - currentSliceStart(); }
    int32_t lastMarkerIndex() const noexcept { return markerCount() - 1; }
    bool inLoop() const noexcept { return cursor.loopIndex < kSliceLoops && cursor.loopCountLeft > 0; }
    bool isPastLoopEnd() const noexcept;
    int32_t nextPlayedSliceStart() const noexcept;
    int32_t scaled(int32_t position) const noexcept;
    int32_t scaledSliceStart() const noexcept { return scaled(currentSliceStart()); }
    int32_t scaledNextStart() const noexcept { return scaled(nextPlayedSliceStart()); }

    // Moves to the next slice to play and returns its read position.
    int32_t advanceSlice() noexcept;
    void saveState() noexcept;
    void restoreState() noexcept;
    // Fills a zone's trigger schedule from the bound slice list (user-
    // interface thread: it allocates). False when the memory cannot be had.
    bool buildSliceSequence(SliceSequence& sequence) noexcept;
    // Takes the target ratio when none is in force yet.
    void adoptTargetRatio() noexcept;

    SliceCursor cursor;
    int32_t fadeInFrames = 32;
    int32_t fadeOutFrames = 600;
    bool passSaved = false;
    double speedRatio = 0.0;
    double targetSpeedRatio = 1.0;

private:
    const LoopRecord* loopRecord() const noexcept;
    void searchLoop() noexcept;

    SliceCursor mSaved;
};

// The ratio a speed asks for, kept finite and within the limits.
double sliceSpeedRatio(double ratio) noexcept;
// The output frame of a sample frame on a timeline spaced by ratio:
// trunc(position x ratio), kept within the frame range.
int32_t scaledSlicePosition(int32_t position, double ratio) noexcept;

} // namespace render
