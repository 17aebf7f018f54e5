/*
 * Limits a zone's ranges and played region, sets its sample's playback rate and decides when two
 * zones can become one. The region is a start counted from the first frame and an end counted back
 * from the last, and each setter limits its value against the other's current one. The group hears
 * of a changed length through extendGroupTimeRanges, which the setters do not call.
 */
#include "Engine/Model/Zone.h"

#include "Engine/Model/Group.h"
#include "Engine/Samples/Sample.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <utility>

namespace {

// Adjacent ranges count too: 10..20 and 21..30 touch because 21 <= 20 + 1. The sums are made in
// int, so a bound of 255 does not wrap.
bool touches(uint8_t lowA, uint8_t highA, uint8_t lowB, uint8_t highB)
{
    return lowA <= highB + 1 && lowB <= highA + 1;
}

// Whether a's key and velocity ranges both lie inside b's.
bool within(const ZoneRange& a, const ZoneRange& b)
{
    return a.lowKey >= b.lowKey && a.highKey <= b.highKey && a.lowVelocity >= b.lowVelocity
        && a.highVelocity <= b.highVelocity;
}

// Levels, pans and tunings closer than this count as equal.
constexpr float kMergeTolerance = 1e-6f;

} // namespace

Zone::Zone() = default;

Zone::~Zone()
{
    sliceSequence.clear();
    sliceMarkers.release();
}

void Zone::setSampleBeats(float rate)
{
    if (!sample)
        return;
    // The fraction is cut off first, so a rate between 0 and 1 counts as 0 and gives the factor
    // 1.0. A 44100 Hz sample at 48000 gets 0.91875.
    const auto whole = static_cast<int32_t>(rate);
    sample->targetRate = whole;
    sample->pitchFactor = whole != 0 && sample->sampleRate != 0
                              ? static_cast<double>(sample->sampleRate) / static_cast<double>(whole)
                              : 1.0;
}

void Zone::setDefaults()
{
    playable = 0;
    sample = nullptr;
    lowVelocity = highVelocity = lowKey = highKey = 0;
    rootKey = 36;
    fadeLowVelo = fadeHighVelo = fadeLowKey = fadeHighKey = 0;
    zoneVolume = 1.0f;
    zonePan = 0.5f;
    zoneTune = 1.0f;
    for (LoopRecord& loop : loops)
        loop.reset();
    sampleStart = 0;
    sampleEnd = 0;
    sourceZoneIdx = -1;
    sourceZoneSliceIdx = -1;
    expandedSliceKey = -1;
    origTempo = -1.0f;
    sampleNameConflict = 0;
    slicerSens = 0.0f;
    mRetriggerInfo = RetriggerInfo();
}

void Zone::clampRanges()
{
    lowKey = std::min<uint8_t>(lowKey, 127);
    highKey = std::min<uint8_t>(highKey, 127);
    rootKey = std::min<uint8_t>(rootKey, 127);
    lowVelocity = std::clamp<uint8_t>(lowVelocity, 1, 127);
    highVelocity = std::clamp<uint8_t>(highVelocity, 1, 127);
    if (lowKey > highKey)
        std::swap(lowKey, highKey);
    if (lowVelocity > highVelocity)
        std::swap(lowVelocity, highVelocity);
}

namespace {

constexpr int64_t kMinPlayedFrames = 4;

} // namespace

// Limited by the current sampleEnd, so the order of calls matters when both ends move. With 1000
// frames and sampleEnd at -900, a start of 500 is cut to 96; calling setSampleEnd(0) first lets it
// stand.
void Zone::setSampleStart(int32_t start)
{
    int64_t s = std::max<int32_t>(start, 0);
    if (sample) {
        const int64_t last = int64_t(std::max(sample->frameCount, 0)) + std::min(sampleEnd, 0);
        if (s + kMinPlayedFrames > last)
            s = last - kMinPlayedFrames;
    }
    // Note starts read the region while the editor moves it.
    std::atomic_ref<int32_t>(sampleStart)
        .store(static_cast<int32_t>(std::max<int64_t>(s, 0)), std::memory_order_relaxed);
}

void Zone::setSampleEnd(int32_t end)
{
    int64_t e = std::min<int32_t>(end, 0);
    if (sample) {
        const int64_t frames = std::max(sample->frameCount, 0);
        // With 1000 frames and a start of 950, an end of -100 would leave 900 < 954, so it becomes
        // 950 - 1000 + 4 = -46. A sample of fewer than 4 frames gives a positive value here, which
        // the clamp below brings back to 0.
        if (frames + e < sampleStart + kMinPlayedFrames)
            e = sampleStart - frames + kMinPlayedFrames;
    }
    std::atomic_ref<int32_t>(sampleEnd).store(static_cast<int32_t>(std::clamp<int64_t>(e, INT32_MIN, 0)),
                                              std::memory_order_relaxed);
}

bool Zone::canMergeWith(const Zone& other, ZoneRange* merged) const
{
    const auto near = [](float a, float b) { return std::fabs(a - b) < kMergeTolerance; };
    if (&other == this || sample != other.sample || group != other.group || rootKey != other.rootKey
        || !near(zoneVolume, other.zoneVolume) || !near(zonePan, other.zonePan) || !near(zoneTune, other.zoneTune)
        || !loopsEqual(loops, other.loops))
        return false;
    const bool sameKeys = lowKey == other.lowKey && highKey == other.highKey;
    const bool sameVelocities = lowVelocity == other.lowVelocity && highVelocity == other.highVelocity;
    // merged is the bounding box of both zones. Without an equal axis or full containment it could
    // cover key and velocity pairs that neither zone plays.
    const bool mergeable = (sameKeys && touches(lowVelocity, highVelocity, other.lowVelocity, other.highVelocity))
        || (sameVelocities && touches(lowKey, highKey, other.lowKey, other.highKey))
        || within(range(), other.range()) || within(other.range(), range());
    if (mergeable && merged) {
        merged->lowKey = std::min(lowKey, other.lowKey);
        merged->highKey = std::max(highKey, other.highKey);
        merged->lowVelocity = std::min(lowVelocity, other.lowVelocity);
        merged->highVelocity = std::max(highVelocity, other.highVelocity);
    }
    return mergeable;
}

void Zone::extendGroupTimeRanges(bool playedPartOnly, bool force, ModelServices* rebuild)
{
    if (!sample || !group || sampleRate <= 0.0f)
        return;
    // Frames are turned into time at the zone's own sampleRate: 44100 frames at 44100 Hz with
    // sampleStart 11025 and sampleEnd -11025 leave 22050 frames, or 500 ms.
    double frames = static_cast<uint32_t>(sample->frameCount);
    if (playedPartOnly)
        frames = std::max(0.0, frames - sampleStart + std::min(sampleEnd, 0));
    group->extendTimeRanges(static_cast<float>(frames / sampleRate * 1000.0), force, rebuild);
}
