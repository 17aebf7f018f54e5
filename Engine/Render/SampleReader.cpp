#include "Engine/Render/SampleReader.h"

#include "Engine/Render/Kernels/FrameFormats.h"
#include "Engine/Render/PitchFollower.h"
#include "Engine/Render/SampleReaderSteady.h"
#include "Engine/Samples/Sample.h"
#include "Engine/Samples/SliceMarkerList.h"
#include "gp/RelaxedAtomic.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

using render::RenderKernels;

namespace {

// A step this close to 1 plays at the recorded speed: as a plain copy where
// the position has no fraction.
constexpr float kCopyTolerance = 1e-6f;
// Passes that produce nothing while the loop state moves on (crossfade
// start, wraps, loop hand-overs) are few in a row; a voice that stays stuck
// for longer than this is ended rather than spinning the audio thread.
constexpr int kMaxIdlePasses = 64;
// The earliest position a pass starts from: the interpolation reads one frame
// before it, which keeps every read inside the room before frame 0.
constexpr int32_t kEarliestPosition = 1 - kChannelRoomFrames;

using render::cleanRatio;

// Every ratio of a pitch buffer cleaned. The processor's max and min take
// the operands in the order of cleanRatio's comparisons (a NaN gives 0 as
// there), so four ratios take one instruction per bound.
void cleanRatios(float* pitch, int n) noexcept
{
    int j = 0;
#if defined(__x86_64__)
    const __m128 zero = _mm_setzero_ps();
    const __m128 most = _mm_set1_ps(kMaxPitchRatio);
    for (; j + 4 <= n; j += 4)
        _mm_storeu_ps(pitch + j, _mm_min_ps(_mm_max_ps(_mm_loadu_ps(pitch + j), zero), most));
#endif
    for (; j < n; ++j)
        pitch[j] = cleanRatio(pitch[j]);
}

// flag when set, else no flag.
constexpr ReadFlags flagIf(bool set, ReadFlags flag) noexcept
{
    return static_cast<ReadFlags>(static_cast<uint32_t>(set) * static_cast<uint32_t>(flag));
}

// One channel's share of a pass: where it writes, how it advances, and the
// state it hands back.
struct ChannelPass {
    float* out = nullptr;
    float* pitch = nullptr; // from the pass's first frame
    float* tap = nullptr;   // the follower's input
    int frameIndex = 0;     // the pass's first frame in the sub-block
    float step = 1.0f;
    int end = 0;            // exclusive end of the pass index
    int loopLength = 0;     // crossfades read this far back
    float gainStep = 0.0f;
    // In and out.
    FixedPosition acc = FixedPosition{1} << 32;
    int index = 1;
    int count = 0;
    float gain = 0.0f;
};

enum class Step { Copy, Constant, PitchBuffer };
enum class FollowerMode { None, Multiply, Set };

// The frame loops that the shared kernels do not serve: crossfades and the
// follower, in both directions. They read and interpolate exactly as the
// kernels do, so every mode gives the same values for the same frames. A
// crossfade mixes in the frames one loop back from fadeCursor, which stands
// at the same place as cursor unless cursor reads a copy of the loop or of
// its seam.
template <class Frames, bool Reverse, Step S, FollowerMode Fm, bool Crossfade>
void ownFrames(const typename Frames::Data* cursor, const typename Frames::Data* fadeCursor, ChannelPass& p,
               PitchFollower* follower) noexcept
{
    const FixedStep s(p.step);
    FixedPosition acc = p.acc;
    int i = p.index;
    int n = p.count;
    float g = p.gain;
    const int back = p.loopLength;
    int j = 0;
    while (n > 0 && i < p.end) {
        float v;
        if constexpr (S == Step::Copy) {
            v = plainValue<Frames, Reverse>(cursor, i);
            if constexpr (Crossfade)
                v = v * (1.0f - g) + plainValue<Frames, Reverse>(fadeCursor, i - back) * g;
        } else {
            const float h = interpolationPoint(acc);
            v = interpolatedValue<Frames, Reverse>(cursor, i, h);
            if constexpr (Crossfade)
                v = v * (1.0f - g) + interpolatedValue<Frames, Reverse>(fadeCursor, i - back, h) * g;
        }
        p.out[j] = v;

        if constexpr (S == Step::PitchBuffer && Fm != FollowerMode::None) {
            *p.tap = v;
            const float r = cleanRatio(follower->pitchRatioAt(p.frameIndex + j));
            p.pitch[j] = Fm == FollowerMode::Set ? r : cleanRatio(p.pitch[j] * r);
        }
        // The crossfade gain rises per unit of position, so it reaches 1 at
        // the loop end also while the pitch moves.
        if constexpr (Crossfade) {
            if constexpr (S == Step::Copy)
                g += p.gainStep;
            else
                g += p.gainStep * render::advanceOf<S == Step::PitchBuffer>(p.step, p.pitch, j);
        }
        if constexpr (S == Step::Copy) {
            ++i;
        } else {
            acc += s.at<S == Step::PitchBuffer>(p.pitch, j);
            i = positionIndex(acc);
        }
        --n;
        ++j;
    }
    p.acc = acc;
    p.index = i;
    p.count = n;
    p.gain = g;
}

template <class Frames, bool Reverse>
void ownPassIn(const typename Frames::Data* cursor, const typename Frames::Data* fadeCursor, ChannelPass& p,
               ReadFlags mode, PitchFollower* follower) noexcept
{
    const bool crossfade = has(mode, ReadFlags::Crossfade);
    const FollowerMode fm = has(mode, ReadFlags::FollowerSet)        ? FollowerMode::Set
                            : has(mode, ReadFlags::FollowerMultiply) ? FollowerMode::Multiply
                                                                     : FollowerMode::None;
    const Step s = has(mode, ReadFlags::PitchBuffer)   ? Step::PitchBuffer
                   : has(mode, ReadFlags::Interpolate) ? Step::Constant
                                                       : Step::Copy;
    if (crossfade) {
        if (s == Step::Copy)
            ownFrames<Frames, Reverse, Step::Copy, FollowerMode::None, true>(cursor, fadeCursor, p, follower);
        else if (s == Step::Constant)
            ownFrames<Frames, Reverse, Step::Constant, FollowerMode::None, true>(cursor, fadeCursor, p, follower);
        else if (fm == FollowerMode::Set)
            ownFrames<Frames, Reverse, Step::PitchBuffer, FollowerMode::Set, true>(cursor, fadeCursor, p, follower);
        else if (fm == FollowerMode::Multiply)
            ownFrames<Frames, Reverse, Step::PitchBuffer, FollowerMode::Multiply, true>(cursor, fadeCursor, p,
                                                                                     follower);
        else
            ownFrames<Frames, Reverse, Step::PitchBuffer, FollowerMode::None, true>(cursor, fadeCursor, p, follower);
    } else if (fm == FollowerMode::Set) {
        ownFrames<Frames, Reverse, Step::PitchBuffer, FollowerMode::Set, false>(cursor, fadeCursor, p, follower);
    } else {
        ownFrames<Frames, Reverse, Step::PitchBuffer, FollowerMode::Multiply, false>(cursor, fadeCursor, p,
                                                                                  follower);
    }
}

// The frame loops of a crossfade or the follower.
template <class Frames>
void ownPass(const typename Frames::Data* cursor, const typename Frames::Data* fadeCursor, ChannelPass& p,
             ReadFlags mode, PitchFollower* follower) noexcept
{
    if (has(mode, ReadFlags::Reverse))
        ownPassIn<Frames, true>(cursor, fadeCursor, p, mode, follower);
    else
        ownPassIn<Frames, false>(cursor, fadeCursor, p, mode, follower);
}

// Runs one channel's pass in the frame loop of its mode word: the forward
// kernels from the table, the reverse ones in their only form.
template <class Frames>
[[gnu::always_inline]] inline void runChannelPass(const typename Frames::Data* cursor,
                                                 const typename Frames::Data* fadeCursor, ChannelPass& p,
                                                 ReadFlags mode, PitchFollower* follower,
                                                 const render::ReadKernelSet<Frames>& kernels) noexcept
{
    const bool reverse = has(mode, ReadFlags::Reverse);
    if (has(mode, ReadFlags::Crossfade | ReadFlags::FollowerSet | ReadFlags::FollowerMultiply)) {
        ownPass<Frames>(cursor, fadeCursor, p, mode, follower);
        return;
    }
    if (has(mode, ReadFlags::Interpolate | ReadFlags::PitchBuffer)) {
        const bool pitch = has(mode, ReadFlags::PitchBuffer);
        const render::InterpolateKernel<Frames> kernel =
            pitch ? (reverse ? render::interpolate<Frames, true, true> : kernels.interpolatePitch)
                  : (reverse ? render::interpolate<Frames, true, false> : kernels.interpolate);
        double position = fromFixed(p.acc);
        kernel(cursor, p.out, p.pitch, position, p.step, p.count, p.end);
        p.acc = toFixed(position);
        p.index = positionIndex(p.acc);
    } else {
        const auto copy = reverse ? render::copyFrames<Frames, true> : kernels.copy;
        copy(cursor, p.out, p.index, p.count, p.end);
    }
}

// A control value times the frame count, as whole frames; hostile values
// cannot overflow.
int64_t controlFrames(float value, int32_t frames) noexcept
{
    float product = value * static_cast<float>(frames);
    if (!(product == product))
        return 0;
    product = std::clamp(product, -1073741824.0f, 1073741824.0f);
    return static_cast<int64_t>(product);
}

// Modulated and edited loop windows stay inside the sample.
void keepWindowInSample(SampleReadState& state, int32_t frames) noexcept
{
    if (frames >= kMinLoopFrames) {
        state.loopRegionStart = std::clamp(state.loopRegionStart, 0, frames - kMinLoopFrames);
        state.loopRegionLength = std::clamp(state.loopRegionLength, kMinLoopFrames, frames - state.loopRegionStart);
    } else {
        state.loopRegionStart = 0;
        state.loopRegionLength = kMinLoopFrames;
    }
}

// The loop in force as the voice plays on across its seam, in the channel's
// frames: frames [start, end), continued beyond either end by the loop's
// own frames (after the end its start's first, before the start its end's
// last; where an alternating loop turns, its frames mirrored), not by the
// frames the sample holds there. A crossfaded loop keeps the sample's
// frames on the side before its start in play order, which the crossfade
// plays.
struct LoopSides {
    int32_t start;
    int32_t end;
    bool turns;
    bool low;  // the frames before start continue the loop
    bool high; // the frames from end on continue the loop

