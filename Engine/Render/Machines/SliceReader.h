#pragma once

#include "Engine/Render/Machines/SliceMachine.h"
#include "Engine/Render/Machines/TimeMachine2Reader.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace render {

// Steps of a slice reader call that may pass without output (slices of no
// length, a jump back to a loop start) before the rest of the sub-block is
// taken as silence; slices that short are not heard anyway.
constexpr int32_t kMaxEmptySliceSteps = 64;

namespace slice_detail {

template <class Frames>
float frame(const ChannelView& channel, int64_t p) noexcept {
    return frameAt<Frames>(channel, static_cast<double>(p));
}

// The source advance of output frame k: 1 for a copy, the step, or the step
// times the frame's pitch ratio.
template <GrainRead Read>
float advanceAt(float step, const float* pitch, int32_t k) noexcept {
    if constexpr (Read == GrainRead::Copy)
        return 1.0f;
    else
        return advanceOf<Read == GrainRead::PitchBuffer>(step, pitch, k);
}

// The head value at relative position P from frame `base` (P = 1 reads
// frame base): the frame itself for a copy, else the Lagrange cubic through
// its four neighbours, with every read kept inside the channel's room.
template <class Frames, GrainRead Read>
float valueAt(const ChannelView& channel, int64_t base, double p) noexcept {
    const int32_t i = static_cast<int32_t>(p);
    if constexpr (Read == GrainRead::Copy) {
        return frame<Frames>(channel, base + i - 1);
    } else {
        const float h = static_cast<float>(p - i) + 1.0f;
        const int64_t first = base + i - 2;
        const typename Frames::Data* data = channel.data<Frames>();
        if (first >= -kChannelRoomFrames && first + 3 < int64_t{channel.frames} + kChannelRoomFrames) {
            const typename Frames::Data* c = Frames::at(data, first);
            return lagrange4(Frames::value(c, 0), Frames::value(c, 1), Frames::value(c, 2), Frames::value(c, 3), h);
        }
        const auto at = [&](int64_t m) {
            const int64_t k = std::clamp<int64_t>(first + m, -kChannelRoomFrames,
                                                  int64_t{channel.frames} + kChannelRoomFrames - 1);
            return Frames::value(data, static_cast<ptrdiff_t>(k));
        };
        return lagrange4(at(0), at(1), at(2), at(3), h);
    }
}

// A head read from (position, fraction): relative position P from the
// position, moved back into the pair after a run.
struct HeadRun {
    int64_t base;
    double p;

