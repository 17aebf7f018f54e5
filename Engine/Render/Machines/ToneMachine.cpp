#include "Engine/Render/Machines/ToneMachine.h"

#include "Engine/Effects/Filters/FilterDesign.h"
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

    // The four heads are mixed in one pass; float frames read whole are
    // taken from the sample where they lie. Before the blend pair B weighs
    // nothing: its reads are skipped.
    alignas(64) float tailA[kMaxGrainRunFrames];
    alignas(64) float b[kMaxGrainRunFrames];
    alignas(64) float tailB[kMaxGrainRunFrames];
    GrainHeads heads;
    heads.a = headValues<Frames>(run, s.grainStartA, run.out, n);
    heads.weight = weight;
    heads.fading = fading;
    if (fading > 0)
        heads.tailA = headValues<Frames>(run, s.tailA, tailA, fading);
    if (blended) {
        heads.b = headValues<Frames>(run, s.grainStartB, b, n);
        if (fading > 0)
            heads.tailB = headValues<Frames>(run, s.tailB, tailB, fading);
        heads.blend = blend;
    }
    mixHeads(heads, run.out, n);
}

namespace {

// The truncated cosine series of the filter designs; 1 near 0.
double cosineP(double z) noexcept {
    if (z > -0.0001 && z < 0.0001)
        return 1.0;
    const double z2 = z * z;
    return 1.0 - 0.5 * z2 + 0.041666668 * z2 * z2 - 0.0013888889 * z2 * z2 * z2;
}

} // namespace

ToneMachineFiltered::ToneMachineFiltered() noexcept {
    kind = PlaybackEngineKind::ToneMachineFiltered;
    mDcFilter.on = true;
}

void ToneMachineFiltered::setSampleRate(float rate) noexcept {
    ToneMachine::setSampleRate(rate);
    // The 2-pole Butterworth low-pass at 1 radian per sample, moved to a
    // high-pass at the corner by the transform z^-1 -> -(z^-1 + alpha) /
    // (1 + alpha z^-1), then scaled to unit gain at the Nyquist frequency.
    SectionCoefficients proto;
    designButterworthSection(0, 2, proto);
    const double p1 = proto.b1, p2 = proto.b0, p3 = proto.a1, p4 = proto.a2, p5 = proto.b2;
    const double fs = rate > 0.0f ? rate : 44100.0;
    const double c = (kCornerHz / (0.5 * fs)) * (kPi / 2.0) * kCornerFactor;
    const double alpha = -cosineP(0.5 + c) / cosineP(c - 0.5);
    const double a = alpha, aa = alpha * alpha;
    const double f = 1.0 / (1.0 + a * p3 - aa * p4);
    double b0 = (p5 - a * p1 + aa * p2) * f;
    double b1 = -(p1 - 2.0 * a * p5 - 2.0 * a * p2 + aa * p1) * f;
    double b2 = (p2 - a * p1 + aa * p5) * f;
    const double a1 = -(2.0 * a + p3 - 2.0 * a * p4 + aa * p3) * f;
    const double a2 = (p4 - a * p3 - aa) * f;
    const double g = (1.0 + a1 - a2) / (b0 - b1 + b2);
    b0 *= g;
    b1 *= g;
    b2 *= g;
    mDcFilter.setCoefficients(static_cast<float>(b0), static_cast<float>(b1), static_cast<float>(b2),
                              static_cast<float>(a1), static_cast<float>(a2));
    mDcFilter.clear();
}

void ToneMachineFiltered::rewind(double start) noexcept {
    ToneMachine::rewind(start);
    mDcFilter.clear();
}

void ToneMachineFiltered::dcCoefficients(float (&c)[5]) const noexcept {
    c[0] = mDcFilter.b0;
    c[1] = mDcFilter.b1;
    c[2] = mDcFilter.b2;
    c[3] = mDcFilter.a1;
    c[4] = mDcFilter.a2;
}

GW_GRAIN_ENGINE_READS(ToneMachine)

} // namespace render