    // The frame that stands at frame f, at most a few frames beyond the loop.
    int32_t frameAt(int32_t f) const noexcept
    {
        if (f >= end && high)
            return turns ? end - 1 - (f - end) : start + (f - end);
        if (f < start && low)
            return turns ? start + (start - 1 - f) : end - (start - f);
        return f;
    }
};

// Loops up to this long are copied whole, with their seams, for a read that
// plays them and is likely to wrap in them (the copy and the seam copies
// give the same frames); longer ones wrap too seldom for the copy to pay.
constexpr int32_t kCopiedLoopFrames = 512;

// A loop of at most kCopiedLoopFrames with two frames on either side
// (LoopSides), copied from one channel: a pass inside the loop reads it as
// it would the channel.
template <class Frames>
struct LoopCopy {
    using Data = typename Frames::Data;
    static constexpr int kUnits = Frames::kFrameBytes / static_cast<int>(sizeof(Data));

    void fill(const Data* frame0, const LoopSides& loop) noexcept
    {
        sides = loop;
        filled = true;
        const int32_t length = loop.end - loop.start;
        std::memcpy(data + 2 * kUnits, Frames::at(frame0, loop.start),
                    static_cast<size_t>(length) * Frames::kFrameBytes);
        for (int k = 0; k < 2; ++k) {
            std::memcpy(data + k * kUnits, Frames::at(frame0, loop.frameAt(loop.start - 2 + k)), Frames::kFrameBytes);
            std::memcpy(data + (length + 2 + k) * kUnits, Frames::at(frame0, loop.frameAt(loop.end + k)),
                        Frames::kFrameBytes);
        }
    }
    // Whether the copy holds the loop over frames [start, end) with these
    // sides continued; whether it alternates does not change while a read
    // lasts.
    bool holds(int32_t start, int32_t end, bool low, bool high) const noexcept
    {
        return filled && sides.start == start && sides.end == end && sides.low == low && sides.high == high;
    }
    // Where a cursor at frame f of the channel, inside the loop, reads.
    const Data* at(int32_t f) const noexcept { return Frames::at(data, f - sides.start + 2); }

    Data data[(kCopiedLoopFrames + 4) * kUnits];
    LoopSides sides; // once filled
    bool filled = false;
};

// A copy of the few frames a pass reads around a loop's seam, in the
// channel's layout (mirrored for a voice that plays backwards).
template <class Frames>
struct SeamCopy {
    using Data = typename Frames::Data;
    static constexpr int kMaxFrames = 5;
    static constexpr int kUnits = Frames::kFrameBytes / static_cast<int>(sizeof(Data));

    // The copy's frame k in play order is frame from[k] of the channel
    // whose frame 0 is frame0.
    void fill(const Data* frame0, bool reverse, const int32_t* from, int n) noexcept
    {
        frames = n;
        for (int k = 0; k < n; ++k)
            std::memcpy(data + (reverse ? n - 1 - k : k) * kUnits, Frames::at(frame0, from[k]), Frames::kFrameBytes);
    }
    // Where a pass cursor reads the copy: at its second frame in play order.
    const Data* cursor(bool reverse) const noexcept { return Frames::at(data, reverse ? frames - 2 : 1); }

