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

template <class Frames, bool Interpolate>
float ToneMachine::readHeads(const ChannelView& channel, double p) noexcept {
    GrainState& s = state;
    constexpr auto head = &headValue<Frames, Interpolate>;
    const float w = crossfadeWeight();
    const float v = std::clamp(static_cast<float>(2.0 * (s.sourcePosition - blendStart) * blendRate), -2.0f, 2.0f) * 0.5f;
    // Past the crossfade the fading heads weigh nothing, and before the
    // blend pair B does: skipping their reads leaves the result unchanged.
    const bool faded = w == 1.0f;
    const float a = faded ? head(channel, p + s.grainStartA)
                          : w * head(channel, p + s.grainStartA) + (1.0f - w) * head(channel, p + s.tailA);
    float result = a;
    if (v != 0.0f) {
        const float b = faded ? head(channel, p + s.grainStartB)
                              : w * head(channel, p + s.grainStartB) + (1.0f - w) * head(channel, p + s.tailB);
        result = (1.0f - v) * a + v * b;
    }
    s.sourcePosition += step;
    ++s.grainCounter;
    return result;
}

GW_GRAIN_ENGINE_READS(ToneMachine)

} // namespace render
