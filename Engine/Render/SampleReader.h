#pragma once

#include "Engine/Render/Kernels/RenderKernels.h"
#include "Engine/Render/SampleReadState.h"

#include <algorithm>
#include <cstdint>

class PitchFollower;
class Sample;
class StreamSlot;

// Sample reading: one voice's sample, held in memory, read for one sub-block
// at a time. A read walks the voice's position through the sample at the
// voice's step and writes one output buffer per sample channel; on the way it
// keeps the voice's loop play state: the current loop's region and
// repetitions, alternating turns, reverse play, the crossfade at the loop end
// (forwards and backwards), loop start and length modulation every 32 frames
// with optional snapping to the sample's zero crossings, a pitch that follows
// the voice's own output through an envelope follower, the hand-over to the
// zone's next loop and the end of the voice.
//
// Across a loop's seam the interpolation reads the loop's own continuation,
// never the frames the sample holds beyond the loop: after the loop end the
// loop start's frames (where an alternating loop turns, its frames
// mirrored), and right after a wrap, before the loop start, the frame the
// voice played last (after a crossfade that is the sample's own).
//
// One algorithm serves the three formats; they differ only in how a frame is
// read. A read renders `frames` frames (at most kRenderSubBlockFrames) unless
// the voice ends in it: then it answers Done with the frames it produced.
// Every read either renders all its frames or ends the voice, whatever loop
// settings the zone holds.

constexpr int kRenderSubBlockFrames = 512;
// Loop start and length modulation takes one value per this many frames.
constexpr int kLoopControlFrames = 32;
// kMaxVoiceStep and kMaxPitchRatio, the bounds on the step and on each
// per-frame pitch ratio, stand with the kernels (ReadKernels.h).

// The mode word of a read. A caller passes the flags marked "call"; the
// others the reader sets per pass and channel to pick the frame loop.
enum class ReadFlags : uint32_t {
    None = 0,
    Interpolate = 0x001,         // the step is not 1, or the position has a fraction
    PitchBuffer = 0x002,         // call: the pitch buffer holds this sub-block's ratios
    Reverse = 0x004,             // the voice plays backwards
    FollowerMultiply = 0x008,    // channel 0 multiplies the follower's ratio into the pitch buffer
    FollowerSet = 0x010,         // call: the follower writes the pitch buffer first, so it stores its ratio
    Crossfade = 0x020,           // the loop end is crossfaded
    LoopStartModulated = 0x100,  // call: the loop-start buffer holds values
    LoopLengthModulated = 0x200, // call: the loop-length buffer holds values
};

constexpr ReadFlags operator|(ReadFlags a, ReadFlags b) noexcept
{
    return static_cast<ReadFlags>(static_cast<uint32_t>(a) | static_cast<uint32_t>(b));
}

constexpr ReadFlags operator&(ReadFlags a, ReadFlags b) noexcept
{
    return static_cast<ReadFlags>(static_cast<uint32_t>(a) & static_cast<uint32_t>(b));
}

constexpr ReadFlags& operator|=(ReadFlags& a, ReadFlags b) noexcept
{
    return a = a | b;
}

// Whether flags hold any of the flags in which.
constexpr bool has(ReadFlags flags, ReadFlags which) noexcept
{
    return (flags & which) != ReadFlags::None;
}

// The render scratch buffers that a read uses, each of at least
// kRenderSubBlockFrames floats.
struct ReadBuffers {
    float* out[2] = {};                // channel 0 (left or mono) and 1; written from frame 0
    float* pitch = nullptr;            // per-frame pitch ratios; negative or non-finite values are cleaned
    // Room for a read's per-frame advances of those ratios, kRenderSubBlockFrames of
    // them, where the kernels read by advances (RenderKernels::pitchAdvances); null for none.
    FixedPosition* advance = nullptr;
    const float* loopStart = nullptr;  // bipolar loop-start values, one per 32 frames
    const float* loopLength = nullptr; // unipolar loop-length values, one per 32 frames
};

struct ReadResult {
    int frames = 0; // written to each channel's output
    ReadStatus status = ReadStatus::Playing;
};

