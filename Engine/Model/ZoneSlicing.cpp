// A zone's slice markers: equal slices, transient slices, the region's own
// bounds as markers, and keeping the markers the user placed.

#include "Engine/Model/Group.h"
#include "Engine/Model/ModelServices.h"
#include "Engine/Model/Zone.h"
#include "Engine/Samples/Sample.h"
#include "Engine/Samples/SampleEnvelope.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr int32_t kUserMarkerFlag = 1;
// The transient scan: the envelope's window, the frames the running mean
// looks back over, and the frames after a transient in which no other counts.
constexpr int32_t kEnvelopeWindow = SampleEnvelope::kZoneWindowLength;
constexpr int32_t kMeanFrames = 800;
constexpr int32_t kHoldOffFrames = 500;
constexpr double kRiseScale = 40.0;
constexpr double kMaxThreshold = 128.0;
constexpr double kMinMean = 1e-6;

// Moves the user's markers into kept and empties the zone's list.
void takeUserMarkers(SliceMarkerList& markers, SliceMarkerList& kept)
{
    if (markers.hasData()) {
        std::vector<int32_t> users;
        for (int32_t i = 0; i < markers.count(); ++i)
            if (markers.flags(i) & kUserMarkerFlag)
                users.push_back(i);
        if (!users.empty() && kept.resize(static_cast<int32_t>(users.size()), markers.length())) {
            for (size_t k = 0; k < users.size(); ++k) {
                kept.setPosition(static_cast<int32_t>(k), markers.position(users[k]));
                kept.setFlags(static_cast<int32_t>(k), markers.flags(users[k]));
            }
        }
    }
    markers.release();
    markers.startMarkerIndex = -1;
    markers.endMarkerIndex = -1;
    for (LoopRecord& loop : markers.sliceLoops)
        loop.reset();
}

// Puts the new positions into the zone's list over material of length
// frames, with the user's markers merged back.
void setMarkers(SliceMarkerList& markers, const std::vector<int32_t>& positions, int32_t length,
                const SliceMarkerList& kept)
{
    if (!markers.resize(static_cast<int32_t>(positions.size()), length))
        return;
    for (size_t i = 0; i < positions.size(); ++i)
        markers.setPosition(static_cast<int32_t>(i), positions[i]);
    if (kept.hasData())
        markers.merge(kept, true);
}

// The index of the marker at position, adding one flagged as a region bound
// when there is none.
int32_t boundMarker(SliceMarkerList& markers, int32_t position, bool dropOldBounds)
{
    bool hit = false;
    int32_t index = markers.insert(position, hit, dropOldBounds);
    if (index < 0) {
        // After the last marker (or no marker at all): append it.
        SliceMarkerList one;
        if (!one.resize(1, markers.length()))
            return -1;
        one.setPosition(0, position);
        markers.merge(one, false);
        index = markers.count() - 1;
    }
    if (!hit)
        markers.setFlags(index, SliceMarkerList::kRegionBoundFlag);
    return index;
}

} // namespace

int32_t Zone::regionEnd() const
{
    if (!sample)
        return 0;
    const int64_t frames = std::max(sample->frameCount, 0);
    return static_cast<int32_t>(std::clamp<int64_t>(frames + std::min(sampleEnd, 0), 0, frames));
}

void Zone::markRegionBounds()
{
    if (!sliceMarkers.hasData() || !sample)
        return;
    const int32_t end = regionEnd();
    const int32_t start = std::clamp(sampleStart, 0, end);
    sliceMarkers.startMarkerIndex = boundMarker(sliceMarkers, start, true);
    sliceMarkers.endMarkerIndex = boundMarker(sliceMarkers, end, false);
}

void Zone::refreshSliceEngine()
{
    modelServices().refreshZoneSliceEngine(*this);
}

void Zone::validateLoops()
{
    modelServices().validateZoneLoops(*this);
}

bool Zone::recomputeSlices(int32_t slices)
{
    if (!sample || slices < 1)
        return false;
    SliceMarkerList kept;
    takeUserMarkers(sliceMarkers, kept);
    const int32_t end = regionEnd();
    const int32_t start = std::clamp(sampleStart, 0, end);
    const int32_t step = (end - start) / slices;
    std::vector<int32_t> positions(static_cast<size_t>(slices) + 1);
    for (int32_t i = 0; i < slices; ++i)
        positions[static_cast<size_t>(i)]
            = static_cast<int32_t>(std::min<int64_t>(start + static_cast<int64_t>(i) * step, end));
    positions.back() = end;
    setMarkers(sliceMarkers, positions, sample->frameCount, kept);
    markRegionBounds();
    validateLoops();
    refreshSliceEngine();
    return true;
}

int32_t Zone::recomputeSampleRegion(float sensitivity)
{
    if (!sample)
        return 0;
    if (sample->isStreamed()) {
        sliceMarkers.resize(0, sample->frameCount);
        markRegionBounds();
        validateLoops();
        refreshSliceEngine();
        return 0;
    }
    SampleEnvelope& envelope = sampleEnvelope();
    envelope.update(sample, kEnvelopeWindow, SampleEnvelope::kZoneCutoff);
    const std::vector<float>& e = envelope.values();
    const int32_t end = regionEnd();
    if (e.size() < static_cast<size_t>(end) || end <= 0)
        return 0;
    slicerSens = sensitivity;
    const double threshold = std::exp((1.0 - static_cast<double>(sensitivity)) * std::log(kMaxThreshold));

    SliceMarkerList kept;
    takeUserMarkers(sliceMarkers, kept);
    const int32_t start = std::clamp(sampleStart, 0, end);
    std::vector<int32_t> positions{start};
    // The running mean covers the frames scanned so far, at most the last
    // kMeanFrames of them: a region that starts late must not subtract
    // values it never added.
    double sum = kMinMean;
    int32_t hold = 0;
    for (int32_t i = start + 1; i < end - kEnvelopeWindow; ++i) {
        sum += e[static_cast<size_t>(i)];
        const int32_t scanned = i - start;
        if (scanned > kMeanFrames)
            sum -= e[static_cast<size_t>(i - kMeanFrames)];
        const double mean = std::max(sum / std::min(scanned, kMeanFrames), kMinMean);
        const double rise = (e[static_cast<size_t>(i)] - e[static_cast<size_t>(i - 1)]) / mean * kRiseScale;
        if (rise > threshold && hold == 0) {
            if (i > kEnvelopeWindow) {
                positions.push_back(i);
                if (static_cast<int32_t>(positions.size()) >= kMaxTransientMarkers)
                    break;
            }
            hold = kHoldOffFrames;
        }
        if (hold > 0)
            --hold;
    }
    if (positions.back() > end)
        positions.back() = end;
    else if (positions.back() < end)
        positions.push_back(end);
    setMarkers(sliceMarkers, positions, static_cast<int32_t>(e.size()), kept);
    markRegionBounds();
    validateLoops();
    refreshSliceEngine();
    return static_cast<int32_t>(positions.size());
}
