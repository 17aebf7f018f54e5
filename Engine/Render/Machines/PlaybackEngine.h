#pragma once

#include "Engine/Render/Kernels/FrameFormats.h"
#include "Engine/Render/Kernels/RenderKernels.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>

class SliceMarkerList;

namespace render {

// Module kinds of the playback engines in the system-wide module numbering.
enum class PlaybackEngineKind : int32_t {
    None = 0,
    ToneMachine = 32,
    ToneMachineFiltered = 33,
    TimeMachine = 34,
    SliceMachine = 35,
    TimeMachine2 = 36,
};

// One channel of a sample as the engines read it: frame 0 in the sample's own
// format, with the channel room readable on either side, and its frame count.
struct ChannelView {
    const void* frame0 = nullptr;
    int32_t frames = 0;

    template <class Frames>
    const typename Frames::Data* data() const noexcept {
        return static_cast<const typename Frames::Data*>(frame0);
    }
};

// Read positions are kept within +-1e9 frames (NaN counts as the lower
// bound), so that truncating them to integers is defined.
constexpr double kReadPositionLimit = 1.0e9;
inline double boundedPosition(double x) noexcept {
    return x > -kReadPositionLimit ? (x < kReadPositionLimit ? x : kReadPositionLimit) : -kReadPositionLimit;
}

// The frame at a position truncated toward zero and kept within the channel.
template <class Frames>
float frameAt(const ChannelView& channel, double x) noexcept {
    const int32_t i = std::clamp(static_cast<int32_t>(boundedPosition(x)), 0, std::max(channel.frames - 1, 0));
    return Frames::value(channel.data<Frames>(), i);
}

// 4-point Lagrange interpolation at x: frame trunc(x) + 1 is kept within the
// channel and its neighbours (two before, one after) are taken relative to it,
// which the channel room keeps readable.
template <class Frames>
float interpolatedAt(const ChannelView& channel, double x) noexcept {
    const double bounded = boundedPosition(x);
    const int32_t i = static_cast<int32_t>(bounded);
    const float f = static_cast<float>(bounded - i);
    const int32_t next = std::clamp(i + 1, 0, std::max(channel.frames - 1, 0));
    const typename Frames::Data* c = channel.data<Frames>();
    const float ym1 = Frames::value(c, next - 2);
    const float y0 = Frames::value(c, next - 1);
    const float y1 = Frames::value(c, next);
    const float y2 = Frames::value(c, next + 1);
    return ((f + 1.0f) * f * (f - 1.0f) * y2 - f * (f - 1.0f) * (f - 2.0f) * ym1) * (1.0f / 6.0f) +
           ((f + 1.0f) * (f - 1.0f) * (f - 2.0f) * y0 - (f + 1.0f) * f * (f - 2.0f) * y1) * 0.5f;
}

// The value of one head at source position x: the frame there, or the
// interpolation between frames.
template <class Frames, bool Interpolate>
float headValue(const ChannelView& channel, double x) noexcept {
    if constexpr (Interpolate)
        return interpolatedAt<Frames>(channel, x);
    else
        return frameAt<Frames>(channel, x);
}

// A source position as a frame index, truncated toward zero and kept within
// the 32-bit range.
inline int32_t frameIndex(double x) noexcept {
    return static_cast<int32_t>(std::clamp(x, static_cast<double>(INT32_MIN), static_cast<double>(INT32_MAX)));
}

// The base of every playback engine: a small run-time object that decides
// which frames of a zone's sample are heard. The group holds one configured
// object; each voice plays a copy of it, so engines stay valid when copied
// and own no memory.
class PlaybackEngineModule {
public:
    virtual ~PlaybackEngineModule() = default;

    virtual void setSampleRate(float rate) noexcept { mSampleRate = rate; }
    void setSampleRateValue(float rate) noexcept { mSampleRate = rate; }
    // Takes the settings of the group's engine of the same kind.
    virtual void copySettings(const PlaybackEngineModule& groupEngine) noexcept = 0;
    virtual void rewind(double start) noexcept = 0;
    virtual void release() noexcept {}