// Where and how a voice starts reading, in playback coordinates (see
// SampleReadState.h).
struct ReadStart {
    int32_t position = 0;
    double fraction = 0.0; // of the position, in [0, 1); anything else reads as 0
    int32_t direction = 1;
    int32_t playStart = 0;
    int32_t playEndOffset = 0; // the play region ends at F + playEndOffset
    int32_t loopIndex = kNoLoopIndex; // the loop record loaded first
    bool snapLoopToSlices = false;
    bool preview = false; // a preview fades out when its loop runs out
};

class SampleReader {
public:
    // Sets the reader up for a new note on sample, with the zone's loop
    // records (8 and the neutral 9th; null for none).
    void start(const Sample* sample, const LoopRecord* loops, const ReadStart& from) noexcept;

    // Reads the sample's own channel data (channel 1 after channel 0).
    // pitchRatio is the voice's pitch for this sub-block; the reader
    // multiplies the loop's tuning (once in the loop) and the sample's rate
    // ratio into it. flags takes PitchBuffer, FollowerSet,
    // LoopStartModulated and LoopLengthModulated. follower: the envelope
    // follower routed to pitch, or null; with PitchBuffer it listens to
    // channel 0 and writes its ratio into the pitch buffer per frame (stores
    // it with FollowerSet, multiplies it in otherwise); channel 1 replays
    // them. A reader without a sample, or whose sample holds no playable
    // data in a known format, answers Done at once.
    ReadResult read(const ReadBuffers& buffers, int frames, double pitchRatio, ReadFlags flags,
                    PitchFollower* follower = nullptr,
                    const render::RenderKernels& kernels = render::renderKernels()) noexcept;

    // The same over frame 0 of each channel in the format of Frames
    // (FrameFormats.h), with kChannelRoomFrames of readable room before it
    // and after the sample's last frame.
    template <class Frames>
    ReadResult readFrames(const typename Frames::Data* const* channels, const ReadBuffers& buffers, int frames,
                          double pitchRatio, ReadFlags flags, PitchFollower* follower = nullptr,
                          const render::RenderKernels& kernels = render::renderKernels()) noexcept;

    // The same for a voice whose sample streams through slot (attached for
    // this sample): forwards only, every active loop wrapping forwards, no
    // crossfade and no loop modulation. Frames come from the sample's memory
    // up to the slot's preload until the stream worker has primed the
    // window, then from the window; the loop asks the worker for the
    // quarters it will need. A voice that needs frames that have not arrived
    // answers Done with its frames faded out over the sub-block.
    ReadResult readStreamed(StreamSlot& slot, const ReadBuffers& buffers, int frames, double pitchRatio,
                            ReadFlags flags, PitchFollower* follower = nullptr,
                            const render::RenderKernels& kernels = render::renderKernels()) noexcept;

    // The read of a voice that plays on as its last read left off: the same
    // as read() with no flags and no follower, where that read would be one
    // straight pass of all frames (at most kRenderSubBlockFrames) from
    // memory, as the last read was, or such a pass through the seam of a
    // loop that wraps plainly. It reads from what the last straight read
    // noted instead of looking the state over again: a voice's reads are
    // mostly such passes, sub-block after sub-block. Another pitchRatio
    // than the last takes the step read() would take for it, where the read
    // still interpolates (or copies) as before (a wheel's pitch steps).
    // Answers the frames written (all of them) with the status, or -1,
    // having changed nothing read() depends on, where read() has to look (a
    // retuned step may stay in the notes: it is the one read() would note).
    // Inline, in SampleReaderSteady.h.
    inline int readSteady(float* const* out, int frames, double pitchRatio, const render::RenderKernels& kernels,
                          ReadStatus& status) noexcept;

    // Note-off: an until_release loop finishes its present repetition (two
    // when it alternates and plays backwards); later until_release records
    // are skipped.
    void releaseLoops() noexcept
    {
        mSteady.valid = 0;
        mState.releaseLoops();
    }