    Data data[kMaxFrames * kUnits];
    int frames = 0;
};

// How an interpolating pass meets the loop's seam: inside a short loop it
// reads the loop's copy throughout (whole); otherwise pass indices below
// headEnd read the frame before a loop start that a wrap has just jumped
// to, and those from tailFrom on read past the loop end.
struct SeamPlan {
    bool whole = false;
    bool crossfaded = false; // the loop has a crossfade
    int headEnd = 1;
    int tailFrom = 1 << 30;
};

// Moves a pass's output on past frames it has written.
void skipWritten(ChannelPass& p, int frames) noexcept
{
    p.out += frames;
    if (p.pitch)
        p.pitch += frames;
    p.frameIndex += frames;
}

// Runs the part of a channel's pass from where p stands up to pass index
// stop through run, with the index moved back by shift frames (for a cursor
// that stands as many frames further on in play order); p moves on past its
// frames.
template <class Run>
void runPart(ChannelPass& p, int shift, int stop, Run run) noexcept
{
    const FixedPosition shiftFixed = FixedPosition{shift} * (FixedPosition{1} << 32);
    ChannelPass q = p;
    q.acc -= shiftFixed;
    q.index -= shift;
    q.end = stop - shift;
    run(q);
    p.acc = q.acc + shiftFixed;
    p.index = q.index + shift;
    skipWritten(p, p.count - q.count);
    p.count = q.count;
    p.gain = q.gain;
}

// The step a read moves by at pitchRatio: with the loop's tuning once the
// loop is entered and the sample's rate ratio; 0 where that is no positive
// number, at most kMaxVoiceStep.
float readStep(const SampleReadState& v, const LoopRecord& record, double pitchRatio) noexcept
{
    const double tuning = v.loopEntered ? double{record.loopTuning} : 1.0;
    const double exact = pitchRatio * tuning * v.sample->pitchFactor;
    return exact > 0.0 ? static_cast<float>(std::min(exact, double{kMaxVoiceStep})) : 0.0f;
}

// At the recorded speed only a whole position is copied; a fraction is kept
// and interpolated at a step of exactly 1. Answers whether the read
// interpolates, step snapped to 1 where it copies or keeps its fraction.
bool snapsToCopy(float& step, double fraction, bool pitchBuffered) noexcept
{
    if (pitchBuffered || std::fabs(step - 1.0f) > kCopyTolerance)
        return true;
    step = 1.0f;
    return fraction != 0.0;
}

// Moves the state on to where channel 0's interpolating pass ended.
inline void takeInterpolatedEnd(SampleReadState& v, double position) noexcept
{
    const FixedPosition acc = toFixed(position);
    const int index = positionIndex(acc);
    v.position += index - 1;
    v.fraction = fromFixed(acc - (FixedPosition{index} << 32));
}

// One straight pass of each channel from position p: the interpolating
// kernel from the state's fraction, or the copy. The state moves on by what
// channel 0 played. Answers the frames channel 0 left unwritten. Inlined
// into both reads: as a call it cost the steady read a fifth more set-up.
template <class Frames>
[[gnu::always_inline]] inline int passChannels(SampleReadState& v, const typename Frames::Data* const* channels,
                                               int channelCount, float* const* out, const float* pitch, int32_t p,
                                               float step, int requested, int end,
                                               render::InterpolateKernel<Frames> interpolate,
                                               const render::ReadKernelSet<Frames>& kernels) noexcept
{
    int left = requested;
    if (interpolate) {
        const double start = fromFixed(toFixed(1.0 + v.fraction));
        double position = start;
        for (int c = 0; c < channelCount; ++c) {
            double at = start;
            int count = requested;
            interpolate(Frames::at(channels[c], p), out[c], pitch, at, step, count, end);
            if (c == 0) {
                position = at;
                left = count;
            }
        }
        takeInterpolatedEnd(v, position);
    } else {
        int index = 1;
        for (int c = 0; c < channelCount; ++c) {
            int at = 1;
            int count = requested;
            kernels.copy(Frames::at(channels[c], p), out[c], at, count, end);
            if (c == 0) {
                index = at;
                left = count;
            }
        }
        v.position += index - 1;
        v.fraction = 0.0;
    }
    return left;
}

// passChannels for a pitch-buffer pass where the kernels read by advances:
// the ratios cleaned and their advances worked out once for all channels,
// into advance.
template <class Frames>
[[gnu::always_inline]] inline int passChannelsByAdvance(SampleReadState& v,
                                                        const typename Frames::Data* const* channels,
                                                        int channelCount, float* const* out, float* pitch,
                                                        FixedPosition* advance, int32_t p, float step, int requested,
                                                        int end, render::PitchAdvancesKernel pitchAdvances,
                                                        render::InterpolateAdvanceKernel<Frames> interpolate) noexcept
{
    pitchAdvances(pitch, advance, requested, step);
    const double start = fromFixed(toFixed(1.0 + v.fraction));
    double position = start;
    int left = requested;
    for (int c = 0; c < channelCount; ++c) {
        double at = start;
        int count = requested;
        interpolate(Frames::at(channels[c], p), out[c], advance, at, count, end);
        if (c == 0) {
            position = at;
            left = count;
        }
    }
    takeInterpolatedEnd(v, position);
    return left;
}

// Most reads are, up to the loop's seam or the region's end, one plain pass:
// forwards, without a follower, loop modulation, a crossfade or an edited
// loop, inside a window that lies in the sample, away from a seam and the
// crossfade's start, and clear of a short loop's seam, across which the
// passes read the loop's copy.
// Such a pass runs its kernel straight away up to where the passes of
// SampleLoop would have to look further (the region's end, or where
// interpolation reads past the loop end), before any of their set-up, and
// leaves the frames beyond to them. Answers the frames written: 0, having
// changed nothing, where the first pass is not such a pass. A state that the
// loop's set-up would first have to mend (a fraction, play start or play end
// out of range) is not read here. loopInForce: whether a loop is in force, as
// loopActive() answers, where it answers frames.
// Where it reads, it notes in steady what readSteady needs to read on from
// where it ends.
template <class Frames>
int readStraight(SampleReadState& v, const typename Frames::Data* const* channels, const ReadBuffers& buffers,
                 int requested, double pitchRatio, ReadFlags flags, PitchFollower* follower,
                 const render::ReadKernelSet<Frames>& kernels, render::PitchAdvancesKernel pitchAdvances,
                 bool& loopInForce, SampleReader::SteadyRead& steady) noexcept
{
    const bool pitchBuffered = has(flags, ReadFlags::PitchBuffer);
    if ((pitchBuffered && (follower || !buffers.pitch))
        || has(flags, ReadFlags::LoopStartModulated | ReadFlags::LoopLengthModulated) || requested <= 0
        || !v.sample || !channels || !channels[0] || !buffers.out[0] || v.direction < 0 || v.crossfading || v.position == v.seamAt
        || v.position < kEarliestPosition || !(v.fraction >= 0.0 && v.fraction < 1.0))
        return 0;
    const int32_t frames = v.sampleFrames();
    if (v.playStart < 0 || v.playStart > frames || v.playEndOffset < -frames || v.playEndOffset > 0)
        return 0;
    // The record and whether its loop is in force, as currentLoop() and
    // loopActive() answer, looked up once.
    const LoopRecord& record = v.currentLoop();
    if (record.loopEdited.load() || v.loopRegionStart < 0 || v.loopRegionLength < kMinLoopFrames
        || v.loopRegionLength > frames - v.loopRegionStart)
        return 0;
    const int64_t loopEnd = int64_t{v.loopRegionStart} + v.loopRegionLength;
    const bool active = relaxedLoad(record.mode) > 2 && loopEnd >= v.playStart;
    if (active && v.loopEntered && v.position < v.loopRegionStart)
        return 0;
    float step = readStep(v, record, pitchRatio);
    const bool interpolate = snapsToCopy(step, v.fraction, pitchBuffered);
    const int32_t p = v.position;
    const bool shortLoop = active && interpolate && v.loopRegionLength <= kCopiedLoopFrames;
    // The first pass index that the pass may not reach.
    int64_t stop;
    bool fades = false;
    if (active) {
        // A short loop's read that reaches its seam goes to the passes,
        // which read the loop's copy; one that stays clear of it runs here.
        if (shortLoop && static_cast<double>(loopEnd - p) < static_cast<double>(step) * requested + 4.0)
            return 0;
        fades = record.xfadeLength > 0 && !relaxedLoad(record.alternatingLoop);
        stop = loopEnd - (fades ? std::min({record.xfadeLength, v.loopRegionLength, v.loopRegionStart}) : 0) - p + 1;
        if (interpolate)
            stop = std::min(stop, loopEnd - p - 1);
    } else {
        stop = int64_t{v.playEnd()} - p + 1;
    }
    if (stop <= 1)
        return 0;
    loopInForce = active;
    const int end = static_cast<int>(std::min<int64_t>(stop, 1 << 30));
    const int channelCount = v.sample->channelCount >= 2 && channels[1] && buffers.out[1] ? 2 : 1;
    // Every bound above stands where the position moves on, so the next
    // read plays on from here while the same checks would answer the same.
    if (!pitchBuffered) {
        steady.frame0[0] = channels[0];
        steady.frame0[1] = channelCount > 1 ? channels[1] : nullptr;
        steady.record = &record;
        steady.pitchRatio = pitchRatio;
        steady.stop = stop + p;
        steady.step = step;
        steady.loopTuning = record.loopTuning;
        steady.xfadeLength = record.xfadeLength;
        steady.mode = relaxedLoad(record.mode);
        steady.alternating = relaxedLoad(record.alternatingLoop);
        steady.format = static_cast<uint8_t>(Frames::kFormatCode);
        steady.channels = static_cast<uint8_t>(channelCount);
        steady.interpolate = interpolate ? 1 : 0;
        steady.loopInForce = active ? 1 : 0;
        // Only a wrap that the read could take itself (no crossfade, no
        // turn, no count to keep, the same step on either side).
        steady.wrapsOn = active && !fades && !steady.alternating && v.loopCountLeft <= 0
                                 && (v.loopEntered || record.loopTuning == 1.0f)
                             ? 1
                             : 0;
        steady.valid = 1;
    }
    if (interpolate && pitchBuffered) {
        if (pitchAdvances && kernels.interpolateAdvance && buffers.advance) {
            const int left = passChannelsByAdvance<Frames>(v, channels, channelCount, buffers.out, buffers.pitch,
                                                           buffers.advance, p, step, requested, end, pitchAdvances,
                                                           kernels.interpolateAdvance);
            return requested - left;
        }
        cleanRatios(buffers.pitch, requested);
    }
    const render::InterpolateKernel<Frames> kernel = !interpolate ? nullptr
                                                     : pitchBuffered ? kernels.interpolatePitch
                                                                     : kernels.interpolate;
    const int left = passChannels<Frames>(v, channels, channelCount, buffers.out, buffers.pitch, p, step, requested,
                                          end, kernel, kernels);
    return requested - left;
}

// One read of one voice's sample, for the three formats written once. The
// loop lives for one call; everything that outlasts it is in the state.
template <class Frames>
class SampleLoop {
public:
    using Data = typename Frames::Data;