    PlaybackEngineKind kind = PlaybackEngineKind::None;
    const SliceMarkerList* markerList = nullptr;
    float mSampleRate = 44100.0f;
    int32_t endFrame = 0;

protected:
    PlaybackEngineModule() = default;
    PlaybackEngineModule(const PlaybackEngineModule&) = default;
    PlaybackEngineModule& operator=(const PlaybackEngineModule&) = default;
};

// The grain state that both channels of a stereo voice replay: saved before
// the first channel, restored before the second.
struct GrainState {
    double sourcePosition = 0.0; // before the loop offset
    double loopOffset = 0.0;     // overshoot beyond the loop end after a wrap
    double tailA = 0.0;          // offset of the A pair's fading head
    double tailB = 0.0;          // offset of the B pair's fading head (tone machines)
    int32_t grainStartA = 0;
    int32_t grainFrames = 0;
    int32_t grainStartB = 0;
    int32_t grainCounter = 0; // output frames read in the current grain
    int32_t markerHint = 0;
    float fadeIncrement = 1.0f;
    int32_t grainLength = 0;
};

// The fewest frames a grain may have. Zero-frame grains would read nothing
// and ask for the next grain at once, for ever.
constexpr int32_t kMinGrainFrames = 1;
// The nominal grain length is never below this.
constexpr int32_t kMinGrainLength = 16;
// The grain step never exceeds this many source frames per output frame.
constexpr double kMaxGrainStep = 8.0;
constexpr float kMinSmooth = 0.000001f;

// A run of output frames inside one grain, read in one call. Positions are
// relative to the grain: frame k reads at position + the steps before it,
// each the rate times the frame's rate factor when there are factors.
struct GrainRun {
    const ChannelView* channel = nullptr;
    float* out = nullptr;
    int32_t frames = 0;
    double position = 0.0;
    double rate = 1.0;
    const float* rateFactor = nullptr; // of the run's frames, or null
    bool interpolate = false;
    // Every step is finite and not negative, and reach (the position after
    // the last step) is the run's furthest: the read kernels may serve it.
    bool kernelSafe = false;
    double reach = 0.0;
    const float* speed = nullptr;      // speed exponents of the run's frames, or null
    const float* pitchInput = nullptr; // per-frame pitch inputs of the run's frames, or null
};

// Runs of no more frames than a render sub-block.
constexpr int32_t kMaxGrainRunFrames = 512;
// Relative kernel positions stay well inside their exact range.
constexpr double kMaxKernelSpan = 1 << 23;

// The first `frames` values of one head over a run: the frames at start +
// the run's positions, or their interpolation. Where the run stays inside
// the sample the read kernels serve it; elsewhere each value is read with
// its frame kept within the sample, as the single reads above do.
template <class Frames>
void readHeadRun(const GrainRun& run, double start, float* out, int32_t frames) noexcept {
    const ChannelView& channel = *run.channel;
    const typename Frames::Data* data = channel.data<Frames>();
    const double x0 = start + run.position;
    if (!run.interpolate) {
        if (x0 >= 0.0 && x0 + frames <= channel.frames) {
            int32_t index = 1;
            int32_t count = frames;
            renderKernels().of<Frames>().copy(Frames::at(data, static_cast<int32_t>(x0)), out, index, count,
                                              frames + 1);
        } else {
            for (int32_t k = 0; k < frames; ++k)
                out[k] = frameAt<Frames>(channel, x0 + k);
        }
        return;
    }
    if (run.kernelSafe && x0 >= 0.0 && start + run.reach < channel.frames - 1.0 &&
        run.reach - run.position < kMaxKernelSpan) {
        const int32_t base = static_cast<int32_t>(x0);
        double relative = 1.0 + (x0 - base);
        int32_t count = frames;
        const ReadKernelSet<Frames>& kernels = renderKernels().of<Frames>();
        (run.rateFactor ? kernels.interpolatePitch : kernels.interpolate)(
            Frames::at(data, base), out, run.rateFactor, relative, static_cast<float>(run.rate), count, INT32_MAX);
        return;
    }
    double p = run.position;
    for (int32_t k = 0; k < frames; ++k) {
        out[k] = interpolatedAt<Frames>(channel, start + p);
        p += run.rateFactor ? run.rate * run.rateFactor[k] : run.rate;
    }
}

// The first `frames` values of one head over a run, as readHeadRun gives
// them: straight from the sample where they are its own float frames read
// whole inside it, else read into buf.
template <class Frames>
const float* headValues(const GrainRun& run, double start, float* buf, int32_t frames) noexcept {
    if constexpr (Frames::kFormatCode == FloatFrames::kFormatCode) {
        const double x0 = start + run.position;
        if (!run.interpolate && x0 >= 0.0 && x0 + frames <= run.channel->frames)
            return run.channel->data<Frames>() + static_cast<int32_t>(x0);
    }
    readHeadRun<Frames>(run, start, buf, frames);
    return buf;
}

// Speed modulation changes smaller than this leave the grain step alone.
constexpr double kSpeedModulationThreshold = 1e-9;

// The base of the grain engines (tone machines and time machine). The voice
// render reads a run of frames at a time through the run read of its
// sample's format, and asks for the next grain whenever framesLeft drops
// below 1.
class GrainEngine : public PlaybackEngineModule {
public:
    virtual void setGrainLength(int32_t frames) noexcept = 0;
    // Exchanges the output filter's history with the other channel's.
    virtual void swapChannelState() noexcept {}
    // Runs the engine's output filter, if any, over frames just read for
    // the channel whose history is live.
    virtual void filterOutput(float* out, int32_t frames) noexcept {}
    // Starts the next grain at the relative read position reached in the
    // ending one. Sets *wrapped (when given) on a loop wrap; false when the
    // play region has run out.
    virtual bool nextGrain(float position, bool* wrapped) noexcept = 0;