    HeadRun(int32_t position, float fraction) noexcept : base(position), p(1.0 + fraction) {}
    int32_t index() const noexcept { return static_cast<int32_t>(p); }
    void store(int32_t& position, float& fraction) const noexcept {
        const int32_t i = index();
        position = static_cast<int32_t>(std::clamp<int64_t>(base + i - 1, INT32_MIN, INT32_MAX));
        fraction = static_cast<float>(p - i);
    }
};

// The middle of a slice through the read kernels: up to n frames into out
// while the head's index stays below end. Where the run would read past the
// channel's room the rest goes frame by frame with clamped reads. Answers
// the frames written.
template <class Frames, GrainRead Read>
int32_t middleRun(const ChannelView& channel, HeadRun& head, float* out, const float* pitch, float step, int32_t n,
                  int64_t end) noexcept {
    int32_t made = 0;
    const int64_t room = int64_t{channel.frames} + kChannelRoomFrames - 1;
    if (head.base >= 1 - kChannelRoomFrames && head.base < room) {
        // Index i reads up to frame base + i + 1 (a copy base + i - 1).
        const int64_t safe = std::min<int64_t>({end, room - head.base, kMaxGrainRunEnd});
        const ReadKernelSet<Frames>& kernels = renderKernels().of<Frames>();
        const typename Frames::Data* cursor = Frames::at(channel.data<Frames>(), head.base);
        int32_t unread = n;
        if constexpr (Read == GrainRead::Copy) {
            int32_t index = head.index();
            kernels.copy(cursor, out, index, unread, static_cast<int32_t>(safe));
            head.p = index;
        } else {
            const auto kernel = Read == GrainRead::PitchBuffer ? kernels.interpolatePitch : kernels.interpolate;
            kernel(cursor, out, pitch, head.p, step, unread, static_cast<int32_t>(safe));
        }
        made = n - unread;
    }
    while (made < n && head.index() < end) {
        out[made] = valueAt<Frames, Read>(channel, head.base, head.p);
        head.p += advanceAt<Read>(step, pitch, made);
        ++made;
    }
    return made;
}

// A fading head over up to n frames while its index stays below end and
// its gain holds (rising: below 1, falling: above 0 or, for a tail, 0 or
// above): the frames through middleRun, then the gain, moving by each
// frame's advance times rate, written into out or (Add) added to it. The
// head moves on by the frames made, which the answer gives.
template <class Frames, GrainRead Read, RampHold Hold, bool Add>
int32_t fadingRun(const ChannelView& channel, HeadRun& head, float* out, const float* pitch, float step, int32_t n,
                  int64_t end, float& gain, float rate) noexcept {
    constexpr bool kRising = Hold == RampHold::BelowOne;
    alignas(64) float frames[kMaxGrainPassFrames];
    n = std::min(n, kMaxGrainPassFrames);
    const double start = head.p;
    int32_t k = 0;
    int32_t read = 0;
    if constexpr (Read == GrainRead::PitchBuffer) {
        if constexpr (kRising) {
            // A fade-in ends long before the body it reads into: read only
            // the frames the gain rises over, and one more to tell whether
            // the read or the gain ran out first.
            float g = gain;
            int32_t rising = 0;
            for (; rising < n && g < 1.0f; ++rising)
                g += advanceAt<Read>(step, pitch, rising) * rate;
            n = std::min(n, rising + 1);
        }
        read = middleRun<Frames, Read>(channel, head, frames, pitch, step, n, end);
        float g = gain;
        for (; k < read && rampHolds<Hold>(g); ++k) {
            out[k] = Add ? out[k] + g * frames[k] : g * frames[k];
            if constexpr (kRising)
                g += advanceAt<Read>(step, pitch, k) * rate;
            else
                g -= advanceAt<Read>(step, pitch, k) * rate;
        }
        gain = g;
    } else {
        // The same gains, one move a frame, from the kernel table's ramp;
        // a fade-in's ramp also tells how many frames to read.
        const GainRampKernel ramp = renderKernels().gainRamps.of(Hold);
        alignas(64) float gains[kMaxGrainPassFrames];
        const float advance = advanceAt<Read>(step, pitch, 0) * rate;
        const float move = kRising ? advance : -advance;
        float g = gain;
        int32_t holding = 0;
        if constexpr (kRising) {
            holding = ramp(gains, n, g, move);
            n = std::min(n, holding + 1);
        }
        read = middleRun<Frames, Read>(channel, head, frames, pitch, step, n, end);
        if constexpr (!kRising)
            holding = ramp(gains, read, g, move);
        k = std::min(read, holding);
        gain = k < holding ? gains[k] : g;
        for (int32_t j = 0; j < k; ++j)
            out[j] = Add ? out[j] + gains[j] * frames[j] : gains[j] * frames[j];
    }
    if (k < read) {
        // The gain ran out first: the head stands after the frames made.
        head.p = start;
        for (int32_t j = 0; j < k; ++j)
            head.p += advanceAt<Read>(step, pitch, j);
    }
    return k;
}

// One step of a slice reader: the current slice's part of the slot
// (fade-in, middle, fade-out), the previous slice's fading tail under it,
// the silence up to the next slice, and the move to it. Fades run in source
// frames whatever the step. `frames` comes in as the frames wanted and goes
// out as the frames still unfilled; pitch (PitchBuffer only) holds the
// ratios of out's frames.
template <class Frames, GrainRead Read>
void sliceStep(SliceMachine& m, const ChannelView& channel, float* out, const float* pitch, float step,
               int32_t& frames) noexcept {
    SliceCursor& c = m.cursor;
    const int32_t wanted = frames;
    if (c.finished) {
        std::fill(out, out + wanted, 0.0f);
        frames = 0;
        return;
    }
    m.adoptTargetRatio();
    const int32_t due = m.scaledNextStart();
    const int32_t startScaled = c.scaledPosition;
    const int32_t len = m.currentSliceLength();
    const int32_t fi = std::max(1, std::min(m.fadeInFrames, len));
    const int32_t fo = std::max(1, std::min(m.fadeOutFrames, len));
    const float fadeInStep = 1.0f / static_cast<float>(fi);
    const float fadeOutStep = 1.0f / static_cast<float>(fo);

    int32_t written = 0;
    if (!m.isPastEndSlice()) {
        const int64_t slot = static_cast<int64_t>(due) - c.scaledPosition;
        const int32_t quota = static_cast<int32_t>(std::clamp<int64_t>(slot, 0, wanted));
        int32_t n = quota;
        const int64_t next = m.nextSliceStart();

        HeadRun head(c.readPosition, c.readFraction);
        const int64_t fadeInLimit = std::max<int64_t>(0, next - fo - c.readPosition) + 1;
        written = fadingRun<Frames, Read, RampHold::BelowOne, false>(channel, head, out, pitch, step, n,
                                                                     fadeInLimit, c.fadeInGain, fadeInStep);
        n -= written;
        c.scaledPosition += written;
        head.store(c.readPosition, c.readFraction);

        int64_t body = next - fo - c.readPosition;
        if (m.cursor.currentSlice >= m.lastMarkerIndex() - 1) {
            const double limit = std::trunc(len * m.speedRatio + m.currentSliceStart() - fo - c.readPosition);
            body = std::min<int64_t>(body, static_cast<int64_t>(std::clamp(limit, -1.0e9, 1.0e9)));
        }
        head = HeadRun(c.readPosition, c.readFraction);
        const float* middlePitch = Read == GrainRead::PitchBuffer ? pitch + written : nullptr;
        const int32_t middle =
            middleRun<Frames, Read>(channel, head, out + written, middlePitch, step, n, std::max<int64_t>(body, 0) + 1);
        written += middle;
        n -= middle;
        c.scaledPosition += middle;
        head.store(c.readPosition, c.readFraction);

        head = HeadRun(c.readPosition, c.readFraction);
        const int64_t fadeOutLimit = std::max<int64_t>(0, next - c.readPosition) + 1;
        const int32_t j =
            fadingRun<Frames, Read, RampHold::AboveZero, false>(channel, head, out + written,
                                                                Read == GrainRead::PitchBuffer ? pitch + written
                                                                                               : nullptr,
                                                                step, n, fadeOutLimit, c.fadeOutGain, fadeOutStep);
        written += j;
        n -= j;
        if (m.isOnLastSlice() && !m.inLoop() && (n > 0 || c.fadeOutGain <= 0.0f))
            c.finished = true;
        c.scaledPosition += j;
        head.store(c.readPosition, c.readFraction);
        frames -= quota - n;
    }
    std::fill(out + written, out + wanted, 0.0f);

    // The previous slice fades out under the start of this one. After a jump
    // back to a loop start it has no end ahead of it, so it plays its whole
    // fade rather than stopping at full gain.
    const bool tail = c.currentSlice > 0 || c.previousSlicePosition != m.currentSliceStart();
    if (tail && c.previousFadeOutGain > 0.0f && c.fadeOutGain == 1.0f) {
        int64_t t = wanted;
        if (!m.isPastEndSlice())
            t = std::min<int64_t>(t, static_cast<int64_t>(due) - startScaled);
        const int64_t ahead = static_cast<int64_t>(m.currentSliceStart()) - c.previousSlicePosition;
        const int64_t d = ahead > 0 ? ahead : static_cast<int64_t>(std::ceil(c.previousFadeOutGain / fadeOutStep));
        HeadRun tailHead(c.previousSlicePosition, c.previousSliceFraction);
        fadingRun<Frames, Read, RampHold::NotNegative, true>(channel, tailHead, out, pitch, step,
                                                             static_cast<int32_t>(std::max<int64_t>(t, 0)), d + 1,
                                                             c.previousFadeOutGain, fadeOutStep);
        if (m.isPastEndSlice() && !m.inLoop() && (tailHead.index() > d || c.previousFadeOutGain < 0.0f))
            c.finished = true;
        tailHead.store(c.previousSlicePosition, c.previousSliceFraction);
    }

    const int64_t silence = std::clamp<int64_t>(static_cast<int64_t>(due) - c.scaledPosition, 0, frames);
    c.scaledPosition += static_cast<int32_t>(silence);
    frames -= static_cast<int32_t>(silence);

    if (c.scaledPosition >= due && (!m.isPastEndSlice() || m.isPastLoopEnd()))
        m.advanceSlice();
}

} // namespace slice_detail

