#pragma once

#include "Engine/Render/Kernels/RenderKernels.h"
#include "Engine/Render/Machines/StretchedReader.h"
#include "Engine/Render/Machines/TimeMachine2.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace render {

// How a grain pass reads its source: frame by frame at the recorded rate,
// interpolating at a constant step, or at the step times each output frame's
// pitch ratio.
enum class GrainRead : uint8_t {
    Copy,
    ConstantStep,
    PitchBuffer,
};

// The largest count one grain pass takes (a render sub-block).
constexpr int32_t kMaxGrainPassFrames = 512;
// The earliest frame a grain is read from: the interpolation reads one frame
// before it, which keeps every read inside the room before frame 0.
constexpr int32_t kEarliestGrainFrame = 1 - kChannelRoomFrames;
// Kernel run ends stay where positions are exact.
constexpr int32_t kMaxGrainRunEnd = 1 << 24;

namespace tm2_detail {

// Reads up to n frames of one grain into out, from its whole frame and
// fraction on, while the grain has source frames left; moves the grain on by
// the source frames read. Answers the frames written.
template <class Frames, GrainRead Read>
int32_t readGrain(const ReadKernelSet<Frames>& kernels, const ChannelView& channel, float* out, const float* pitch,
                  float step, int32_t n, int32_t& position, float& fraction, float& left) noexcept {
    const int32_t x = std::max(position, kEarliestGrainFrame);
    const typename Frames::Data* cursor = Frames::at(channel.data<Frames>(), x);
    const float whole = std::trunc(left);
    const int32_t end = whole >= 1.0f ? static_cast<int32_t>(std::min(whole, float{kMaxGrainRunEnd})) + 1 : 0;
    int32_t unread = n;
    if constexpr (Read == GrainRead::Copy) {
        int32_t index = 1;
        kernels.copy(cursor, out, index, unread, end);
        position += index - 1;
        left -= static_cast<float>(index - 1);
    } else {
        double r = 1.0 + fraction;
        const auto kernel = Read == GrainRead::PitchBuffer ? kernels.interpolatePitch : kernels.interpolate;
        kernel(cursor, out, pitch, r, step, unread, end);
        const int32_t i = static_cast<int32_t>(r);
        fraction = static_cast<float>(r - i);
        position += i - 1;
        left -= static_cast<float>(std::trunc(r - 1.0));
    }
    return n - unread;
}

} // namespace tm2_detail

// One channel of a time machine 2 sub-block: the running slice (the head)
// and, while a crossfade lasts, the slice before it (the tail) faded out
// underneath; at the end of each slice the engine picks the next. Fills all
// `count` frames of out (count comes back 0): after the last slice with
// silence, setting the engine's finished flag. Every slice the engine starts
// has at least one frame, so a call starts at most count + 1 slices.
template <class Frames, GrainRead Read>
void renderTimeMachine2Pass(TimeMachine2& e, const ChannelView& channel, float* out, const float* pitch, float step,
                            int32_t& count) noexcept {
    const ReadKernelSet<Frames>& kernels = renderKernels().of<Frames>();
    alignas(64) float tail[kMaxGrainPassFrames];
    TimeMachine2Cursor& c = e.cursor;
    count = std::clamp(count, 0, kMaxGrainPassFrames);
    int32_t o = 0;
    for (;;) {
        if (e.speedModulationBuffer)
            e.speedModulation = e.speedModulationBuffer[o];
        const int32_t n = count;
        const float* p = Read == GrainRead::PitchBuffer ? pitch + o : nullptr;
        const int32_t d = tm2_detail::readGrain<Frames, Read>(kernels, channel, out + o, p, step, n, c.headPosition,
                                                              c.headFraction, c.playFrames);
        if (c.fadeFrames >= 1.0f) {
            const int32_t m = tm2_detail::readGrain<Frames, Read>(kernels, channel, tail, p, step, n, c.tailPosition,
                                                                  c.tailFraction, c.fadeFrames);
            float g = c.fadeGain;
            const int32_t mixed = std::min(m, d);
            for (int32_t k = 0; k < mixed; ++k) {
                out[o + k] = g * out[o + k] + (1.0f - g) * tail[k];
                if constexpr (Read == GrainRead::Copy)
                    g += c.fadeIncrement;
                else
                    g += c.fadeIncrement * advanceOf<Read == GrainRead::PitchBuffer>(step, p, k);
            }
            c.fadeGain = g;
        }
        e.advance(d);
        count -= d;
        o += d;
        if (count <= 0)
            return;
        if (!e.updateBlock()) {
            c.finished = true;
            std::fill(out + o, out + o + count, 0.0f);
            count = 0;
            return;
        }
    }
}