    // Writes the run's frames, all inside the current grain, and moves the
    // engine on by them.
    virtual void readRunFloat(const GrainRun& run) noexcept = 0;
    virtual void readRunInt24(const GrainRun& run) noexcept = 0;
    virtual void readRunInt16(const GrainRun& run) noexcept = 0;

    virtual void saveState() noexcept { mSaved = state; }
    virtual void restoreState() noexcept { state = mSaved; }
    virtual int32_t framesLeft(int32_t position) const noexcept = 0;
    virtual void syncPosition(const GrainEngine& other) noexcept { state.sourcePosition = other.state.sourcePosition; }

    // The run read of one frame format, for readers written over the format.
    template <class Frames>
    void readRun(const GrainRun& run) noexcept {
        if constexpr (Frames::kFormatCode == FloatFrames::kFormatCode)
            readRunFloat(run);
        else if constexpr (Frames::kFormatCode == Int24Frames::kFormatCode)
            readRunInt24(run);
        else
            readRunInt16(run);
    }

    void rewind(double start) noexcept override {
        state.markerHint = 0;
        state.sourcePosition = start;
        state.loopOffset = 0.0;
        looping = false;
        speedModulation = 0.0;
        pitchInput = 0.0;
    }

    void setSmooth(float s) noexcept {
        smooth = s >= kMinSmooth ? s : kMinSmooth;
        state.fadeIncrement = state.grainFrames != 0 ? 1.0f / (smooth * static_cast<float>(state.grainFrames)) : 1.0f;
    }
    void updateSpeedRatio() noexcept { step = std::min(speed * std::pow(4.0, speedModulation), kMaxGrainStep); }

    // Weight of a pair's new head: rises from 0 at the start of a grain to 1
    // after smooth * grainFrames frames.
    float crossfadeWeight() const noexcept { return crossfadeWeightAt(state.grainCounter); }
    float crossfadeWeightAt(int32_t counter) const noexcept {
        return crossfadeCurveAt(counter, state.fadeIncrement);
    }

    // The weights startWeight + w * (1 - startWeight) of the next n frames
    // of the grain (w their crossfade weights, as crossfadeWeightAt gives
    // them, through the kernel table's curve), into weights, as far as w
    // stays below 1 (it only grows within a grain); answers how many frames
    // that is.
    int32_t crossfadeWeights(int32_t n, float startWeight, float* weights) const noexcept;

    // Moves the engine on by a run read: the source position by the step
    // of each frame (the speed modulation changing the step after a frame),
    // the grain counter, and the pitch input to the run's last. With
    // sourcePositions, the source position before each frame goes there.
    void advanceRun(const GrainRun& run, double* sourcePositions = nullptr) noexcept {
        const int32_t n = run.frames;
        if (n <= 0)
            return;
        if (!run.speed) {
            const double x0 = state.sourcePosition;
            if (sourcePositions)
                for (int32_t k = 0; k < n; ++k)
                    sourcePositions[k] = x0 + k * step;
            state.sourcePosition = x0 + n * step;
        } else {
            for (int32_t k = 0; k < n; ++k) {
                if (sourcePositions)
                    sourcePositions[k] = state.sourcePosition;
                state.sourcePosition += step;
                const double m = run.speed[k];
                if (std::fabs(m - speedModulation) > kSpeedModulationThreshold) {
                    speedModulation = m;
                    updateSpeedRatio();
                }
            }
        }
        if (run.pitchInput)
            pitchInput = run.pitchInput[n - 1];
        state.grainCounter += n;
    }