    SampleLoop(SampleReadState& state, const ReadBuffers& buffers, const Data* const* channels, double pitchRatio,
               ReadFlags flags, PitchFollower* follower, const render::ReadKernelSet<Frames>& kernels,
               LoopCopy<Frames>* loopCopies) noexcept
        : mState(state), mBuffers(buffers), mChannels(channels), mLoopCopies(loopCopies), mPitchRatio(pitchRatio),
          mPitchBuffered(has(flags, ReadFlags::PitchBuffer)),
          mStartModulated(has(flags, ReadFlags::LoopStartModulated)),
          mLengthModulated(has(flags, ReadFlags::LoopLengthModulated)),
          mFollower(mPitchBuffered ? follower : nullptr), mFollowerSets(has(flags, ReadFlags::FollowerSet)),
          mKernels(kernels)
    {
    }

    ReadResult render(int frames) noexcept;

private:
    bool passHead() noexcept;
    SeamPlan seamPlan(bool interpolate, float step, int32_t loopEnd, bool crossfaded, int end) noexcept;
    void runChannel(int c, int32_t first, ChannelPass& p, ReadFlags mode, const SeamPlan& seam, int end) noexcept;
    const Data* loopCopyAt(int c, int32_t first, bool crossfaded) noexcept;
    LoopSides loopSides(bool crossfaded) const noexcept;
    // The channel's frame at a position.
    int32_t frameOf(int32_t position) const noexcept
    {
        return mState.direction < 0 ? mFrames - 1 - position : position;
    }
    // At most once per read or wrap: out of the way of the pass.
    [[gnu::noinline]] void fillLoopCopy(int c, bool crossfaded) noexcept;
    [[gnu::noinline]] void mendHead(int c, const ChannelPass& p, FixedPosition start, int written) noexcept;
    [[gnu::noinline]] void mendTail(int c, const ChannelPass& p, const SeamPlan& seam, int written) noexcept;
    [[gnu::noinline]] void runSeamHead(int c, const Data* cursor, ChannelPass& p, ReadFlags mode) noexcept;
    [[gnu::noinline]] void runSeamTail(int c, const Data* cursor, ChannelPass& p, ReadFlags mode,
                                       const SeamPlan& seam, int end) noexcept;
    int32_t crossfadeLength() const noexcept;
    void applyControl(int index) noexcept;
    void replayControl(int produced) noexcept;
    int64_t snap(int64_t value, bool isStart) noexcept;
    bool handleRegionEnd() noexcept;
    void noteStatus(ReadStatus status) noexcept { mStatus = std::max(mStatus, status); }

    SampleReadState& mState;
    const ReadBuffers& mBuffers;
    const Data* const* mChannels;
    LoopCopy<Frames>* const mLoopCopies; // one per channel
    const double mPitchRatio;
    const bool mPitchBuffered;
    const bool mStartModulated;
    const bool mLengthModulated;
    PitchFollower* const mFollower;
    const bool mFollowerSets;
    const render::ReadKernelSet<Frames>& mKernels;