// One sub-block's inputs for a time machine 2 voice. The per-frame buffers
// are optional (null when the render top wrote no such modulation).
struct TimeMachine2Block {
    ChannelView channels[2];
    int32_t channelCount = 1;
    float* out[2] = {nullptr, nullptr};
    float* pitch = nullptr;       // per-frame pitch ratios; cleaned in place
    const float* speed = nullptr; // per-frame speed exponents
    double pitchRate = 1.0;       // key, tunes, loop tuning and the sample's rate ratio
    int32_t playEnd = 0;          // sample frame at which the voice's play region ends
};

// A read rate this close to 1 with no pitch buffer copies frames.
constexpr double kTimeMachine2CopyTolerance = 1e-6;
// The read step is kept within these bounds.
constexpr float kMinTimeMachine2Step = 1.0f / 65536.0f;
constexpr float kMaxTimeMachine2Step = 64.0f;
constexpr float kMaxTimeMachine2PitchRatio = 256.0f;

// Plays a sub-block of a time machine 2 voice, both channels from the same
// engine state: hands the engine the voice's loop, play end and speed
// modulation, reads each channel by the pass its rate asks for and counts
// the engine's loop wraps (once per sub-block). `frames` comes in as the
// frames wanted and goes out as the frames written.
template <class Frames>
StretchedStatus renderTimeMachine2(TimeMachine2& e, StretchedLoop& loop, const TimeMachine2Block& block,
                                   int32_t& frames) noexcept {
    const int32_t wanted = std::clamp(frames, 0, kMaxGrainPassFrames);
    frames = 0;
    const bool loopOn = loop.active && loop.end > 0.0;
    e.loopEnd = loopOn ? frameIndex(loop.end) : -1;
    e.loopStart = loopOn ? std::max(frameIndex(loop.start), 0) : -1;
    e.playEnd = block.playEnd;
    e.speedModulationBuffer = block.speed;

    const float step = static_cast<float>(std::clamp(block.pitchRate, double{kMinTimeMachine2Step}, double{kMaxTimeMachine2Step}));
    if (block.pitch) {
        for (int32_t k = 0; k < wanted; ++k) {
            const float r = block.pitch[k] > 0.0f ? block.pitch[k] : 0.0f; // also catches NaN
            block.pitch[k] = std::min(r, kMaxTimeMachine2PitchRatio);
        }
    }
    const bool copy = !block.pitch && std::fabs(block.pitchRate - 1.0) <= kTimeMachine2CopyTolerance;
    const int32_t channels = block.channelCount == 2 ? 2 : 1;
    int32_t left = wanted;
    for (int32_t ch = 0; ch < channels; ++ch) {
        if (ch == 0)
            e.saveState();
        else
            e.restoreState();
        if (e.cursor.finished)
            return StretchedStatus::Ended;
        left = wanted;
        e.readableFrames = block.channels[ch].frames;
        float* out = block.out[ch];
        if (block.pitch)
            renderTimeMachine2Pass<Frames, GrainRead::PitchBuffer>(e, block.channels[ch], out, block.pitch, step, left);
        else if (!copy)
            renderTimeMachine2Pass<Frames, GrainRead::ConstantStep>(e, block.channels[ch], out, nullptr, step, left);
        else
            renderTimeMachine2Pass<Frames, GrainRead::Copy>(e, block.channels[ch], out, nullptr, 1.0f, left);
    }
    frames = wanted - left;
    if (e.cursor.finished)
        return StretchedStatus::Ended;
    if (e.wrapped && loop.countLeft > 0 && --loop.countLeft == 0)
        return StretchedStatus::LoopDone;
    return StretchedStatus::Playing;
}

} // namespace render
