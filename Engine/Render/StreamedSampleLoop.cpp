#include "Engine/Render/Kernels/FrameFormats.h"
#include "Engine/Render/PitchFollower.h"
#include "Engine/Render/SampleReader.h"
#include "Engine/Render/Kernels/StreamKernels.h"
#include "Engine/Render/StreamSlot.h"
#include "Engine/Samples/Sample.h"

#include <algorithm>
#include <cmath>

// The sample loop of a streamed voice: forwards only, every active loop a
// plain forward loop, no crossfade and no loop modulation. Frames come from
// the sample's own memory until the worker has primed the voice's window,
// then from the window. Before every pass the loop works out how far the
// frames it may read reach (the preload, or the quarters that hold what the
// position needs), so no read ever leaves them; a voice that needs frames
// that have not arrived ends, its sub-block faded out linearly.

using render::RenderKernels;

namespace {

constexpr float kLoopCopyTolerance = 1e-6f;
constexpr int kLoopMaxIdlePasses = 64;
constexpr int32_t kLoopEarliestPosition = 1 - kChannelRoomFrames;
// Requests never change while the position is this close to the start of
// its quarter: the frames just behind it are still read.
constexpr int32_t kQuarterSettleFrames = 4;
// Frames past a loop's end that the interpolation reads before the wrap:
// the loop start's first ones stand in for them.
constexpr int kLoopContinuationFrames = 2;

float cleanPitch(float r) noexcept
{
    r = r > 0.0f ? r : 0.0f;
    return r < kMaxPitchRatio ? r : kMaxPitchRatio;
}

// Remainder and quotient rounded toward minus infinity, so quarter and half
// indices stay in range before the stream start too.
int64_t floorMod(int64_t x, int64_t m) noexcept
{
    const int64_t r = x % m;
    return r < 0 ? r + m : r;
}

// What a pass may read, in absolute frames: the window's quarters that hold
// the frames from the position on (first .. end - 1), with the seams of the
// first and the last of them.
struct ReadableRun {
    int64_t first = 0; // first frame of the position's quarter
    int64_t end = 0;   // first frame the quarters do not hold; first when none does
    int firstQuarter = 0;
    int lastQuarter = 0;
    bool empty = true; // nothing may be read, not even the seams

    // The first frame a pass may not read.
    int64_t readEnd() const noexcept { return empty ? first : end + kStreamLeadOutFrames; }
};

// Where the data of one pass come from.
template <class Frames>
struct PassSource {
    using Data = typename Frames::Data;
    const Data* memory[2] = {};   // the sample's frames at the position (not primed)
    StreamWindow<Data> window[2]; // the voice's window (primed)
    const Data* leadIn[2] = {};   // after the frames before the position's quarter
    const Data* leadOut[2] = {};  // the frames after the last quarter of the run
    int64_t before = 0;           // data frame of the quarter's first frame (0 or less)
    int64_t after = 0;            // data frame of the run's end
    int64_t lowest = 0;           // the data frames value may read: lowest ..
    int64_t highest = -1;         // .. highest
    bool primed = false;

    bool holds(int64_t k) const noexcept { return k >= lowest && k <= highest; }

    // Data frame k from the position, of channel c.
    float value(int c, int64_t k) const noexcept
    {
        if (!primed)
            return Frames::value(memory[c], static_cast<ptrdiff_t>(k));
        if (k < before)
            return Frames::value(leadIn[c], static_cast<ptrdiff_t>(k - before));
        if (k >= after)
            return Frames::value(leadOut[c], static_cast<ptrdiff_t>(k - after));
        const StreamWindow<Data>& w = window[c];
        return Frames::value(w.slot0, static_cast<ptrdiff_t>(floorMod(int64_t{w.ringOffset} + k, w.frames)));
    }
};

// A pass's source with the loop's own continuation standing in for a few of
// its frames around the loop's seam: count values from data frame from on.
template <class Frames>
struct SeamedSource {
    SeamedSource(const PassSource<Frames>& passSource, int64_t first) noexcept : source(passSource), from(first) {}

    float value(int c, int64_t k) const noexcept
    {
        const int64_t n = k - from;
        return n >= 0 && n < count ? values[c][n] : source.value(c, k);
    }