    // Voice start: the loop in force plays over start and length (playback
    // coordinates) instead of its record's points, kept within the sample.
    // A voice without a loop in force ignores it.
    void offsetLoop(int32_t start, int32_t length) noexcept;

    const Sample* sample() const noexcept { return mState.sample; }
    // Ask the processor for the lines a read takes first: the sample's
    // fields and the loop in force, or the frames at the position (forward
    // reads from memory only). Nothing is read beyond what those need.
    // Inline, in SampleReaderSteady.h.
    inline void prefetchState() const noexcept;
    inline void prefetchData() const noexcept;
    int32_t position() const noexcept { return mState.position; }
    // The frame the next read plays first: a position at or beyond the end
    // of the loop in force wraps into the loop before anything plays.
    int32_t firstReadFrame() const noexcept;
    // The loop in force for a streamed voice's window: its first frame and
    // the frame after its last; -1 for both without one.
    int32_t streamLoopStart() const noexcept { return mState.loopActive() ? mState.loopRegionStart : -1; }
    int32_t streamLoopEnd() const noexcept
    {
        return mState.loopActive() ? static_cast<int32_t>(std::min<int64_t>(
                                         int64_t{mState.loopRegionStart} + mState.loopRegionLength, INT32_MAX))
                                   : -1;
    }
    double fraction() const noexcept { return mState.fraction; }
    int32_t direction() const noexcept { return mState.direction; }
    int32_t loopIndex() const noexcept { return mState.loopIndex; }
    bool loopActive() const noexcept { return mState.loopActive(); }
    int32_t loopRegionStart() const noexcept { return mState.loopRegionStart; }
    int32_t loopRegionLength() const noexcept { return mState.loopRegionLength; }
    int32_t loopCountLeft() const noexcept { return mState.loopCountLeft; }
    bool crossfading() const noexcept { return mState.crossfading != 0; }
    float crossfadeGain() const noexcept { return mState.crossfadeGain; }
    int32_t controlFrameCounter() const noexcept { return mState.controlFrameCounter; }

    // For a playback engine that takes the reading over. The current loop
    // record while a loop is in force, else null.
    const LoopRecord* engineLoop() const noexcept { return mState.loopActive() ? &mState.currentLoop() : nullptr; }
    // The current loop's tuning once the voice has wrapped in it, else 1.
    double loopTuning() const noexcept { return mState.loopEntered ? double{mState.currentLoop().loopTuning} : 1.0; }
    // The sample frame at which the play region ends.
    int32_t playEndFrame() const noexcept { return mState.sampleFrames() + mState.playEndOffset; }
    // Takes over the loop passes the engine has left after a wrap; when
    // they ran out, moves to the next loop.
    ReadStatus takeEngineLoopPass(int32_t countLeft, bool usedUp) noexcept;
    // Where the engine stands, as the voice's position.
    void setEnginePosition(int32_t position, double fraction) noexcept;

    // What a straight read found, for readSteady: valid until anything but
    // a straight or a steady read moves the state on.
    struct SteadyRead {
        const void* frame0[2] = {}; // each channel's frame 0
        const LoopRecord* record = nullptr;
        double pitchRatio = 0.0;
        int64_t stop = 0; // the first position a straight pass may not reach
        float step = 0.0f;
        float loopTuning = 1.0f;
        int32_t xfadeLength = 0;
        uint8_t mode = 0;
        uint8_t alternating = 0;
        uint8_t format = 0;
        uint8_t channels = 0;
        uint8_t interpolate = 0;
        uint8_t loopInForce = 0;
        uint8_t wrapsOn = 0; // readSteady may read through the loop's seam
        uint8_t valid = 0;
    };

private:
    // prefetchData for a reader without a steady read's notes.
    void prefetchSampleData() const noexcept;
    // The steady read's notes moved to pitchRatio, as the straight read
    // would note them there; false, having changed nothing, where it would
    // read another way (a copy turned interpolation, or the other way).
    bool retuneSteady(double pitchRatio) noexcept;

    SampleReadState mState;
    SteadyRead mSteady;
};