// Plays one channel of a sub-block of a slice voice and fills all `frames`
// of `out`: after the last slice, or when the slices stop making progress,
// the rest is silence. Each step either writes frames or moves the cursor,
// and a call takes at most kMaxEmptySliceSteps steps without output, so it
// returns after a bounded amount of work. Read, step and pitch as for
// sliceStep.
template <class Frames, GrainRead Read = GrainRead::Copy>
void renderSliceChannel(SliceMachine& m, const ChannelView& channel, float* out, int32_t frames,
                        const float* pitch = nullptr, float step = 1.0f) noexcept {
    int32_t left = std::max(frames, 0);
    int32_t emptySteps = 0;
    while (left > 0) {
        const int32_t before = left;
        const SliceCursor was = m.cursor;
        const int32_t done = frames - left;
        float* at = out + done;
        slice_detail::sliceStep<Frames, Read>(m, channel, at, Read == GrainRead::PitchBuffer ? pitch + done : nullptr,
                                              step, left);
        if (left < before) {
            emptySteps = 0;
            continue;
        }
        const SliceCursor& now = m.cursor;
        const bool moved = now.currentSlice != was.currentSlice || now.scaledPosition != was.scaledPosition ||
                           now.loopIndex != was.loopIndex || now.loopCountLeft != was.loopCountLeft ||
                           now.finished != was.finished;
        if (!moved || ++emptySteps > kMaxEmptySliceSteps) {
            // Nothing to play and nowhere to go: past the end slice for good,
            // or caught in slices of no length. Time passes in silence.
            if (!moved)
                m.cursor.finished = true;
            std::fill(at, at + left, 0.0f);
            m.cursor.scaledPosition += left;
            left = 0;
        }
    }
}