    // The first pass index that reads (up to data frame i + 1) a frame past
    // the continuation's count values.
    int64_t shortFrom() const noexcept { return from - 1 + count; }

    const PassSource<Frames>& source;
    int64_t from;
    int count = 0;
    float values[2][kLoopContinuationFrames]; // the first count of each channel
    // The frames from `from` on must be the loop's continuation: a pass
    // that lacks them stops before it reads there.
    bool continues = false;
};

// The frame loops of one channel's pass: position and count in and out.
struct ChannelRun {
    FixedPosition acc = 0;
    int index = 1;
    int count = 0;
    int done = 0; // frames written from the pass's first
};

template <class Frames>
class StreamedLoop {
public:
    using Data = typename Frames::Data;

    StreamedLoop(SampleReadState& state, StreamSlot& slot, const ReadBuffers& buffers, const Data* const* channels,
                 int64_t memoryFrames, double pitchRatio, ReadFlags flags, PitchFollower* follower,
                 const render::ReadKernelSet<Frames>& kernels, const RenderKernels& table) noexcept
        : mState(state), mSlot(slot), mBuffers(buffers), mChannels(channels), mMemoryFrames(memoryFrames),
          mPitchRatio(pitchRatio),
          mPitchBuffered(has(flags, ReadFlags::PitchBuffer)), mFollower(mPitchBuffered ? follower : nullptr),
          mFollowerSets(has(flags, ReadFlags::FollowerSet)), mKernels(kernels), mTable(table)
    {
    }

    ReadResult render(int frames) noexcept;

private:
    float step() const noexcept;
    void passHead() noexcept;
    ReadableRun readableRun(bool primed) const noexcept;
    PassSource<Frames> sourceOf(bool primed, const ReadableRun& run) const noexcept;
    void runChannel(int c, const PassSource<Frames>& source, const SeamedSource<Frames>& head,
                    SeamedSource<Frames>& tail, int tailFrom, ChannelRun& r, int end, int kernelEnd, int offset,
                    float stepValue, bool interpolate) noexcept;
    void loopStartValues(SeamedSource<Frames>& tail) const noexcept;
    void seamBeforeValues(SeamedSource<Frames>& head) const noexcept;
    // Frame by frame through source.value, up to index stop: the seams,
    // and the follower.
    template <class Source>
    void frames(int c, const Source& source, ChannelRun& r, int stop, int offset, float stepValue, bool interpolate,
                bool follow) noexcept;
    bool frameValues(int64_t frame, int32_t rotation, float (&values)[2]) const noexcept;
    void scheduleQuarters() noexcept;