    ReadStatus mStatus = ReadStatus::Playing;
    int32_t mFrames = 0; // of the sample
    int mChannelCount = 1;
    int mRequested = 0;
    int mRemaining = 0;
    int mControlIndex = 0; // next control value
    float mTap = 0.0f;
};

template <class Frames>
ReadResult SampleLoop<Frames>::render(int frames) noexcept
{
    SampleReadState& v = mState;
    mRequested = std::clamp(frames, 0, kRenderSubBlockFrames);
    if (!v.sample || !mChannels || !mChannels[0] || !mBuffers.out[0])
        return {0, ReadStatus::Done};
    mFrames = v.sampleFrames();
    mChannelCount = v.sample->channelCount >= 2 && mChannels[1] && mBuffers.out[1] ? 2 : 1;
    if (mFollower)
        mFollower->beginBlock(mRequested);
    if (mPitchBuffered) {
        if (!mBuffers.pitch)
            return {0, ReadStatus::Done};
        cleanRatios(mBuffers.pitch, mRequested);
    }
    if (!(v.fraction >= 0.0 && v.fraction < 1.0))
        v.fraction = 0.0;
    v.playStart = std::clamp(v.playStart, 0, mFrames);
    v.playEndOffset = std::clamp(v.playEndOffset, -mFrames, 0);

    mRemaining = mRequested;
    int idlePasses = 0;
    for (;;) {
        const bool modulated = passHead();
        const bool active = v.loopActive();
        const bool crossfade = active && v.crossfading;

        const int32_t loopEnd = active ? v.loopEnd() : 0;
        int64_t regionEnd = active ? int64_t{loopEnd} : int64_t{v.playEnd()};
        const int32_t fadeFrames = active && !crossfade ? crossfadeLength() : 0;
        regionEnd -= fadeFrames;
        const int end = static_cast<int>(std::clamp<int64_t>(regionEnd - v.position + 1, 0, 1 << 30));

        ChannelPass pass;
        pass.step = readStep(v, v.currentLoop(), mPitchRatio);
        const bool interpolate = snapsToCopy(pass.step, v.fraction, mPitchBuffered);
        // Without branches, which the compiler would otherwise thread
        // through every later test of the word.
        const ReadFlags mode = flagIf(interpolate, ReadFlags::Interpolate)
                               | flagIf(mPitchBuffered, ReadFlags::PitchBuffer)
                               | flagIf(v.direction < 0, ReadFlags::Reverse) | flagIf(crossfade, ReadFlags::Crossfade)
                               | flagIf(modulated && mStartModulated, ReadFlags::LoopStartModulated)
                               | flagIf(modulated && mLengthModulated, ReadFlags::LoopLengthModulated);

        const int offset = mRequested - mRemaining;
        pass.frameIndex = offset;
        pass.pitch = mPitchBuffered ? mBuffers.pitch + offset : nullptr;
        pass.loopLength = v.loopRegionLength;
        pass.gainStep = v.crossfadeStep;
        pass.tap = &mTap;

        const bool reverse = v.direction < 0;
        const int64_t first = reverse ? int64_t{mFrames} - 1 - v.position : int64_t{v.position};
        const SeamPlan seam = seamPlan(interpolate, pass.step, loopEnd, crossfade || fadeFrames > 0, end);
        pass.end = std::min(end, seam.tailFrom);
        ChannelPass result;
        for (int c = 0; c < mChannelCount; ++c) {
            ChannelPass p = pass;
            p.out = mBuffers.out[c] + offset;
            p.acc = toFixed(1.0 + v.fraction);
            p.index = interpolate ? positionIndex(p.acc) : 1;
            p.count = mRemaining;
            p.gain = v.crossfadeGain;
            ReadFlags channelMode = mode;
            if (c == 0 && mFollower) {
                channelMode |= mFollowerSets ? ReadFlags::FollowerSet : ReadFlags::FollowerMultiply;
                mFollower->setInputBuffer(&mTap);
            }
            runChannel(c, static_cast<int32_t>(first), p, channelMode, seam, end);
            if (c == 0)
                result = p;
        }

        const int produced = mRemaining - result.count;
        v.position += result.index - 1;
        v.fraction = interpolate ? fromFixed(result.acc - (FixedPosition{result.index} << 32)) : 0.0;
        if (crossfade)
            v.crossfadeGain = result.gain;
        mRemaining = result.count;
        if (modulated)
            replayControl(produced);

        if (mRemaining <= 0)
            break;
        idlePasses = produced > 0 ? 0 : idlePasses + 1;
        if (idlePasses > kMaxIdlePasses) {
            noteStatus(ReadStatus::Done);
            break;
        }
        if (!handleRegionEnd())
            break;
    }

    if (mFollower) {
        mFollower->setInputBuffer(mBuffers.out[0]);
        mFollower->endBlock();
    }
    if (!v.loopActive() && v.position >= v.playEnd())
        noteStatus(ReadStatus::Done);
    return {mRequested - mRemaining, mStatus};
}

// How an interpolating pass that ends at pass index end meets the seam of
// the loop in force, which ends at loopEnd (0 without one).
template <class Frames>
SeamPlan SampleLoop<Frames>::seamPlan(bool interpolate, float step, int32_t loopEnd, bool crossfaded, int end) noexcept
{
    const SampleReadState& v = mState;
    SeamPlan plan;
    plan.crossfaded = crossfaded;
    const int32_t p = v.position;
    const bool head = p == v.seamAt;
    if (!interpolate)
        return plan;
    if (loopEnd > 0) {
        // Inside a short loop that the read is likely to wrap in. The frame
        // before its start continues it once the voice has wrapped in it; a
        // voice that a wrap in an earlier loop has just brought here had
        // played that loop's end.
        const int32_t loopStart = v.loopRegionStart;
        const int32_t length = v.loopRegionLength;
        if (length <= kCopiedLoopFrames && static_cast<float>(length) <= 2.0f * step * static_cast<float>(mRequested)
            && p >= loopStart && p < loopEnd && (v.loopEntered || (p > loopStart && !head)))
            plan.whole = true;
        else // pass index i reads the frames p + i - 2 .. p + i + 1
            plan.tailFrom = static_cast<int>(std::clamp<int64_t>(int64_t{loopEnd} - p - 1, -4, end));
    }
    if (head && !plan.whole)
        plan.headEnd = 2;
    return plan;
}

// The loop in force in the channel's frames, with the sides that continue
// it (LoopSides).
template <class Frames>
LoopSides SampleLoop<Frames>::loopSides(bool crossfaded) const noexcept
{
    const SampleReadState& v = mState;
    const bool reverse = v.direction < 0;
    LoopSides sides;
    sides.start = reverse ? mFrames - v.loopEnd() : v.loopRegionStart;
    sides.end = sides.start + v.loopRegionLength;
    sides.turns = relaxedLoad(v.currentLoop().alternatingLoop) != 0;
    sides.low = !crossfaded || reverse;
    sides.high = !crossfaded || !reverse;
    return sides;
}

// One channel's pass up to pass index end (p's own end stops at the seam's
// tail) from the frame first of the channel, the voice's position: inside
// a short loop from the loop's copy, otherwise from the channel, with the
// frames around the seam from seam copies.
template <class Frames>
void SampleLoop<Frames>::runChannel(int c, int32_t first, ChannelPass& p, ReadFlags mode, const SeamPlan& seam,
                                    int end) noexcept
{
    const Data* const cursor = Frames::at(mChannels[c], first);
    const Data* const from = seam.whole ? loopCopyAt(c, first, seam.crossfaded) : cursor;
    if (!has(mode, ReadFlags::Crossfade | ReadFlags::FollowerSet | ReadFlags::FollowerMultiply)) {
        // The kernels run over the whole pass; the few frames they read
        // across the seam are mended after them.
        const FixedPosition start = p.acc;
        const int count = p.count;
        p.end = end;
        runChannelPass<Frames>(from, cursor, p, mode, mFollower, mKernels);
        const int written = count - p.count;
        if (seam.headEnd > 1 && written > 0)
            mendHead(c, p, start, written);
        if (p.index >= seam.tailFrom && written > 0)
            mendTail(c, p, seam, written);
        return;
    }
    // The frame loops carry on what they play (the crossfade's gain, the
    // follower's ears): the frames around the seam come from seam copies.
    if (p.index < seam.headEnd && p.index < p.end)
        runSeamHead(c, cursor, p, mode);
    const int count = p.count;
    runChannelPass<Frames>(from, cursor, p, mode, mFollower, mKernels);
    if (p.count > 0 && p.index < end) {
        skipWritten(p, count - p.count);
        runSeamTail(c, cursor, p, mode, seam, end);
    }
}

// The written frames of a pass that started at start on the loop start a
// wrap has just jumped to, while they interpolate before its next frame:
// with the frame the voice played before the wrap in front.
template <class Frames>
void SampleLoop<Frames>::mendHead(int c, const ChannelPass& p, FixedPosition start, int written) noexcept
{
    const Data* const frame0 = mChannels[c];
    const int32_t at = mState.position;
    const float before = Frames::value(frame0, frameOf(mState.seamBefore));
    const float first = Frames::value(frame0, frameOf(at));
    const float second = Frames::value(frame0, frameOf(at + 1));
    const float third = Frames::value(frame0, frameOf(at + 2));
    const FixedStep s(p.step);
    FixedPosition acc = start;
    for (int j = 0; j < written && positionIndex(acc) < 2; ++j) {
        p.out[j] = lagrange4(before, first, second, third, interpolationPoint(acc));
        acc += mPitchBuffered ? s.at<true>(p.pitch, j) : s.at<false>(p.pitch, j);
    }
}

// The written frames of a pass from the seam's tail on, which interpolate
// past the loop end, at the positions the pass stepped through, taken back
// from where it ended.
template <class Frames>
void SampleLoop<Frames>::mendTail(int c, const ChannelPass& p, const SeamPlan& seam, int written) noexcept
{
    const Data* const frame0 = mChannels[c];
    const int32_t loopEnd = mState.loopRegionStart + mState.loopRegionLength;
    const LoopSides sides = loopSides(seam.crossfaded);
    float frames[5];
    for (int k = 0; k < 5; ++k)
        frames[k] = Frames::value(frame0, sides.frameAt(frameOf(loopEnd - 3 + k)));
    const FixedStep s(p.step);
    FixedPosition acc = p.acc;
    for (int j = written - 1; j >= 0; --j) {
        acc -= mPitchBuffered ? s.at<true>(p.pitch, j) : s.at<false>(p.pitch, j);
        const int k = positionIndex(acc) - seam.tailFrom;
        if (k < 0)
            break;
        p.out[j] = lagrange4(frames[k], frames[k + 1], frames[k + 2], frames[k + 3], interpolationPoint(acc));
    }
}

// Where a cursor at frame first of channel c reads the copy of the short
// loop in force, made when the copy does not hold it yet.
template <class Frames>
auto SampleLoop<Frames>::loopCopyAt(int c, int32_t first, bool crossfaded) noexcept -> const Data*
{
    const SampleReadState& v = mState;
    LoopCopy<Frames>& copy = mLoopCopies[c];
    const bool reverse = v.direction < 0;
    const int32_t start = reverse ? mFrames - v.loopEnd() : v.loopRegionStart;
    if (!copy.holds(start, start + v.loopRegionLength, !crossfaded || reverse, !crossfaded || !reverse))
        fillLoopCopy(c, crossfaded);
    return copy.at(first);
}

template <class Frames>
void SampleLoop<Frames>::fillLoopCopy(int c, bool crossfaded) noexcept
{
    mLoopCopies[c].fill(mChannels[c], loopSides(crossfaded));
}

// The pass's frames at the loop start a wrap has just jumped to, while they
// interpolate before its next frame: the frame the voice played before the
// wrap goes in front.
template <class Frames>
void SampleLoop<Frames>::runSeamHead(int c, const Data* cursor, ChannelPass& p, ReadFlags mode) noexcept
{
    const int32_t at = mState.position;
    const int32_t frames[4] = {frameOf(mState.seamBefore), frameOf(at), frameOf(at + 1), frameOf(at + 2)};
    const bool reverse = has(mode, ReadFlags::Reverse);
    SeamCopy<Frames> copy;
    copy.fill(mChannels[c], reverse, frames, 4);
    runPart(p, 0, std::min(p.end, 2),
            [&](ChannelPass& q) { ownPass<Frames>(copy.cursor(reverse), cursor, q, mode, mFollower); });
}

// The pass's frames from the seam's tail on, up to index end, which
// interpolate past the loop end.
template <class Frames>
void SampleLoop<Frames>::runSeamTail(int c, const Data* cursor, ChannelPass& p, ReadFlags mode,
                                     const SeamPlan& seam, int end) noexcept
{
    const int32_t loopEnd = mState.loopEnd();
    const LoopSides sides = loopSides(seam.crossfaded);
    int32_t frames[5];
    for (int k = 0; k < 5; ++k)
        frames[k] = sides.frameAt(frameOf(loopEnd - 3 + k));
    const bool reverse = has(mode, ReadFlags::Reverse);
    SeamCopy<Frames> copy;
    copy.fill(mChannels[c], reverse, frames, 5);
    // The copy's cursor stands at the frame two before the loop end; the
    // crossfade's cursor moves as far.
    const int shift = seam.tailFrom - 1;
    const Data* fadeCursor = Frames::at(cursor, reverse ? -shift : shift);
    runPart(p, shift, end, [&](ChannelPass& q) {
        ownPass<Frames>(copy.cursor(reverse), fadeCursor, q, mode, mFollower);
    });
}

// Before every pass: edited loop points, a voice in its loop kept from
// before the loop start, and the control values in force. Answers whether
// the pass is loop-modulated.
template <class Frames>
bool SampleLoop<Frames>::passHead() noexcept
{
    SampleReadState& v = mState;
    const LoopRecord& record = v.currentLoop();
    if (!v.crossfading && record.loopEdited.load()) {
        int32_t start;
        int32_t length;
        v.loopBoundsOf(record, start, length);
        if (!mStartModulated)
            v.loopRegionStart = start;
        if (!mLengthModulated)
            v.loopRegionLength = length;
    }
    // Whoever set the window last, no read may leave the sample's room.
    keepWindowInSample(v, mFrames);

    const bool inLoop = !v.crossfading && v.loopEntered;
    if (inLoop && v.loopActive() && v.position < v.loopRegionStart)
        v.position = v.loopRegionStart;
    // A position at or past the loop end waits for its wrap; one inside the
    // loop follows a window that the control values move away from it.
    const bool inside = v.position < v.loopEnd();
    const bool modulated = v.loopActive() && (mStartModulated || mLengthModulated);
    if (modulated && !v.crossfading) {
        applyControl(mControlIndex > 0 ? mControlIndex - 1 : 0);
        if (inLoop && v.loopActive()) {
            if (v.position < v.loopRegionStart)
                v.position = v.loopRegionStart;
            else if (inside && v.position >= v.loopEnd())
                v.position = v.loopRegionStart + (v.position - v.loopRegionStart) % v.loopRegionLength;
        }
    }
    if (v.crossfading) {
        const int64_t distance = int64_t{v.loopEnd()} - v.position;
        // A crossfade reads one loop length back; it never starts where that
        // would leave the sample's room.
        if (distance <= 0 || int64_t{v.position} - v.loopRegionLength < kEarliestPosition)
            v.crossfading = 0;
        else
            v.crossfadeStep = (1.0f - v.crossfadeGain) / static_cast<float>(distance);
    }
    if (v.position < kEarliestPosition)
        v.position = kEarliestPosition;
    return modulated;
}

// The frames before the loop end that the crossfade covers: none for an
// inactive or alternating loop; never more than the loop itself, nor than
// the frames before the loop start that it mixes in.
template <class Frames>
int32_t SampleLoop<Frames>::crossfadeLength() const noexcept
{
    const SampleReadState& v = mState;
    const LoopRecord& record = v.currentLoop();
    if (!v.loopActive() || relaxedLoad(record.alternatingLoop) || record.xfadeLength <= 0)
        return 0;
    return std::max(0, std::min({record.xfadeLength, v.loopRegionLength, v.loopRegionStart}));
}

template <class Frames>
int64_t SampleLoop<Frames>::snap(int64_t value, bool isStart) noexcept
{
    SampleReadState& v = mState;
    if (!v.snapLoopToSlices)
        return value;
    const SliceMarkerList& markers = v.sample->zeroCrossings;
    if (markers.count() <= 0)
        return value;
    const bool reverse = v.direction < 0;
    const int64_t where = std::clamp<int64_t>(reverse ? mFrames - value : value, 0, mFrames);
    const int mode = isStart ? SliceMarkerList::kSnapNearest
                     : reverse ? SliceMarkerList::kSnapPrevious
                               : SliceMarkerList::kSnapNext;
    int32_t& hint = isStart ? v.startMarkerIndex : v.endMarkerIndex;
    const int32_t found = markers.nearestMarkerIndex(static_cast<int32_t>(where), hint, mode);
    if (found < 0)
        return value;
    hint = found;
    const int64_t position = markers.position(found);
    return reverse ? mFrames - position : position;
}

// The loop-window update from the control values at index: a start value
// moves the loop from the record's start by that fraction of the sample, a
// length value lengthens it from the record's length.
template <class Frames>
void SampleLoop<Frames>::applyControl(int index) noexcept
{
    SampleReadState& v = mState;
    const int last = std::max(0, (mRequested - 1) / kLoopControlFrames);
    index = std::clamp(index, 0, last);
    const LoopRecord& record = v.currentLoop();
    const int64_t frames = mFrames;
    const int64_t recordLength = std::max<int64_t>(relaxedLoad(record.loopLength), kMinLoopFrames);
    const int64_t pointStart = relaxedLoad(record.loopStart);
    const int64_t recordStart = v.direction >= 0 ? pointStart : frames - pointStart - recordLength;
    const bool startValues = mStartModulated && mBuffers.loopStart;
    const bool lengthValues = mLengthModulated && mBuffers.loopLength;

    auto clampTo = [](int64_t x, int64_t high) { return std::min(std::max<int64_t>(x, 0), high); };
    if (startValues) {
        int64_t start = recordStart + controlFrames(mBuffers.loopStart[index], mFrames);
        start = snap(clampTo(start, frames - v.loopRegionLength - 1), true);
        v.loopRegionStart = static_cast<int32_t>(std::clamp<int64_t>(start, 0, frames));
        int64_t end;
        if (lengthValues)
            end = clampTo(start + recordLength + controlFrames(mBuffers.loopLength[index], mFrames), frames - 1);
        else
            end = start + v.loopRegionLength;
        end = snap(end, false);
        v.loopRegionLength = static_cast<int32_t>(std::clamp<int64_t>(end - start, kMinLoopFrames, frames));
    } else if (lengthValues) {
        int64_t end = int64_t{v.loopRegionStart} + recordLength + controlFrames(mBuffers.loopLength[index], mFrames);
        end = snap(clampTo(end, frames - 1), false);
        v.loopRegionLength =
            static_cast<int32_t>(std::clamp<int64_t>(end - v.loopRegionStart, kMinLoopFrames, frames));
    }
    keepWindowInSample(v, mFrames);
}

// The control clock of the frames a modulated pass produced: every 32nd
// frame takes the next values, applied unless a crossfade runs. A window
// changed inside a pass takes effect from the next pass.
template <class Frames>
void SampleLoop<Frames>::replayControl(int produced) noexcept
{
    SampleReadState& v = mState;
    uint32_t counter = static_cast<uint32_t>(v.controlFrameCounter);
    const uint32_t period = kLoopControlFrames;
    uint32_t toBoundary = (period - counter % period) % period;
    while (static_cast<int64_t>(toBoundary) < produced) {
        const int index = mControlIndex++;
        if (!v.crossfading)
            applyControl(index);
        toBoundary += period;
    }
    counter += static_cast<uint32_t>(produced);
    v.controlFrameCounter = static_cast<int32_t>(counter & 0x7fffffffu);
}

// What follows a pass that stopped with frames left: the end of the voice,
// a crossfade, or a wrap or turn of the loop. False ends the call.
template <class Frames>
bool SampleLoop<Frames>::handleRegionEnd() noexcept
{
    SampleReadState& v = mState;
    if (!v.loopActive())
        return v.position < v.playEnd(); // only a window moved by modulation leaves frames to play
    if (v.position < v.loopRegionStart)
        return true; // the window moved past the position; play on towards it
    const LoopRecord& record = v.currentLoop();
    const int32_t fadeFrames = crossfadeLength();
    if (!v.crossfading && fadeFrames > 0 && v.position > 0 && v.position < v.loopEnd()) {
        if (v.position >= v.loopEnd() - fadeFrames) {
            v.crossfading = 1;
            v.crossfadeGain = 0.0f;
        }
        return true;
    }

    const bool faded = v.crossfading != 0;
    const bool turns = relaxedLoad(record.alternatingLoop) != 0;
    // The window lies inside the sample (passHead), so its end is exact.
    const int32_t end = v.loopRegionStart + v.loopRegionLength;
    v.crossfading = 0;
    v.loopEntered = 1;
    bool usedUp = false;
    if (v.loopCountLeft > 0) {
        --v.loopCountLeft;
        usedUp = v.loopCountLeft < 1;
    }
    if (turns) {
        v.direction = -v.direction;
        v.loopRegionStart = mFrames - end;
        const int32_t oldStart = v.playStart;
        v.playStart = -v.playEndOffset;
        v.playEndOffset = -oldStart;
        v.position = mFrames - v.position;
    } else {
        v.position -= v.loopRegionLength;
        if (v.position >= v.loopEnd())
            v.position = v.loopRegionStart + (v.position - v.loopRegionStart) % v.loopRegionLength;
    }
    // The frame the voice played last stands before the loop start: the
    // loop end's last, or after a turn the start itself, mirrored. After a
    // crossfade it was the frame before the loop start, the sample's own.
    v.seamAt = faded ? kNoSeam : v.loopRegionStart;
    v.seamBefore = turns ? v.loopRegionStart : end - 1;
    if (usedUp)
        noteStatus(v.enterNextLoop());
    return true;
}

// Frame 0 of each channel of the sample's own data in the format of Frames,
// or false where the data is not there to be played.
template <class Frames, class Channel>
bool channelFrames(const Sample& sample, const Channel* channels, const typename Frames::Data* (&frame0)[2]) noexcept
{
    const int count = std::min(sample.channelCount, 2);
    if (!channels || count <= 0)
        return false;
    for (int c = 0; c < count; ++c) {
        const Channel& channel = channels[c];
        // frame0 is set only while the channel's block is allocated.
        if (!channel.frame0 || channel.frames < sample.frameCount)
            return false;
        frame0[c] = reinterpret_cast<const typename Frames::Data*>(channel.frame0);
    }
    return true;
}

} // namespace

