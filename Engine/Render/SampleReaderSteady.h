#pragma once

// The reader's steady read and its prefetches, inline: the engine's loop
// over the voices takes a steady voice's read without a call (a call and its
// saved registers cost a 32-frame block of a held voice a few per cent).
// Include this where they are called; the rest of the reader, and the rare
// ways out of the steady read, are SampleReader.cpp's.

#include "Engine/Render/Kernels/FrameFormats.h"
#include "Engine/Render/Prefetch.h"
#include "Engine/Render/SampleReader.h"
#include "Engine/Samples/Sample.h"
#include "gp/RelaxedAtomic.h"

#include <algorithm>
#include <cstdint>

namespace sampleread {

// Whether the grid kernel may write to out (32-byte aligned).
inline bool alignedForGrid(const float* out) noexcept
{
    return (reinterpret_cast<uintptr_t>(out) & 31) == 0;
}

// A steady pass that the grid kernel does not take (a plain copy, or an
// output it may not write to), through the full read's pass.
template <class Frames>
void steadyPassPlain(SampleReadState& v, const SampleReader::SteadyRead& steady,
                     const typename Frames::Data* const* frame0, int32_t p, float* const* out, int frames, int end,
                     const render::ReadKernelSet<Frames>& kernels) noexcept;

// A steady read that crosses the seam of a loop that continues plainly on
// both sides (SteadyRead::wrapsOn): the frames it reads laid out as the voice
// meets them and read in one pass. first and lastIndex: the position on the
// grid and the pass index of the last frame. -1 where it is not such a read.
template <class Frames>
int readThroughSeam(SampleReadState& v, const SampleReader::SteadyRead& steady,
                    const typename Frames::Data* const* frame0, float* const* out, int frames, FixedPosition first,
                    int lastIndex, const render::ReadKernelSet<Frames>& kernels) noexcept;

// One pass of a steady read from frame p of each channel's frame0 up to
// pass index end, the state's position on the grid being first: the grid
// kernel where the output takes it, else the full read's pass.
template <class Frames>
[[gnu::always_inline]] inline void steadyPass(SampleReadState& v, const SampleReader::SteadyRead& steady,
                                              const typename Frames::Data* const* frame0, int32_t p,
                                              FixedPosition first, float* const* out, int frames, int end,
                                              const render::ReadKernelSet<Frames>& kernels) noexcept
{
    const bool gridded = steady.interpolate && frames % 8 == 0 && alignedForGrid(out[0])
                         && (steady.channels < 2 || alignedForGrid(out[1]));
    if (!gridded) {
        steadyPassPlain<Frames>(v, steady, frame0, p, out, frames, end, kernels);
        return;
    }
    // What the full read's pass would do, without its bounds.
    FixedPosition last = first;
    if (steady.channels == 2)
        kernels.interpolateGridPair(Frames::at(frame0[0], p), Frames::at(frame0[1], p), out[0], out[1], last,
                                    steady.step, frames);
    else
        kernels.interpolateGrid(Frames::at(frame0[0], p), out[0], last, steady.step, frames);
    const int index = positionIndex(last);
    v.position += index - 1;
    v.fraction = fromFixed(last - (FixedPosition{index} << 32));
}

// readSteady in the format of Frames, from channels (the sample's own).
template <class Frames, class Channel>
[[gnu::always_inline]] inline int readSteadyFrames(SampleReadState& v, const SampleReader::SteadyRead& steady,
                                                   const Channel* channels, float* const* out, int frames,
                                                   const render::ReadKernelSet<Frames>& kernels,
                                                   ReadStatus& status) noexcept
{
    // The channels' data as noted (it stays while a voice plays from it).
    if (channels[0].frame0 != steady.frame0[0] || (steady.channels > 1 && channels[1].frame0 != steady.frame0[1]))
        return -1;
    const int32_t p = v.position;
    if (p == v.seamAt)
        return -1;
    using Data = typename Frames::Data;
    const Data* const frame0[2] = {static_cast<const Data*>(steady.frame0[0]),
                                   static_cast<const Data*>(steady.frame0[1])};
    const FixedPosition first = toFixed(1.0 + v.fraction);
    const int lastIndex =
        steady.interpolate ? positionIndex(first + FixedStep(steady.step).constant * (frames - 1)) : frames;
    // A pass that plays every frame before the end goes straight on (the
    // indices never fall).
    const int64_t end = steady.stop - p;
    if (lastIndex >= end) {
        const int read = readThroughSeam<Frames>(v, steady, frame0, out, frames, first, lastIndex, kernels);
        if (read > 0)
            status = ReadStatus::Playing;
        return read;
    }
    steadyPass<Frames>(v, steady, frame0, p, first, out, frames, static_cast<int>(std::min<int64_t>(end, 1 << 30)),
                       kernels);
    const bool over = !steady.loopInForce && v.position >= v.playEnd();
    status = over ? ReadStatus::Done : ReadStatus::Playing;
    return frames;
}

} // namespace sampleread

[[gnu::always_inline]] inline int SampleReader::readSteady(float* const* out, int frames, double pitchRatio,
                                                           const render::RenderKernels& kernels,
                                                           ReadStatus& status) noexcept
{
    const SteadyRead& steady = mSteady;
    if (!steady.valid || frames <= 0 || frames > kRenderSubBlockFrames)
        return -1;
    // The loop record as the straight read found it: an edit of it, or of
    // its points, has the read look again.
    const LoopRecord& record = *steady.record;
    if (record.loopEdited.load() || relaxedLoad(record.mode) != steady.mode
        || relaxedLoad(record.alternatingLoop) != steady.alternating || record.xfadeLength != steady.xfadeLength
        || record.loopTuning != steady.loopTuning)
        return -1;
    if (pitchRatio != steady.pitchRatio && !retuneSteady(pitchRatio))
        return -1;
    const Sample& sample = *mState.sample;
    if (sample.format != steady.format)
        return -1;
    switch (steady.format) {
    case kSample16Bit:
        return sampleread::readSteadyFrames<Int16Frames>(mState, steady, sample.data16, out, frames,
                                                         kernels.of<Int16Frames>(), status);
    case kSample24Bit:
        return sampleread::readSteadyFrames<Int24Frames>(mState, steady, sample.data24, out, frames,
                                                         kernels.of<Int24Frames>(), status);
    case kSampleFloat:
        return sampleread::readSteadyFrames<FloatFrames>(mState, steady, sample.dataFloat, out, frames,
                                                         kernels.of<FloatFrames>(), status);
    default:
        return -1;
    }
}

inline void SampleReader::prefetchState() const noexcept
{
    if (const Sample* sample = mState.sample) {
        prefetchLine(&sample->data16[0].frame0);
        prefetchLine(&sample->frameCount);
    }
    if (mState.loops)
        prefetchLine(&mState.currentLoop());
}

inline void SampleReader::prefetchData() const noexcept
{
    if (!mSteady.valid) {
        prefetchSampleData();
        return;
    }
    // Where a straight read noted the data: no look into the sample.
    const int bytes = bytesPerSampleCode(mSteady.format);
    for (int c = 0; c < mSteady.channels; ++c) {
        const auto* at = static_cast<const uint8_t*>(mSteady.frame0[c]) + intptr_t{mState.position} * bytes;
        prefetchLine(at);
        prefetchLine(at + 64);
    }
}