    SampleReadState& mState;
    StreamSlot& mSlot;
    const ReadBuffers& mBuffers;
    const Data* const* mChannels;
    const int64_t mMemoryFrames; // from the sample's first frame in memory
    const double mPitchRatio;
    const bool mPitchBuffered;
    PitchFollower* const mFollower;
    const bool mFollowerSets;
    const render::ReadKernelSet<Frames>& mKernels;
    const RenderKernels& mTable;
    int mChannelCount = 1;
    float mTap = 0.0f;
};

template <class Frames>
float StreamedLoop<Frames>::step() const noexcept
{
    const SampleReadState& v = mState;
    const double tuning = v.loopEntered ? double{v.currentLoop().loopTuning} : 1.0;
    const double s = mPitchRatio * tuning * v.sample->pitchFactor;
    if (!(s > 0.0))
        return 0.0f;
    return static_cast<float>(std::min(s, double{kMaxVoiceStep}));
}

template <class Frames>
void StreamedLoop<Frames>::passHead() noexcept
{
    SampleReadState& v = mState;
    const LoopRecord& record = v.currentLoop();
    if (record.loopEdited.load()) {
        int32_t start;
        int32_t length;
        v.loopBoundsOf(record, start, length);
        v.loopRegionStart = start;
        v.loopRegionLength = length;
    }
    const int32_t frames = v.sampleFrames();
    if (frames >= kMinLoopFrames) {
        v.loopRegionStart = std::clamp(v.loopRegionStart, 0, frames - kMinLoopFrames);
        v.loopRegionLength = std::clamp(v.loopRegionLength, kMinLoopFrames, frames - v.loopRegionStart);
    } else {
        v.loopRegionStart = 0;
        v.loopRegionLength = kMinLoopFrames;
    }
    if (v.position < kLoopEarliestPosition)
        v.position = kLoopEarliestPosition;
}

template <class Frames>
ReadableRun StreamedLoop<Frames>::readableRun(bool primed) const noexcept
{
    const StreamGeometry& g = mSlot.geometry;
    const int64_t p = mState.position;
    ReadableRun run;
    if (!primed) {
        // The sample's memory, up to the end of the preload; never before
        // what the memory holds (a loop that starts before the head).
        run.first = p;
        run.end = int64_t{mSlot.streamStart} + g.preload;
        run.empty = run.end <= p || p < int64_t{mState.sample->firstFrameInMemory()} + kLoopEarliestPosition;
        return run;
    }
    const int64_t index = floorMod(int64_t{mSlot.rotation} * g.quarter + p - mSlot.streamStart, g.window);
    run.firstQuarter = static_cast<int>(index / g.quarter);
    run.first = p - index % g.quarter;
    run.end = run.first;
    int q = run.firstQuarter;
    for (int n = 0; n < kStreamQuarters; ++n) {
        if (run.end < INT32_MIN || run.end > INT32_MAX || !mSlot.quarterReady(q, static_cast<int32_t>(run.end)))
            break;
        run.end += g.quarter;
        run.lastQuarter = q;
        run.empty = false;
        q = (q + 1) % kStreamQuarters;
    }
    return run;
}

template <class Frames>
PassSource<Frames> StreamedLoop<Frames>::sourceOf(bool primed, const ReadableRun& run) const noexcept
{
    const SampleReadState& v = mState;
    const StreamGeometry& g = mSlot.geometry;
    PassSource<Frames> source;
    source.primed = primed;
    source.before = run.first - v.position;
    source.after = run.end - v.position;
    if (!run.empty) {
        source.lowest = primed ? source.before - kStreamLeadInFrames
                               : int64_t{v.sample->firstFrameInMemory()} - v.position;
        source.highest = run.readEnd() - v.position - 1;
    }
    const int32_t ringIndex = static_cast<int32_t>(
        floorMod(int64_t{mSlot.rotation} * g.quarter + v.position - mSlot.streamStart, g.window));
    for (int c = 0; c < mChannelCount; ++c) {
        if (!primed && !run.empty)
            source.memory[c] = Frames::at(mChannels[c], v.position - v.sample->firstFrameInMemory());
        StreamWindow<Data>& w = source.window[c];
        w.slot0 = reinterpret_cast<const Data*>(mSlot.window(c));
        w.frames = g.window;
        w.ringOffset = ringIndex;
        w.fresh = false; // frames before the quarter come from its seam
        source.leadIn[c] = reinterpret_cast<const Data*>(mSlot.seam(c, run.firstQuarter));
        source.leadOut[c] = reinterpret_cast<const Data*>(mSlot.seam(c, run.lastQuarter));
    }
    return source;
}

template <class Frames>
template <class Source>
void StreamedLoop<Frames>::frames(int c, const Source& source, ChannelRun& r, int stop, int offset, float stepValue,
                                  bool interpolate, bool follow) noexcept
{
    const FixedStep s(stepValue);
    float* out = mBuffers.out[c] + offset;
    float* pitch = mPitchBuffered ? mBuffers.pitch + offset : nullptr;
    while (r.count > 0 && r.index < stop) {
        const int j = r.done;
        const int i = r.index;
        float v;
        if (!interpolate)
            v = source.value(c, i - 1);
        else
            v = lagrange4(source.value(c, i - 2), source.value(c, i - 1), source.value(c, i), source.value(c, i + 1),
                          interpolationPoint(r.acc));
        out[j] = v;
        if (follow) {
            mTap = v;
            const float ratio = cleanPitch(mFollower->pitchRatioAt(offset + j));
            pitch[j] = mFollowerSets ? ratio : cleanPitch(pitch[j] * ratio);
        }
        if (!interpolate) {
            ++r.index;
        } else {
            r.acc += mPitchBuffered ? s.at<true>(pitch, j) : s.at<false>(pitch, j);
            r.index = positionIndex(r.acc);
        }
        --r.count;
        ++r.done;
    }
}

// Absolute frame `frame` of each channel as a pass after the next wrap
// reads it: from the sample's memory before the window is primed, else from
// the window's quarters at rotation (or the seams beside them). False when
// they do not hold it now.
template <class Frames>
bool StreamedLoop<Frames>::frameValues(int64_t frame, int32_t rotation, float (&values)[2]) const noexcept
{
    if (!mSlot.primed.load(std::memory_order_acquire)) {
        const int64_t k = frame - mState.sample->firstFrameInMemory();
        if (mSlot.geometry.preload <= 0 || k < 0 || k >= mMemoryFrames)
            return false;
        for (int c = 0; c < mChannelCount; ++c)
            values[c] = Frames::value(mChannels[c], static_cast<ptrdiff_t>(k));
        return true;
    }
    const StreamGeometry& g = mSlot.geometry;
    const int64_t index = floorMod(int64_t{rotation} * g.quarter + frame - mSlot.streamStart, g.window);
    const int q = static_cast<int>(index / g.quarter);
    const int64_t inQuarter = index % g.quarter;
    const int64_t first = frame - inQuarter;
    const auto ready = [&](int quarter, int64_t start) {
        return start >= INT32_MIN && start <= INT32_MAX && mSlot.quarterReady(quarter, static_cast<int32_t>(start));
    };
    const Data* at[2] = {};
    if (ready(q, first)) {
        for (int c = 0; c < mChannelCount; ++c)
            at[c] = Frames::at(reinterpret_cast<const Data*>(mSlot.window(c)), static_cast<ptrdiff_t>(index));
    } else if (const int previous = (q + kStreamQuarters - 1) % kStreamQuarters;
               inQuarter < kStreamLeadOutFrames && ready(previous, first - g.quarter)) {
        for (int c = 0; c < mChannelCount; ++c)
            at[c] = Frames::at(reinterpret_cast<const Data*>(mSlot.seam(c, previous)),
                               static_cast<ptrdiff_t>(inQuarter));
    } else if (const int next = (q + 1) % kStreamQuarters;
               g.quarter - inQuarter <= kStreamLeadInFrames && ready(next, first + g.quarter)) {
        for (int c = 0; c < mChannelCount; ++c)
            at[c] = Frames::at(reinterpret_cast<const Data*>(mSlot.seam(c, next)),
                               static_cast<ptrdiff_t>(inQuarter - g.quarter));
    } else {
        return false;
    }
    for (int c = 0; c < mChannelCount; ++c)
        values[c] = Frames::value(at[c], 0);
    return true;
}

template <class Frames>
void StreamedLoop<Frames>::runChannel(int c, const PassSource<Frames>& source, const SeamedSource<Frames>& head,
                                      SeamedSource<Frames>& tail, int tailFrom, ChannelRun& r, int end,
                                      int kernelEnd, int offset, float stepValue, bool interpolate) noexcept
{
    // Around the loop's seam the frames go one by one through the sources
    // that hold the loop's own continuation: the first after a wrap, and
    // those from pass index tailFrom on, which read past the loop end. The
    // continuation is looked up once a pass gets there.
    const int headEnd = head.count > 0 ? std::min(end, 2) : 1;
    const auto runTail = [&](bool follow) {
        if (r.count <= 0 || r.index >= end)
            return;
        if (tail.count < 0)
            loopStartValues(tail);
        // Loop start frames the window does not hold yet leave the frames
        // that would read them unplayed; the frames the sample has after
        // the loop end never stand in.
        const int stop = tail.continues ? static_cast<int>(std::clamp<int64_t>(tail.shortFrom(), 0, end)) : end;
        if (tail.count > 0)
            frames(c, tail, r, stop, offset, stepValue, interpolate || follow, follow);
        else
            frames(c, source, r, stop, offset, stepValue, interpolate || follow, follow);
    };
    if (c == 0 && mFollower) {
        mFollower->setInputBuffer(&mTap);
        if (head.count > 0)
            frames(c, head, r, headEnd, offset, stepValue, true, true);
        frames(c, source, r, tailFrom, offset, stepValue, true, true);
        runTail(true);
        return;
    }
    if (head.count > 0)
        frames(c, head, r, headEnd, offset, stepValue, interpolate, false);
    // The frame before a quarter's first one comes from its seam.
    if (source.primed && interpolate && source.before == 0)
        frames(c, source, r, std::min(tailFrom, 2), offset, stepValue, interpolate, false);

    const int stop = std::min(tailFrom, kernelEnd);
    if (r.count > 0 && r.index < stop) {
        float* out = mBuffers.out[c] + offset + r.done;
        const float* pitch = mPitchBuffered ? mBuffers.pitch + offset + r.done : nullptr;
        const int before = r.count;
        if (!interpolate) {
            if (source.primed)
                render::copyStream<Frames>(source.window[c], out, r.index, r.count, stop, mTable);
            else
                mKernels.copy(source.memory[c], out, r.index, r.count, stop);
        } else {
            double position = fromFixed(r.acc);
            if (!source.primed) {
                const render::InterpolateKernel<Frames> kernel = mPitchBuffered ? mKernels.interpolatePitch
                                                                                : mKernels.interpolate;
                kernel(source.memory[c], out, pitch, position, stepValue, r.count, stop);
            } else if (mPitchBuffered) {
                render::interpolateStream<Frames, true>(source.window[c], out, pitch, position, stepValue, r.count,
                                                        stop, mTable);
            } else {
                render::interpolateStream<Frames, false>(source.window[c], out, nullptr, position, stepValue,
                                                         r.count, stop, mTable);
            }
            r.acc = toFixed(position);
            r.index = positionIndex(r.acc);
        }
        r.done += before - r.count;
    }
    // The last frames before the run's end read into its seam.
    if (source.primed)
        frames(c, source, r, tailFrom, offset, stepValue, interpolate, false);
    runTail(false);
}

// The frame the voice played before the wrap that landed it on the loop
// start, as it was read then, or else as the window now holds it.
template <class Frames>
void StreamedLoop<Frames>::seamBeforeValues(SeamedSource<Frames>& head) const noexcept
{
    float values[2] = {};
    if (mSlot.loopEndFrame == mState.seamBefore) {
        for (int c = 0; c < mChannelCount; ++c)
            values[c] = mSlot.loopEndValues[c];
    } else if (!frameValues(mState.seamBefore, mSlot.rotation, values)) {
        return;
    }
    head.count = 1;
    for (int c = 0; c < mChannelCount; ++c)
        head.values[c][0] = values[c];
}

// The loop start's first two frames, which stand in for the frames after
// the loop end, as the pass after the wrap will read them (with the
// rotation it will have): as many of them as can be read now.
template <class Frames>
void StreamedLoop<Frames>::loopStartValues(SeamedSource<Frames>& tail) const noexcept
{
    const int32_t rotation = mSlot.startsBeyondLoop ? mSlot.rotation : mSlot.rotationAfterWrap;
    tail.count = 0;
    float values[2] = {};
    for (int k = 0; k < kLoopContinuationFrames && frameValues(int64_t{mState.loopRegionStart} + k, rotation, values);
         ++k) {
        for (int c = 0; c < mChannelCount; ++c)
            tail.values[c][k] = values[c];
        tail.count = k + 1;
    }
}

// Which quarters the voice needs next: the half ahead of it, or, when the
// loop end comes near and the loop does not fit in the window, the loop
// start's quarters in the ones just left behind, with the rotation that
// puts them in place at the wrap.
template <class Frames>
void StreamedLoop<Frames>::scheduleQuarters() noexcept
{
    const SampleReadState& v = mState;
    StreamSlot& slot = mSlot;
    const int64_t Q = slot.geometry.quarter;
    const int64_t H = slot.geometry.half;
    const int64_t W = slot.geometry.window;
    const int64_t base = slot.streamStart;
    const int64_t p = int64_t{v.position} - base;
    const int64_t ls = int64_t{v.loopRegionStart} - base;
    const int64_t le = ls + v.loopRegionLength;
    const int64_t shift = int64_t{slot.rotation} * Q;

    const int64_t pw = floorMod(p, W);
    if (pw % Q < kQuarterSettleFrames)
        return;
    const int64_t pHalf = p - floorMod(p + shift, H);
    const int64_t leHalf = le - floorMod(le + shift, H);
    const int64_t lsHalf = ls - floorMod(ls + shift, H);
    const int64_t lsQuarter = ls - floorMod(ls, Q);
    const int64_t pq = pw / Q;
    const int64_t leq = floorMod(le, W) / Q;
    const int64_t lsq = floorMod(ls, W) / Q;
    const int pRing = static_cast<int>(floorMod(pq + slot.rotation, kStreamQuarters));
    const int leRing = static_cast<int>(floorMod(leq + slot.rotation, kStreamQuarters));
    const int h = pRing / 2;
    const int o0 = 2 * (1 - h);
    const int o1 = o0 + 1;
    const auto ask = [&](int q, int64_t frame) {
        if (frame >= INT32_MIN && frame <= INT32_MAX)
            slot.request(q, static_cast<int32_t>(frame));
    };
    const auto nextHalf = [&]() {
        ask(o0, base + pHalf + H);
        ask(o1, base + pHalf + H + Q);
    };
    const auto rotateTo = [&](int q) {
        slot.rotationAfterWrap = static_cast<int32_t>(floorMod(q - lsq, kStreamQuarters));
    };

    if (!v.loopActive() || leHalf - pHalf > H) {
        nextHalf();
        return;
    }
    const int dq = static_cast<int>(floorMod(leRing - pRing, kStreamQuarters));
    if (lsHalf == pHalf) {
        if (leHalf == pHalf + H)
            nextHalf();
    } else if (leHalf == pHalf && lsHalf == pHalf - H) {
        // The loop spans the two halves the window holds.
    } else if (leRing % 2 == 1) {
        if (dq >= 2) {
            nextHalf();
        } else {
            ask(o0, base + lsQuarter);
            ask(o1, base + lsQuarter + Q);
            rotateTo(o0);
        }
    } else if (dq >= 2) {
        ask(o0, base + pHalf + H);
    } else if (dq == 1) {
        ask(2 * h, base + lsQuarter);
        rotateTo(2 * h);
    } else {
        ask(o1, base + lsQuarter + Q);
    }
}

template <class Frames>
ReadResult StreamedLoop<Frames>::render(int frames) noexcept
{
    SampleReadState& v = mState;
    const int requested = std::clamp(frames, 0, kRenderSubBlockFrames);
    if (!v.sample || !mChannels || !mChannels[0] || !mBuffers.out[0] || !mSlot.geometry.valid()
        || (mPitchBuffered && !mBuffers.pitch))
        return {0, ReadStatus::Done};
    mChannelCount = v.sample->channelCount >= 2 && mChannels[1] && mBuffers.out[1] ? 2 : 1;
    if (mFollower)
        mFollower->beginBlock(requested);
    if (mPitchBuffered)
        for (int j = 0; j < requested; ++j)
            mBuffers.pitch[j] = cleanPitch(mBuffers.pitch[j]);
    if (!(v.fraction >= 0.0 && v.fraction < 1.0))
        v.fraction = 0.0;
    const int32_t sampleFrames = v.sampleFrames();
    v.playStart = std::clamp(v.playStart, 0, sampleFrames);
    v.playEndOffset = std::clamp(v.playEndOffset, -sampleFrames, 0);

    ReadStatus status = ReadStatus::Playing;
    bool dry = false;
    int remaining = requested;
    int idlePasses = 0;
    for (;;) {
        passHead();
        const bool active = v.loopActive();
        const int64_t regionEnd = active ? int64_t{v.loopEnd()} : int64_t{v.playEnd()};
        const int regionLimit = static_cast<int>(std::clamp<int64_t>(regionEnd - v.position + 1, 0, 1 << 30));
        const bool primed = mSlot.primed.load(std::memory_order_acquire);
        const ReadableRun run = readableRun(primed);
        // Pass index i reads up to the frame at position + i + 1: within the
        // run for the kernels, into the run's seam frame by frame.
        const auto limit = [&](int64_t frame) {
            return static_cast<int>(std::clamp<int64_t>(frame - v.position - 1, 0, 1 << 30));
        };
        const int dataLimit = limit(run.readEnd());
        const int kernelLimit = primed ? limit(run.end) : dataLimit;
        const int end = std::min(regionLimit, dataLimit);
        const PassSource<Frames> source = sourceOf(primed, run);

        float stepValue = step();
        bool interpolate = true;
        if (!mPitchBuffered && std::fabs(stepValue - 1.0f) <= kLoopCopyTolerance) {
            stepValue = 1.0f;
            interpolate = v.fraction != 0.0;
        }
        const int offset = requested - remaining;
        const int64_t passStart = v.position;
        // passHead keeps the window inside the sample.
        const int64_t loopEnd = int64_t{v.loopRegionStart} + v.loopRegionLength;
        SeamedSource<Frames> head(source, -1);
        if (interpolate && passStart == v.seamAt)
            seamBeforeValues(head);
        // Pass index i reads up to data frame i + 1: from the index before
        // the loop end's last, the loop's continuation (not looked up yet).
        SeamedSource<Frames> tail(source, loopEnd - passStart);
        int tailFrom = end;
        if (interpolate && active) {
            tail.count = -1;
            tail.continues = true;
            tailFrom = static_cast<int>(std::clamp<int64_t>(tail.from - 1, 0, end));
        }
        ChannelRun result;
        for (int c = 0; c < mChannelCount; ++c) {
            ChannelRun r;
            r.acc = toFixed(1.0 + v.fraction);
            r.index = interpolate ? positionIndex(r.acc) : 1;
            r.count = remaining;
            runChannel(c, source, head, tail, tailFrom, r, end, kernelLimit, offset, stepValue, interpolate);
            if (c == 0)
                result = r;
        }
        const FixedPosition resultAcc = result.acc;
        const int resultIndex = result.index;
        const int resultCount = result.count;
        const int produced = remaining - resultCount;
        v.position += resultIndex - 1;
        v.fraction = interpolate ? fromFixed(resultAcc - (FixedPosition{resultIndex} << 32)) : 0.0;
        remaining = resultCount;
        // The loop end's last frame, for the pass after the wrap (which may
        // come in a later read), taken while the quarters are sure to hold
        // it: before new requests.
        if (active && v.position >= loopEnd && source.holds(loopEnd - 1 - passStart)) {
            mSlot.loopEndFrame = static_cast<int32_t>(loopEnd - 1);
            for (int c = 0; c < mChannelCount; ++c)
                mSlot.loopEndValues[c] = source.value(c, loopEnd - 1 - passStart);
        }

        // A voice that starts at or past its loop's end only wraps in its
        // first pass: the quarters are asked for from where it then plays.
        if (!primed) {
            mSlot.requestService();
        } else if (!mSlot.startsBeyondLoop) {
            scheduleQuarters();
            if (mSlot.anyRequestOpen())
                mSlot.requestService();
        }

        if (remaining <= 0)
            break;
        idlePasses = produced > 0 ? 0 : idlePasses + 1;
        // Stopped before the loop end for want of the loop start's frames,
        // unless they arrived while the pass ran.
        if (tail.continues && tail.count >= 0 && tail.shortFrom() < end && resultIndex >= tail.shortFrom()) {
            SeamedSource<Frames> again(source, tail.from);
            loopStartValues(again);
            if (again.count == kLoopContinuationFrames && idlePasses <= kLoopMaxIdlePasses)
                continue;
            dry = true;
            break;
        }
        // Stopped short of the region's end: the frames ahead are not there,
        // unless they arrived while the pass ran.
        if (dataLimit < regionLimit && resultIndex >= dataLimit) {
            const bool primedNow = mSlot.primed.load(std::memory_order_acquire);
            if (readableRun(primedNow).readEnd() - v.position - 1 > 1
                && idlePasses <= kLoopMaxIdlePasses)
                continue;
            dry = true;
            break;
        }
        if (idlePasses > kLoopMaxIdlePasses) {
            status = ReadStatus::Done;
            break;
        }
        if (!active || v.position < v.loopRegionStart)
            break;
        v.loopEntered = 1;
        bool usedUp = false;
        if (v.loopCountLeft > 0) {
            --v.loopCountLeft;
            usedUp = v.loopCountLeft < 1;
        }
        v.seamAt = v.loopRegionStart;
        v.seamBefore = static_cast<int32_t>(loopEnd - 1);
        v.position -= v.loopRegionLength;
        if (v.position >= v.loopEnd())
            v.position = v.loopRegionStart + (v.position - v.loopRegionStart) % v.loopRegionLength;
        if (!mSlot.startsBeyondLoop)
            mSlot.rotation = mSlot.rotationAfterWrap;
        mSlot.startsBeyondLoop = false;
        if (usedUp)
            status = std::max(status, v.enterNextLoop());
    }
    if (mFollower) {
        mFollower->setInputBuffer(mBuffers.out[0]);
        mFollower->endBlock();
    }
    const int produced = requested - remaining;
    if (dry) {
        // Fades what was played of the sub-block towards 1/N of the level.
        const float n = static_cast<float>(requested);
        for (int c = 0; c < mChannelCount; ++c)
            for (int f = 0; f < produced; ++f)
                mBuffers.out[c][f] *= 1.0f - static_cast<float>(f) / n;
        if (mSlot.flags)
            mSlot.flags->dropouts.fetch_add(1, std::memory_order_relaxed);
        status = ReadStatus::Done;
    }
    if (!v.loopActive() && v.position >= v.playEnd())
        status = ReadStatus::Done;
    return {produced, status};
}

// The sample's memory, which must hold every frame the voice may read
// from it: all of them, or a head that holds the slot's preload.
template <class Frames, class Channel>
bool memoryFrames(const Sample& sample, const StreamSlot& slot, const Channel* channels,
                  const typename Frames::Data* (&frame0)[2]) noexcept
{
    const int count = std::min(sample.channelCount, 2);
    if (count <= 0)
        return false;
    // A voice without a preload reads nothing from there.
    const int64_t headStart = sample.firstFrameInMemory();
    const bool preloaded = slot.geometry.preload > 0;
    if (preloaded && slot.streamStart < headStart)
        return false;
    const int64_t needed = preloaded ? std::min<int64_t>(sample.frameCount, int64_t{slot.streamStart}
                                                                               + slot.geometry.preload
                                                                               + kStreamLeadOutFrames)
                                           - headStart
                                     : 0;
    for (int c = 0; c < count; ++c) {
        if (!channels[c].isAllocated() || !channels[c].frame0 || channels[c].frames < needed)
            return false;
        frame0[c] = reinterpret_cast<const typename Frames::Data*>(channels[c].frame0);
    }
    return true;
}

template <class Frames, class Channel>
ReadResult readFormat(SampleReadState& state, StreamSlot& slot, const Channel* channels, const ReadBuffers& buffers,
                      int frames, double pitchRatio, ReadFlags flags, PitchFollower* follower,
                      const RenderKernels& kernels) noexcept
{
    const typename Frames::Data* frame0[2] = {};
    if (!memoryFrames<Frames>(*state.sample, slot, channels, frame0))
        return {0, ReadStatus::Done};
    int64_t held = INT64_MAX;
    for (int c = 0; c < std::min(state.sample->channelCount, 2); ++c)
        held = std::min<int64_t>(held, channels[c].frames);
    StreamedLoop<Frames> loop(state, slot, buffers, frame0, held, pitchRatio, flags, follower, kernels.of<Frames>(),
                              kernels);
    return loop.render(frames);
}

} // namespace

ReadResult SampleReader::readStreamed(StreamSlot& slot, const ReadBuffers& buffers, int frames, double pitchRatio,
                                      ReadFlags flags, PitchFollower* follower,
                                      const RenderKernels& kernels) noexcept
{
    mSteady.valid = 0;
    const Sample* sample = mState.sample;
    if (!sample || slot.sample != sample)
        return {0, ReadStatus::Done};
    switch (sample->format) {
    case kSampleFloat:
        return readFormat<FloatFrames>(mState, slot, sample->dataFloat, buffers, frames, pitchRatio, flags, follower,
                                       kernels);
    case kSample24Bit:
        return readFormat<Int24Frames>(mState, slot, sample->data24, buffers, frames, pitchRatio, flags, follower,
                                       kernels);
    case kSample16Bit:
        return readFormat<Int16Frames>(mState, slot, sample->data16, buffers, frames, pitchRatio, flags, follower,
                                       kernels);
    default:
        return {0, ReadStatus::Done};
    }
}
