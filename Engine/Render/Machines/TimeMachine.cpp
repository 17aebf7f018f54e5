#include "Engine/Render/Machines/TimeMachine.h"

#include "Engine/Samples/SliceMarkerList.h"

#include <climits>
#include <cmath>

namespace render {
namespace {

// Grain-size modulation smaller than this leaves the grain length alone.
constexpr double kGrainSizeDeadZone = 0.001;
// The logarithmic grain-size scale: 0.3 ms at 0, 100 ms at 1.
constexpr double kLnTenThirds = 1.203972804325936;    // ln(10/3)
constexpr double kLnThousandThirds = 5.809142990314028; // ln(1000/3)
// A high-quality grain never spans more periods than this; a corrupt list of
// equal markers would otherwise be walked to its end at every grain.
constexpr int32_t kMaxPeriodWalk = 256;

// The grid point of grains of g frames at or below x (toward zero).
int32_t gridStart(double x, int32_t g) noexcept {
    return frameIndex(std::trunc(x * (1.0 / g)) * g);
}

} // namespace

TimeMachine::TimeMachine() noexcept {
    kind = PlaybackEngineKind::TimeMachine;
    grainEndsByPosition = true;
    state.grainLength = 1;
}

void TimeMachine::copySettings(const PlaybackEngineModule& groupEngine) noexcept {
    const auto* group = dynamic_cast<const TimeMachine*>(&groupEngine);
    if (!group)
        return;
    setGrainLength(group->state.grainLength);
    setSmooth(group->smooth);
    step = group->step;
    speed = group->speed;
}

void TimeMachine::rewind(double start) noexcept {
    GrainEngine::rewind(start);
    pitchInput = 0.0;
    nextGrain(0.0f, nullptr);
    fadeStartWeight = 1.0f;
    state.tailA = 0.0;
}

void TimeMachine::setGrainLength(int32_t frames) noexcept {
    state.grainLength = std::max(frames, kMinGrainLength);
    effectiveGrainLength = static_cast<float>(state.grainLength);
}

void TimeMachine::saveState() noexcept {
    GrainEngine::saveState();
    mSavedFadeStartWeight = fadeStartWeight;
}

void TimeMachine::restoreState() noexcept {
    GrainEngine::restoreState();
    fadeStartWeight = mSavedFadeStartWeight;
}

void TimeMachine::syncPosition(const GrainEngine& other) noexcept {
    state.sourcePosition = other.state.sourcePosition;
    nextGrain(0.0f, nullptr);
}

int32_t TimeMachine::modulatedGrainLength(double modulation) const noexcept {
    if (!(std::fabs(modulation) >= kGrainSizeDeadZone) || !(mSampleRate > 0.0f))
        return state.grainLength;
    const double ms = state.grainLength * 1000.0 / mSampleRate;
    const double u = std::clamp((std::log(ms) + kLnTenThirds) / kLnThousandThirds + modulation, 0.0, 1.0);
    return frameIndex(std::exp(u * kLnThousandThirds - kLnTenThirds) * 0.001 * mSampleRate);
}

double TimeMachine::leadFactor(double step) noexcept {
    if (step >= 1.0)
        return 0.5 - 0.5 * step;
    if (step < 0.25)
        return 8.0;
    return 0.5 / (step * step) - 0.5;
}

bool TimeMachine::nextGrain(float position, bool* wrapped) noexcept {
    GrainState& s = state;
    fadeStartWeight = 0.0f;
    s.tailA = s.grainStartA + static_cast<double>(position);
    if (looping && s.sourcePosition + s.loopOffset >= loopEnd) {
        if (wrapped)
            *wrapped = true;
        s.loopOffset = s.sourcePosition + s.loopOffset - loopEnd;
        s.sourcePosition = loopStart;
    }
    const double x = s.sourcePosition + s.loopOffset;
    if (!(x < endFrame))
        return false;

    int32_t g = modulatedGrainLength(pitchInput);
    if (std::fabs(pitchInput) >= kGrainSizeDeadZone)
        effectiveGrainLength = static_cast<float>(g);
    // A grain of no frames would never end; one frame is the least.
    g = std::max(g, kMinGrainFrames);

    s.grainCounter = 0;
    if (!hiQuality) {
        s.grainStartA = gridStart(x, g);
        setGrainFrames(g);
        return true;
    }

    const SliceMarkerList* markers = markerList;
    const int32_t n = markers ? markers->count() : 0;
    if (n <= 0) {
        // Without period markers the grain falls back to the grid.
        s.grainStartA = gridStart(x, g);
        setGrainFrames(g);
        return true;
    }
    float level = markers->flagsAsFloat(std::clamp(s.markerHint, 0, n - 1));
    if (!std::isfinite(level))
        level = 0.0f;
    const double target = x + s.grainFrames * leadFactor(step) * level;
    s.markerHint = markerAtOrBefore(*markers, frameIndex(target), s.markerHint);
    s.grainStartA = markers->position(s.markerHint);

    // Whole periods up to the grain length. Where the markers stop short of
    // it, the grain runs to the grain length or the play end, whichever
    // comes first.
    double length = std::min<double>(g, static_cast<double>(endFrame) - s.grainStartA);
    mWalkSteps = 0;
    for (int32_t k = s.markerHint + 1; k < n && mWalkSteps < kMaxPeriodWalk; ++k) {
        ++mWalkSteps;
        const int32_t m = markers->position(k);
        const double len = static_cast<double>(m) - s.grainStartA;
        if (m >= endFrame || len >= g) {
            length = len;
            break;
        }
    }
    setGrainFrames(length);
    return true;
}

template <class Frames>
void TimeMachine::readRunHeads(const GrainRun& run) noexcept {
    GrainState& s = state;
    const int32_t n = std::min(run.frames, kMaxGrainRunFrames);
    readHeadRun<Frames>(run, s.grainStartA, run.out, n);
    // The crossfade's weights until the new head stands alone; the weight
    // only grows within a grain, and past the crossfade the fading head
    // weighs nothing, so its reads are skipped.
    alignas(64) float weight[kMaxGrainRunFrames];
    const int32_t fading = crossfadeWeights(n, fadeStartWeight, weight);
    if (fading > 0) {
        alignas(64) float tail[kMaxGrainRunFrames];
        readHeadRun<Frames>(run, s.tailA, tail, fading);
        float* out = run.out;
        for (int32_t k = 0; k < fading; ++k)
            out[k] = weight[k] * out[k] + (1.0f - weight[k]) * tail[k];
    }
    advanceRun(run);
}

GW_GRAIN_ENGINE_READS(TimeMachine)

} // namespace render