bool SampleReader::retuneSteady(double pitchRatio) noexcept
{
    // Of what the straight read noted, only the step and the way of reading
    // depend on the ratio; its bounds depend on the way alone.
    float step = readStep(mState, *mSteady.record, pitchRatio);
    if (!(step > 0.0f) || snapsToCopy(step, mState.fraction, false) != (mSteady.interpolate != 0))
        return false;
    mSteady.step = step;
    mSteady.pitchRatio = pitchRatio;
    return true;
}

void SampleReader::prefetchSampleData() const noexcept
{
    const Sample* sample = mState.sample;
    // Backwards play reads from the far end; it is left to the processor.
    if (!sample || mState.direction != 1 || mState.position < 0)
        return;
    const int count = std::min(sample->channelCount, 2);
    for (int c = 0; c < count; ++c) {
        const ChannelData* channel = nullptr;
        switch (sample->format) {
        case kSample16Bit: channel = &sample->data16[c]; break;
        case kSample24Bit: channel = &sample->data24[c]; break;
        case kSampleFloat: channel = &sample->dataFloat[c]; break;
        default: return;
        }
        if (!channel->frame0 || mState.position >= channel->frames)
            continue;
        const uint8_t* at = channel->frame0 + static_cast<intptr_t>(mState.position) * channel->bytesPerSample();
        prefetchLine(at);
        prefetchLine(at + 64);
    }
}

