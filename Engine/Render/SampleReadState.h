#pragma once

#include "Engine/Samples/LoopRecord.h"
#include "Engine/Samples/Sample.h"
#include "gp/RelaxedAtomic.h"

#include <algorithm>
#include <cstdint>

// No position: a voice never plays at it.
constexpr int32_t kNoSeam = INT32_MIN;

// What a read tells the voice beyond its frames. The values are those of the
// voice's kill states, so that the stronger of two outcomes is the larger.
enum class ReadStatus : uint8_t {
    Playing = 0,
    FadeOut = 1, // a preview's loop ran out: the voice fades out
    Done = 2,    // the play region is over
};

// The state a voice's sample reading keeps from one sub-block to the next:
// the read position, the play region, the current loop's window and
// repetitions, the crossfade and the loop-modulation clock. SampleReader owns
// it privately; this record and its loop sequencing are the reader's inside.
//
// Playback coordinates: positions always grow while a voice plays. With
// direction +1 position p reads sample frame p; with direction -1 position q
// reads frame F - 1 - q (F the frame count), so the sample plays from its last
// frame down to frame 0. An interval of frames [s, e) has the mirrored
// positions [F - e, F - s); the loop and play bounds are kept mirrored to
// match while the voice plays backwards.
struct SampleReadState {
    // Copies the record at loopIndex into the loop fields, in playback
    // coordinates and kept within the sample.
    void loadLoop() noexcept;
    // Moves on to the next usable loop record (or to none) and loads it;
    // called when the current loop's repetitions have run out. A preview is
    // never looped again and answers FadeOut instead.
    ReadStatus enterNextLoop() noexcept;
    // Note-off step for the loops: an until_release loop finishes its
    // present repetition (two when it alternates and plays backwards) and
    // later until_release records are skipped.
    void releaseLoops() noexcept;

    // The record at loopIndex (the neutral no-loop record without loops).
    // Inline: every pass of a read asks them several times.
    const LoopRecord& currentLoop() const noexcept
    {
        if (!loops)
            return kNeutralLoop;
        return loops[std::clamp(loopIndex, 0, kNoLoopIndex)];
    }
    // A loop is in force when its mode is until_end or until_release and it
    // does not end before the play region starts. Modes above 2 loop:
    // until_end, until_release and any unknown larger value; off, oneshot and
    // 2 play as no loop.
    bool loopActive() const noexcept
    {
        return relaxedLoad(currentLoop().mode) > 2 && int64_t{loopRegionStart} + loopRegionLength >= playStart;
    }
    int32_t loopEnd() const noexcept
    {
        return static_cast<int32_t>(std::min<int64_t>(int64_t{loopRegionStart} + loopRegionLength, INT32_MAX));
    }
    // Frames of the sample; 0 without one.
    int32_t sampleFrames() const noexcept { return sample ? std::max(sample->frameCount, 0) : 0; }
    // End of the play region in playback coordinates, within 0 .. F.
    int32_t playEnd() const noexcept
    {
        const int64_t frames = sampleFrames();
        return static_cast<int32_t>(std::clamp<int64_t>(frames + playEndOffset, 0, frames));
    }
    // A record's start and length in playback coordinates, kept within the
    // sample: the length at least kMinLoopFrames, the end at most F where the
    // sample has that many frames.
    void loopBoundsOf(const LoopRecord& record, int32_t& start, int32_t& length) const noexcept;

    // Stands for "no loop" when a voice has no loop records at all.
    static const LoopRecord kNeutralLoop;

    const Sample* sample = nullptr;
    const LoopRecord* loops = nullptr; // the zone's 8 loops and the neutral 9th
    int32_t loopIndex = kNoLoopIndex;
    int32_t position = 0;
    double fraction = 0.0; // of the position, in [0, 1)
    int32_t direction = 1;
    int32_t playStart = 0;
    int32_t playEndOffset = 0; // the play region ends at F + playEndOffset
    int32_t loopRegionStart = 0;
    int32_t loopRegionLength = kMinLoopFrames;
    int32_t loopCountLeft = 0; // 0 or less: endless
    int32_t startMarkerIndex = 0;
    int32_t endMarkerIndex = 0;
    int32_t controlFrameCounter = 0;
    float crossfadeGain = 0.0f;
    float crossfadeStep = 0.0f;
    // Where the last wrap that did not end a crossfade landed on the loop
    // start (kNoSeam: none), and the frame the voice played before it, which
    // the interpolation reads there: the loop end's last, or where an
    // alternating loop turned, the landing frame itself.
    int32_t seamAt = kNoSeam;
    int32_t seamBefore = 0;
    uint8_t loopEntered = 0; // inside the current loop: its tuning applies
    uint8_t crossfading = 0;
    uint8_t snapLoopToSlices = 0;
    uint8_t released = 0; // after note-off: until_release records are skipped
    uint8_t preview = 0;
};