// The outputs and channels of one slice sub-block, and the read rate of its
// grains: the voice's pitch (key, tunes, loop tuning, the sample's rate
// ratio), times each frame's ratio in pitch when that is given.
struct SliceBlock {
    ChannelView channels[2];
    int32_t channelCount = 1;
    float* out[2] = {nullptr, nullptr};
    float* pitch = nullptr; // cleaned in place
    double pitchRate = 1.0;
};

// Plays a sub-block of a slice voice, both channels from the same cursor.
// A stereo voice saves the cursor before the first channel and restores it
// before the second; a speed change is taken at a slice change of the last
// channel's pass, so a mono voice follows tempo changes as a stereo one does.
// The grains are copied at a rate of 1 and interpolated otherwise.
template <class Frames>
void renderSlices(SliceMachine& m, const SliceBlock& block, int32_t frames) noexcept {
    frames = std::clamp(frames, 0, kMaxGrainPassFrames);
    if (block.pitch) {
        for (int32_t k = 0; k < frames; ++k) {
            const float r = block.pitch[k] > 0.0f ? block.pitch[k] : 0.0f; // also catches NaN
            block.pitch[k] = std::min(r, kMaxTimeMachine2PitchRatio);
        }
    }
    const float step = static_cast<float>(std::clamp(block.pitchRate, double{kMinTimeMachine2Step},
                                                     double{kMaxTimeMachine2Step}));
    const bool copy = !block.pitch && std::fabs(block.pitchRate - 1.0) <= kTimeMachine2CopyTolerance;
    const int32_t channels = block.channelCount == 2 ? 2 : 1;
    for (int32_t c = 0; c < channels; ++c) {
        if (channels == 2) {
            if (c == 0)
                m.saveState();
            else
                m.restoreState();
        }
        if (block.pitch)
            renderSliceChannel<Frames, GrainRead::PitchBuffer>(m, block.channels[c], block.out[c], frames, block.pitch,
                                                               step);
        else if (!copy)
            renderSliceChannel<Frames, GrainRead::ConstantStep>(m, block.channels[c], block.out[c], frames, nullptr,
                                                                step);
        else
            renderSliceChannel<Frames>(m, block.channels[c], block.out[c], frames);
    }
}

// The same at the sample's own rate.
template <class Frames>
void renderSlicesDirect(SliceMachine& m, const SliceBlock& block, int32_t frames) noexcept {
    SliceBlock direct = block;
    direct.pitch = nullptr;
    direct.pitchRate = 1.0;
    renderSlices<Frames>(m, direct, frames);
}

} // namespace render