void SampleReader::start(const Sample* sample, const LoopRecord* loops, const ReadStart& from) noexcept
{
    mSteady.valid = 0;
    mState = SampleReadState();
    mState.sample = sample;
    mState.loops = loops;
    mState.position = from.position;
    mState.fraction = from.fraction >= 0.0 && from.fraction < 1.0 ? from.fraction : 0.0;
    mState.direction = from.direction < 0 ? -1 : 1;
    mState.playStart = from.playStart;
    mState.playEndOffset = from.playEndOffset;
    mState.loopIndex = from.loopIndex;
    mState.snapLoopToSlices = from.snapLoopToSlices ? 1 : 0;
    mState.preview = from.preview ? 1 : 0;
    mState.loadLoop();
}

void SampleReader::offsetLoop(int32_t start, int32_t length) noexcept
{
    mSteady.valid = 0;
    const int32_t frames = mState.sampleFrames();
    if (!mState.loopActive() || frames < kMinLoopFrames)
        return;
    mState.loopRegionStart = std::clamp(start, 0, frames - kMinLoopFrames);
    mState.loopRegionLength = std::clamp(length, kMinLoopFrames, frames - mState.loopRegionStart);
}

namespace {

// The frames of a read after its straight ones (straight of frames), through
// the passes of SampleLoop. A call of its own: the loop's set-up and the
// room it takes would otherwise weigh on every read, most of which end
// straight.
template <class Frames>
[[gnu::noinline]] ReadResult readPasses(SampleReadState& state, const typename Frames::Data* const* channels,
                                        const ReadBuffers& buffers, int frames, int straight, double pitchRatio,
                                        ReadFlags flags, PitchFollower* follower,
                                        const render::ReadKernelSet<Frames>& set) noexcept
{
    ReadBuffers rest = buffers;
    for (float*& out : rest.out)
        out = out ? out + straight : nullptr;
    if (rest.pitch)
        rest.pitch += straight;
    // Kept apart from the loop object, which the compiler holds in registers.
    LoopCopy<Frames> loopCopies[2];
    SampleLoop<Frames> loop(state, rest, channels, pitchRatio, flags, follower, set, loopCopies);
    ReadResult result = loop.render(frames - straight);
    result.frames += straight;
    return result;
}

} // namespace

