#include "Engine/Render/ToneMachine.h"

#include "Engine/Samples/SliceMarkerList.h"

#include <climits>
#include <cmath>

namespace render {
namespace {

// Source distances per grain below this count as standing still.
constexpr double kTinyGrainDistance = 0.0001;

} // namespace

ToneMachine::ToneMachine() noexcept {
    kind = PlaybackEngineKind::ToneMachine;
    state.grainLength = -1;
}

void ToneMachine::copySettings(const PlaybackEngineModule& groupEngine) noexcept {
    const auto* group = dynamic_cast<const ToneMachine*>(&groupEngine);
    if (!group)
        return;
    formantShift = group->formantShift;
    setSmooth(group->smooth);
    step = group->step;
    speed = group->speed;
}

void ToneMachine::rewind(double start) noexcept {
    GrainEngine::rewind(start);
    pitchInput = 1.0;
    state.tailB = 0.0;
    nextGrain(0.0f, nullptr);
}

void ToneMachine::setGrainLength(int32_t frames) noexcept {
    state.grainLength = std::max(frames, kMinGrainLength);
}

void ToneMachine::syncPosition(const GrainEngine& other) noexcept {
    state.sourcePosition = other.state.sourcePosition;
    nextGrain(0.0f, nullptr);
}

bool ToneMachine::nextGrain(float position, bool* wrapped) noexcept {
    GrainState& s = state;
    s.tailA = position + s.grainStartA;
    s.tailB = position + s.grainStartB;
    // A pitch above the grain length would leave no frame in the grain.
    const double frames = pitchInput > 0.0 ? s.grainLength / pitchInput : 0.0;
    setGrainFrames(std::isfinite(frames) ? frames : 0.0);

    if (looping && s.sourcePosition + s.loopOffset >= loopEnd) {
        if (wrapped)
            *wrapped = true;
        s.loopOffset = s.sourcePosition + s.loopOffset - loopEnd;
        s.sourcePosition = loopStart;
    }
    const double x = s.sourcePosition + s.loopOffset;
    s.grainCounter = 0;
    if (!markerList || markerList->count() <= 0)
        return false;
    const SliceMarkerList& markers = *markerList;
    const int32_t n = markers.count();

    s.markerHint = markerAtOrBefore(markers, frameIndex(x), s.markerHint);
    s.grainStartA = markers.position(s.markerHint);

    // Marker B: the first marker after A that a whole number of grain
    // distances D reaches, unless the loop end or the play end comes first.
    // Instead of stepping T by D towards the next marker one grain at a time,
    // it jumps there in one go, so the search ends after a few lookups
    // however slow the speed or far apart the markers.
    const int32_t oldB = s.grainStartB;
    double d = s.grainFrames * step;
    if (!std::isfinite(d))
        d = 0.0;
    double target = x + d;
    const bool tiny = d < kTinyGrainDistance;
    bool crossed = false;
    int32_t index = s.markerHint;
    mSearchSteps = 0;
    for (;;) {
        ++mSearchSteps;
        if (looping && target >= loopEnd) {
            crossed = true;
            break;
        }
        if (target >= endFrame)
            return false;
        index = markerAtOrBefore(markers, frameIndex(target), index);
        s.grainStartB = markers.position(index);
        if (tiny || s.grainStartB > s.grainStartA)
            break;
        if (s.grainStartB >= endFrame)
            return false;
        double goal = index + 1 < n ? static_cast<double>(markers.position(index + 1)) : static_cast<double>(endFrame);
        goal = std::min(goal, static_cast<double>(endFrame));
        if (looping)
            goal = std::min(goal, loopEnd);
        const double grains = std::max(1.0, std::ceil((goal - target) / d));
        target += grains * d;
        if (target < goal)
            target += d;
    }
    if (crossed) {
        index = markerAtOrBefore(markers, frameIndex(loopStart), index);
        s.grainStartB = markers.position(index);
    }
    if (s.grainStartB == oldB && !crossed)
        return true;

    blendStart = s.sourcePosition;
    s.tailA = s.tailB;
    s.tailB = s.tailB + (s.grainStartB - s.grainStartA);
    const double span = target - x;
    blendRate = span >= 1.0 ? 1.0 / span : 0.0;
    return true;
}

template <class Frames>
void ToneMachine::readRunHeads(const GrainRun& run) noexcept {
    GrainState& s = state;
    const int32_t n = std::min(run.frames, kMaxGrainRunFrames);
    // The weights of the new heads until they stand alone (the weight only
    // grows within a grain), and the A-to-B blend along the source position.
    alignas(64) float weight[kMaxGrainRunFrames];
    const int32_t fading = crossfadeWeights(n, 0.0f, weight);
    // The source position before each frame: along the step, or as the
    // speed modulation moves it.
    alignas(64) double source[kMaxGrainRunFrames];
    const double x0 = s.sourcePosition;
    const double stepBefore = step;
    advanceRun(GrainRun{run.channel, nullptr, n, 0.0, 1.0, nullptr, false, false, 0.0, run.speed, run.pitchInput},
               run.speed ? source : nullptr);
    alignas(64) float blend[kMaxGrainRunFrames];
    const bool blended =
        blendWeights(run.speed ? source : nullptr, x0, stepBefore, n, blendStart, blendRate, blend);

    alignas(64) float tail[kMaxGrainRunFrames];
    float* a = run.out;
    readHeadRun<Frames>(run, s.grainStartA, a, n);
    if (fading > 0) {
        readHeadRun<Frames>(run, s.tailA, tail, fading);
        for (int32_t k = 0; k < fading; ++k)
            a[k] = weight[k] * a[k] + (1.0f - weight[k]) * tail[k];
    }
    // Before the blend pair B weighs nothing: its reads are skipped.
    if (!blended)
        return;
    alignas(64) float b[kMaxGrainRunFrames];
    readHeadRun<Frames>(run, s.grainStartB, b, n);
    if (fading > 0) {
        readHeadRun<Frames>(run, s.tailB, tail, fading);
        for (int32_t k = 0; k < fading; ++k)
            b[k] = weight[k] * b[k] + (1.0f - weight[k]) * tail[k];
    }
    mixBlend(a, b, blend, n);
}

GW_GRAIN_ENGINE_READS(ToneMachine)

} // namespace render
