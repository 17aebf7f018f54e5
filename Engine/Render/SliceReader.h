#pragma once

#include "Engine/Render/SliceMachine.h"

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

// One step of the rate-1 slice reader: the current slice's part of the slot
// (fade-in, body, fade-out), the previous slice's fading tail under it, the
// silence up to the next slice, and the move to it. `frames` comes in as the
// frames wanted and goes out as the frames still unfilled.
template <class Frames>
void directStep(SliceMachine& m, const ChannelView& channel, float* out, int32_t& frames) noexcept {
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

        const int64_t fadeInEnd = std::max<int64_t>(0, next - fo - c.readPosition);
        int32_t i = 0;
        while (n > 0 && i < fadeInEnd && c.fadeInGain < 1.0f) {
            out[written++] = c.fadeInGain * frame<Frames>(channel, static_cast<int64_t>(c.readPosition) + i);
            c.fadeInGain += fadeInStep;
            ++i;
            --n;
        }
        c.scaledPosition += i;
        c.readPosition += i;

        int64_t body = next - fo - c.readPosition;
        if (m.cursor.currentSlice >= m.lastMarkerIndex() - 1) {
            const double limit = std::trunc(len * m.speedRatio + m.currentSliceStart() - fo - c.readPosition);
            body = std::min<int64_t>(body, static_cast<int64_t>(std::clamp(limit, -1.0e9, 1.0e9)));
        }
        const int32_t copied = static_cast<int32_t>(std::clamp<int64_t>(body, 0, n));
        const int64_t p0 = c.readPosition;
        if (p0 >= 0 && p0 + copied <= channel.frames) {
            const typename Frames::Data* data = channel.data<Frames>();
            for (int32_t k = 0; k < copied; ++k)
                out[written + k] = Frames::value(data, p0 + k);
        } else {
            for (int32_t k = 0; k < copied; ++k)
                out[written + k] = frame<Frames>(channel, p0 + k);
        }
        written += copied;
        n -= copied;
        c.scaledPosition += copied;
        c.readPosition += copied;

        const int64_t fadeOutEnd = std::max<int64_t>(0, next - c.readPosition);
        int32_t j = 0;
        while (n > 0 && j < fadeOutEnd && c.fadeOutGain > 0.0f) {
            out[written++] = c.fadeOutGain * frame<Frames>(channel, static_cast<int64_t>(c.readPosition) + j);
            c.fadeOutGain -= fadeOutStep;
            ++j;
            --n;
        }
        if (m.isOnLastSlice() && !m.inLoop() && (n > 0 || c.fadeOutGain <= 0.0f))
            c.finished = true;
        c.scaledPosition += j;
        c.readPosition += j;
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
        int32_t k = 0;
        while (k < t && k < d && c.previousFadeOutGain >= 0.0f) {
            out[k] += c.previousFadeOutGain * frame<Frames>(channel, static_cast<int64_t>(c.previousSlicePosition) + k);
            c.previousFadeOutGain -= fadeOutStep;
            ++k;
        }
        if (m.isPastEndSlice() && !m.inLoop() && (k >= d || c.previousFadeOutGain < 0.0f))
            c.finished = true;
        c.previousSlicePosition += k;
    }

    const int64_t silence = std::clamp<int64_t>(static_cast<int64_t>(due) - c.scaledPosition, 0, frames);
    c.scaledPosition += static_cast<int32_t>(silence);
    frames -= static_cast<int32_t>(silence);

    if (c.scaledPosition >= due && (!m.isPastEndSlice() || m.isPastLoopEnd()))
        m.advanceSlice();
}

} // namespace slice_detail

// Plays one channel of a sub-block of a slice voice at the sample's own
// rate and fills all `frames` of `out`: after the last slice, or when the
// slices stop making progress, the rest is silence. Each step either writes
// frames or moves the cursor, and a call takes at most kMaxEmptySliceSteps
// steps without output, so it returns after a bounded amount of work.
template <class Frames>
void renderSliceChannel(SliceMachine& m, const ChannelView& channel, float* out, int32_t frames) noexcept {
    int32_t left = std::max(frames, 0);
    int32_t emptySteps = 0;
    while (left > 0) {
        const int32_t before = left;
        const SliceCursor was = m.cursor;
        float* at = out + (frames - left);
        slice_detail::directStep<Frames>(m, channel, at, left);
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

// The outputs and channels of one slice sub-block.
struct SliceBlock {
    ChannelView channels[2];
    int32_t channelCount = 1;
    float* out[2] = {nullptr, nullptr};
};

// Plays a sub-block of a slice voice, both channels from the same cursor.
// A stereo voice saves the cursor before the first channel and restores it
// before the second; a speed change is taken at a slice change of the last
// channel's pass, so a mono voice follows tempo changes as a stereo one does.
template <class Frames>
void renderSlicesDirect(SliceMachine& m, const SliceBlock& block, int32_t frames) noexcept {
    if (block.channelCount == 2) {
        m.saveState();
        renderSliceChannel<Frames>(m, block.channels[0], block.out[0], frames);
        m.restoreState();
        renderSliceChannel<Frames>(m, block.channels[1], block.out[1], frames);
    } else {
        renderSliceChannel<Frames>(m, block.channels[0], block.out[0], frames);
    }
}

} // namespace render