template <class Frames>
ReadResult SampleReader::readFrames(const typename Frames::Data* const* channels, const ReadBuffers& buffers,
                                    int frames, double pitchRatio, ReadFlags flags, PitchFollower* follower,
                                    const RenderKernels& kernels) noexcept
{
    frames = std::clamp(frames, 0, kRenderSubBlockFrames);
    const render::ReadKernelSet<Frames>& set = kernels.of<Frames>();
    bool loopInForce = false;
    mSteady.valid = 0;
    const int straight = readStraight<Frames>(mState, channels, buffers, frames, pitchRatio, flags, follower, set,
                                              kernels.pitchAdvances, loopInForce, mSteady);
    if (straight > 0 && straight == frames) {
        const bool over = !loopInForce && mState.position >= mState.playEnd();
        return {frames, over ? ReadStatus::Done : ReadStatus::Playing};
    }
    // The passes carry on after the straight frames.
    mSteady.valid = 0;
    return readPasses<Frames>(mState, channels, buffers, frames, straight, pitchRatio, flags, follower, set);
}

template ReadResult SampleReader::readFrames<FloatFrames>(const float* const*, const ReadBuffers&, int, double,
                                                          ReadFlags, PitchFollower*, const RenderKernels&) noexcept;
template ReadResult SampleReader::readFrames<Int24Frames>(const uint8_t* const*, const ReadBuffers&, int, double,
                                                          ReadFlags, PitchFollower*, const RenderKernels&) noexcept;
template ReadResult SampleReader::readFrames<Int16Frames>(const int16_t* const*, const ReadBuffers&, int, double,
                                                          ReadFlags, PitchFollower*, const RenderKernels&) noexcept;

namespace sampleread {

template <class Frames>
void steadyPassPlain(SampleReadState& v, const SampleReader::SteadyRead& steady,
                     const typename Frames::Data* const* frame0, int32_t p, float* const* out, int frames, int end,
                     const render::ReadKernelSet<Frames>& kernels) noexcept
{
    passChannels<Frames>(v, frame0, steady.channels, out, nullptr, p, steady.step, frames, end,
                         steady.interpolate ? kernels.interpolate : nullptr, kernels);
}

// The frames a read at most reads through a loop's seam, and the room after
// them for the kernels' reads past the last.
constexpr int kSeamReadFrames = 2048;
constexpr int kSeamReadSlack = 8;

// The laid-out frames give the bits of the full read's passes and wraps; the
// state then stands where their wraps leave it (a position at the loop end
// that the last frame did not need waits for its wrap). Out of line: the
// steady read takes it rarely, and its laid frames take 16 KiB of stack.
template <class Frames>
[[gnu::noinline]] int readThroughSeam(SampleReadState& v, const SampleReader::SteadyRead& steady,
                                      const typename Frames::Data* const* frame0, float* const* out, int frames,
                                      FixedPosition first, int lastIndex,
                                      const render::ReadKernelSet<Frames>& kernels) noexcept
{
    using Data = typename Frames::Data;
    constexpr int kUnits = Frames::kFrameBytes / static_cast<int>(sizeof(Data));
    const int32_t p = v.position;
    const int32_t loopStart = v.loopRegionStart;
    const int32_t length = v.loopRegionLength;
    const int64_t loopEnd = int64_t{loopStart} + length;
    // A voice at its loop's start that no wrap led to (readSteady leaves the
    // seam mark's wraps to the full read) plays the sample's frame before
    // the start there, not the loop's last, as the layout would.
    if (!steady.wrapsOn || (v.loopEntered && p <= loopStart))
        return -1;
    // The pass reads from the frame before p to two past its last index.
    const int laidFrames = lastIndex + 3 + kSeamReadSlack;
    if (laidFrames > kSeamReadFrames)
        return -1;
    // Frame k of a channel's copy is the frame the voice meets at p - 1 + k.
    alignas(32) Data laid[2][kSeamReadFrames * kUnits];
    for (int c = 0; c < steady.channels; ++c) {
        int64_t from = p - 1;
        if (from >= loopEnd)
            from = loopStart + (from - loopStart) % length;
        for (int k = 0; k < laidFrames;) {
            const int n = static_cast<int>(std::min<int64_t>(laidFrames - k, loopEnd - from));
            std::memcpy(laid[c] + k * kUnits, Frames::at(frame0[c], static_cast<ptrdiff_t>(from)),
                        static_cast<size_t>(n) * Frames::kFrameBytes);
            k += n;
            from = loopStart;
        }
    }
    const Data* const copies[2] = {laid[0], laid[1]};
    steadyPass<Frames>(v, steady, copies, 1, first, out, frames, lastIndex + 1, kernels);
    // The wraps the full read makes: as many as bring the last frame's
    // position into the loop.
    const int64_t lastPosition = int64_t{p} + lastIndex - 1;
    if (lastPosition >= loopEnd) {
        const int64_t wraps = (lastPosition - loopEnd) / length + 1;
        v.position = static_cast<int32_t>(v.position - wraps * length);
        v.loopEntered = 1;
        v.seamAt = loopStart;
        v.seamBefore = static_cast<int32_t>(loopEnd - 1);
    }
    return frames;
}

// The formats the inline steady read takes.
#define GW_STEADY_READ_FORMAT(Frames)                                                                        \
    template void steadyPassPlain<Frames>(SampleReadState&, const SampleReader::SteadyRead&,                  \
                                          const Frames::Data* const*, int32_t, float* const*, int, int,        \
                                          const render::ReadKernelSet<Frames>&) noexcept;                     \
    template int readThroughSeam<Frames>(SampleReadState&, const SampleReader::SteadyRead&,                   \
                                         const Frames::Data* const*, float* const*, int, FixedPosition, int,   \
                                         const render::ReadKernelSet<Frames>&) noexcept;
GW_STEADY_READ_FORMAT(Int16Frames)
GW_STEADY_READ_FORMAT(Int24Frames)
GW_STEADY_READ_FORMAT(FloatFrames)
#undef GW_STEADY_READ_FORMAT

} // namespace sampleread

ReadResult SampleReader::read(const ReadBuffers& buffers, int frames, double pitchRatio, ReadFlags flags,
                              PitchFollower* follower, const RenderKernels& kernels) noexcept
{
    mSteady.valid = 0;
    const Sample* sample = mState.sample;
    switch (sample ? sample->format : kSampleNoData) {
    case kSampleFloat: {
        const float* frame0[2] = {};
        if (channelFrames<FloatFrames>(*sample, sample->dataFloat, frame0))
            return readFrames<FloatFrames>(frame0, buffers, frames, pitchRatio, flags, follower, kernels);
        break;
    }
    case kSample24Bit: {
        const uint8_t* frame0[2] = {};
        if (channelFrames<Int24Frames>(*sample, sample->data24, frame0))
            return readFrames<Int24Frames>(frame0, buffers, frames, pitchRatio, flags, follower, kernels);
        break;
    }
    case kSample16Bit: {
        const int16_t* frame0[2] = {};
        if (channelFrames<Int16Frames>(*sample, sample->data16, frame0))
            return readFrames<Int16Frames>(frame0, buffers, frames, pitchRatio, flags, follower, kernels);
        break;
    }
    default:
        break;
    }
    // It would otherwise never finish.
    return {0, ReadStatus::Done};
}

ReadStatus SampleReader::takeEngineLoopPass(int32_t countLeft, bool usedUp) noexcept
{
    mSteady.valid = 0;
    mState.loopEntered = 1;
    mState.loopCountLeft = countLeft;
    return usedUp ? mState.enterNextLoop() : ReadStatus::Playing;
}

void SampleReader::setEnginePosition(int32_t position, double fraction) noexcept
{
    mSteady.valid = 0;
    mState.position = position;
    mState.fraction = fraction >= 0.0 && fraction < 1.0 ? fraction : 0.0;
}

int32_t SampleReader::firstReadFrame() const noexcept
{
    const int64_t p = mState.position;
    const int64_t start = mState.loopRegionStart;
    const int64_t length = mState.loopRegionLength;
    if (!mState.loopActive() || length <= 0 || p < start + length)
        return mState.position;
    return static_cast<int32_t>(start + (p - start) % length);
}