    GrainState state;
    double pitchInput = 0.0; // per-frame input from the voice render
    double loopStart = 0.0;
    double loopEnd = 0.0;
    bool looping = false;
    // The grain ends when the read position, not the frame count, reaches
    // its length (the time machine).
    bool grainEndsByPosition = false;
    double step = 1.0;
    double speed = 1.0;
    double speedModulation = 0.0;
    float smooth = 1.0f;
    float formantShift = 1.0f;

protected:
    GrainEngine() = default;
    GrainEngine(const GrainEngine&) = default;
    GrainEngine& operator=(const GrainEngine&) = default;

    // A grain length of at least kMinGrainFrames and its fade increment.
    void setGrainFrames(double frames) noexcept {
        const double limited = std::clamp(frames, static_cast<double>(kMinGrainFrames), 1.0e9);
        state.grainFrames = static_cast<int32_t>(limited);
        state.fadeIncrement = 1.0f / (static_cast<float>(state.grainFrames) * smooth);
    }

    GrainState mSaved;
};

// The three run reads of a grain engine, all from the engine's one run
// template readRunHeads<Frames>(run).
template <class Engine>
class GrainEngineReads : public GrainEngine {
public:
    void readRunFloat(const GrainRun& run) noexcept final { self().template readRunHeads<FloatFrames>(run); }
    void readRunInt24(const GrainRun& run) noexcept final { self().template readRunHeads<Int24Frames>(run); }
    void readRunInt16(const GrainRun& run) noexcept final { self().template readRunHeads<Int16Frames>(run); }

private:
    Engine& self() noexcept { return static_cast<Engine&>(*this); }
};

// Instantiates an engine's run template for every format, in the file that
// defines it, so that calls the compiler resolves directly find them.
#define GW_GRAIN_ENGINE_READS(Engine)                                          \
    template void Engine::readRunHeads<FloatFrames>(const GrainRun&) noexcept; \
    template void Engine::readRunHeads<Int24Frames>(const GrainRun&) noexcept; \
    template void Engine::readRunHeads<Int16Frames>(const GrainRun&) noexcept;

// The tone machine's A-to-B blend over a run: blend[k] =
// clamp(2 (x_k - from) slope, -2, 2) / 2 as a float, for k < n, four frames
// at a time, with x_k = source[k], or x0 + k step without source (then
// within a few parts in 1e8); answers whether any is not 0.
bool blendWeights(const double* source, double x0, double step, int32_t n, double from, double slope,
                  float* blend) noexcept;
// The heads of a tone machine's run: pair A's new head and fading head,
// pair B's (b null while B weighs nothing), the new heads' weights over the
// first `fading` frames and the A-to-B blend.
struct GrainHeads {
    const float* a = nullptr;
    const float* tailA = nullptr;
    const float* b = nullptr;
    const float* tailB = nullptr;
    const float* weight = nullptr;
    int32_t fading = 0;
    const float* blend = nullptr;
};
// Mixes n frames of the heads into out (which may be heads.a), four frames
// at a time: within the first fading frames each pair is w x + (1 - w) tail
// with w = weight[k]; then, where v = blend[k] is not 0, (1 - v) A + v B.
void mixHeads(const GrainHeads& heads, float* out, int32_t n) noexcept;

// The two above through the kernel table (RenderKernels.h); their forms:
// four frames at a time, and eight at a time with AVX2 (given source
// positions keep to four), every frame's arithmetic the same in both.
namespace sse2 {
bool blendWeights(const double* source, double x0, double step, int32_t n, double from, double slope,
                  float* blend) noexcept;
void mixHeads(const GrainHeads& heads, float* out, int32_t n) noexcept;
} // namespace sse2
namespace avx2 {
bool blendWeights(const double* source, double x0, double step, int32_t n, double from, double slope,
                  float* blend) noexcept;
void mixHeads(const GrainHeads& heads, float* out, int32_t n) noexcept;
} // namespace avx2

// Steps a marker search walks from its hint before it bisects.
constexpr int32_t kMarkerWalkSteps = 8;

// Index of the marker at or before position, searching from hint; 0 when the
// position lies before the first marker.
int32_t markerAtOrBefore(const SliceMarkerList& list, int32_t position, int32_t hint) noexcept;

} // namespace render
