#pragma once

#include <cstdint>

class ChannelData16;
class ChannelData24;
class ChannelDataFloat;
class EnvelopeFollower;
class PitchFollower;
class Voice;

// The main sample loops: one voice's sample, held in memory, for one
// sub-block. A loop walks the voice's position through the sample at the
// voice's step and writes one output buffer per sample channel; on the way it
// keeps the voice's loop play state: the current loop's region and
// repetitions, alternating turns, reverse play, the crossfade at the loop end
// (forwards and backwards), loop start and length modulation every 32 frames
// with optional snapping to the sample's zero crossings, a pitch that follows
// the voice's own output through an envelope follower, the hand-over to the
// zone's next loop and the end of the voice.
//
// One algorithm serves the three formats; the loops differ only in how a
// frame is read. The frame count, channel count and playback ratio come from
// the voice's sample; the caller hands in frame 0 of each channel, with 16
// frames of readable room before it and after the last frame.
//
// A call renders `frames` frames (at most kRenderSubBlockFrames) unless the
// voice ends in it: then it sets the voice's kill state to done and returns
// the frames it produced. Every call either renders all its frames or ends
// the voice, whatever loop settings the zone holds.

constexpr int kRenderSubBlockFrames = 512;
// Loop start and length modulation takes one value per this many frames.
constexpr int kLoopControlFrames = 32;
// Bounds on the step and on each per-frame pitch ratio, so that a read
// position stays where its integer part is exact for any sub-block.
constexpr float kMaxVoiceStep = 64.0f;
constexpr float kMaxPitchRatio = 256.0f;

// The render scratch buffers that a sample loop uses, each of at least
// kRenderSubBlockFrames floats.
struct SampleLoopBuffers {
    float* out[2] = {};                // channel 0 (left or mono) and 1; written from frame 0
    float* pitch = nullptr;            // per-frame pitch ratios; negative or non-finite values are cleaned
    const float* loopStart = nullptr;  // bipolar loop-start values, one per 32 frames
    const float* loopLength = nullptr; // unipolar loop-length values, one per 32 frames
};

// pitchBuffered: the pitch buffer holds this sub-block's ratios.
// loopStartModulated, loopLengthModulated: the control buffers hold values.
// follower: the envelope follower routed to pitch, or null; it listens to
// channel 0 and writes its ratio into the pitch buffer per frame (stores it
// with followerSets, multiplies it in otherwise); channel 1 replays them.
void renderVoiceLoopFloat(const SampleLoopBuffers& buffers, Voice& voice, const float* const* channels, int& frames,
                          bool pitchBuffered, bool loopStartModulated, bool loopLengthModulated,
                          PitchFollower* follower, bool followerSets) noexcept;
void renderVoiceLoop24(const SampleLoopBuffers& buffers, Voice& voice, const uint8_t* const* channels, int& frames,
                       bool pitchBuffered, bool loopStartModulated, bool loopLengthModulated, PitchFollower* follower,
                       bool followerSets) noexcept;
void renderVoiceLoop16(const SampleLoopBuffers& buffers, Voice& voice, const int16_t* const* channels, int& frames,
                       bool pitchBuffered, bool loopStartModulated, bool loopLengthModulated, PitchFollower* follower,
                       bool followerSets) noexcept;

// The same over the sample's own channel data (channel 1 after channel 0),
// with the voice's run-time envelope follower. Channel data that is not
// allocated or holds fewer frames than the sample ends the voice.
void renderVoiceLoopFloat(const SampleLoopBuffers& buffers, Voice& voice, const ChannelDataFloat* channels, int& frames,
                          bool pitchBuffered, bool loopStartModulated, bool loopLengthModulated,
                          EnvelopeFollower* follower, bool followerSets) noexcept;
void renderVoiceLoop24(const SampleLoopBuffers& buffers, Voice& voice, const ChannelData24* channels, int& frames,
                       bool pitchBuffered, bool loopStartModulated, bool loopLengthModulated,
                       EnvelopeFollower* follower, bool followerSets) noexcept;
void renderVoiceLoop16(const SampleLoopBuffers& buffers, Voice& voice, const ChannelData16* channels, int& frames,
                       bool pitchBuffered, bool loopStartModulated, bool loopLengthModulated,
                       EnvelopeFollower* follower, bool followerSets) noexcept;

// The loop of the voice's sample's format, on the sample's channel data. A
// voice without a sample, or whose sample holds no playable data in a known
// format, is ended at once: it would otherwise never finish.
void renderVoiceSampleLoop(const SampleLoopBuffers& buffers, Voice& voice, int& frames, bool pitchBuffered,
                           bool loopStartModulated, bool loopLengthModulated, EnvelopeFollower* follower,
                           bool followerSets) noexcept;

// The mode word that picks a pass's frame loop, per channel and pass.
enum LoopRenderMode : uint32_t {
    kRenderInterpolate = 0x001,
    kRenderPitchBuffer = 0x002,
    kRenderReverse = 0x004,
    kRenderFollowerMultiply = 0x008,
    kRenderFollowerSet = 0x010,
    kRenderCrossfade = 0x020,
    kRenderLoopStartModulated = 0x100,
    kRenderLoopLengthModulated = 0x200,
};
