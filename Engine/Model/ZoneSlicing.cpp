// A zone's slice markers: equal slices, transient slices, the region's own
// bounds as markers, and keeping the markers the user placed.

#include "Engine/Model/Group.h"
#include "Engine/Model/ModelServices.h"
#include "Engine/Model/Zone.h"
#include "Engine/Samples/Sample.h"
#include "Engine/Samples/SampleEnvelope.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

constexpr int32_t kUserMarkerFlag = 1;
// The transient scan: the envelope's window, the frames the running mean
// looks back over, and the frames after a transient in which no other counts.
constexpr int32_t kEnvelopeWindow = SampleEnvelope::kZoneWindowLength;
constexpr int32_t kMeanFrames = 800;
constexpr int32_t kHoldOffFrames = 500;
// A rise from one frame to the next as large as the running mean scores 40. The threshold it is
// held against lies between 1 and kMaxThreshold for sensitivities 1 to 0.
constexpr double kRiseScale = 40.0;
constexpr double kMaxThreshold = 128.0;
// Floor of the running mean, so that silence does not lead to a division by zero.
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
    // The user's markers have been copied by now, so the list can go. The bound indices stay -1
    // until markRegionBounds finds them again.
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
    // A marker that was already there keeps its flags, so a user marker lying on a region bound
    // still survives the next slicing.
    if (!hit)
        markers.setFlags(index, SliceMarkerList::kRegionBoundFlag);
    return index;
}

// Decides whether snapping has changed a record. The crossfade belongs here because snapping can
// shorten it together with moving the start.
bool sameLoop(const LoopRecord& a, const LoopRecord& b)
{
    return a.loopStart == b.loopStart && a.loopLength == b.loopLength && a.loopCount == b.loopCount
           && a.alternatingLoop == b.alternatingLoop && a.mode == b.mode && a.loopTuning == b.loopTuning
           && a.xfadeLength == b.xfadeLength;
}

} // namespace

int32_t Zone::regionEnd() const
{
    if (!sample)
        return 0;
    const int64_t frames = std::max(sample->frameCount, 0);
    // With 1000 frames, a sampleEnd of -100 gives 900, and one of -1200 gives 0 instead of a
    // negative frame.
    return static_cast<int32_t>(std::clamp<int64_t>(frames + std::min(sampleEnd, 0), 0, frames));
}

void Zone::markRegionBounds()
{
    if (!sliceMarkers.hasData() || !sample)
        return;
    const int32_t end = regionEnd();
    const int32_t start = std::clamp(sampleStart, 0, end);
    // The start goes first and alone asks for old bounds to be dropped; the same request for the
    // end would put the start marker just made at risk. As end is never before start, adding it
    // does not shift the start's index.
    sliceMarkers.startMarkerIndex = boundMarker(sliceMarkers, start, true);
    sliceMarkers.endMarkerIndex = boundMarker(sliceMarkers, end, false);
}

void Zone::refreshSliceEngine(ModelServices& services)
{
    services.refreshZoneSliceEngine(*this);
}

void Zone::validateLoops()
{
    if (!group || group->grain.type != kGrainSliceMachine)
        return;
    LoopRecord snapped[kLoopRecords];
    LoopRecord snappedSlices[kLoopRecords];
    std::copy(std::begin(loops), std::end(loops), snapped);
    // Records note starts read are written only when they change.
    if (!snapLoopsToMarkers(*this, snapped, snappedSlices))
        return;
    std::copy(std::begin(snapped), std::end(snapped), loops);
    std::copy(std::begin(snappedSlices), std::end(snappedSlices), sliceMarkers.sliceLoops);
}

bool Zone::recomputeSlices(int32_t slices, ModelServices& services)
{
    if (!sample || slices < 1)
        return false;
    SliceMarkerList kept;
    takeUserMarkers(sliceMarkers, kept);
    const int32_t end = regionEnd();
    const int32_t start = std::clamp(sampleStart, 0, end);
    // Whole-number division, so the last slice takes the remainder: 1000 frames in 3 slices give a
    // step of 333 and markers at 0, 333, 666 and 1000.
    const int32_t step = (end - start) / slices;
    std::vector<int32_t> positions(static_cast<size_t>(slices) + 1);
    for (int32_t i = 0; i < slices; ++i)
        positions[static_cast<size_t>(i)]
            = static_cast<int32_t>(std::min<int64_t>(start + static_cast<int64_t>(i) * step, end));
    positions.back() = end;
    setMarkers(sliceMarkers, positions, sample->frameCount, kept);
    // The order matters: loops snap onto markers, so the bounds must be in the list before
    // validateLoops, and the engine is refreshed last to see the final markers and loops.
    markRegionBounds();
    validateLoops();
    refreshSliceEngine(services);
    return true;
}

int32_t Zone::recomputeSampleRegion(float sensitivity, ModelServices& services)
{
    if (!sample)
        return 0;
    if (sample->isStreamed()) {
        sliceMarkers.resize(0, sample->frameCount);
        markRegionBounds();
        validateLoops();
        refreshSliceEngine(services);
        return 0;
    }
    SampleEnvelope& envelope = sampleEnvelope();
    envelope.update(sample, kEnvelopeWindow, SampleEnvelope::kZoneCutoff);
    const std::vector<float>& e = envelope.values();
    const int32_t end = regionEnd();
    // Checked before takeUserMarkers empties the list, so a missing or short envelope leaves the
    // markers and slicerSens as they were.
    if (e.size() < static_cast<size_t>(end) || end <= 0)
        return 0;
    slicerSens = sensitivity;
    // This is 128 to the power of 1 - sensitivity: 1 at sensitivity 1, about 11.3 at 0.5 and 128
    // at 0. With kRiseScale, a rise must exceed 2.5 % of the mean at sensitivity 1 and 3.2 times
    // the mean at 0.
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
        // The first value added is that of start + 1, and at scanned = 801 it is the first to
        // leave, so the sum holds at most 800 values and the divisor below matches their number.
        if (scanned > kMeanFrames)
            sum -= e[static_cast<size_t>(i - kMeanFrames)];
        const double mean = std::max(sum / std::min(scanned, kMeanFrames), kMinMean);
        const double rise = (e[static_cast<size_t>(i)] - e[static_cast<size_t>(i - 1)]) / mean * kRiseScale;
        if (rise > threshold && hold == 0) {
            // A rise within the sample's first window gets no marker but still starts the
            // hold-off.
            if (i > kEnvelopeWindow) {
                positions.push_back(i);
                // The start marker is counted, so the scan ends after 255 transients; the region's
                // end is still added afterwards.
                if (static_cast<int32_t>(positions.size()) >= kMaxTransientMarkers)
                    break;
            }
            // Counted down from this same frame on, so the next transient can come 500 frames
            // later at the earliest.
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
    refreshSliceEngine(services);
    // Counts the start, the transients and the end, but not the user markers merged back in.
    return static_cast<int32_t>(positions.size());
}

bool snapLoopsToMarkers(const Zone& zone, LoopRecord* loops, LoopRecord* sliceLoops)
{
    const SliceMarkerList& markers = zone.sliceMarkers;
    if (!markers.hasData() || !zone.sample)
        return false;
    const int32_t m = markers.count();
    if (m <= 0)
        return false;
    const int32_t regionEnd = zone.sampleEnd <= 0 ? zone.sample->frameCount + zone.sampleEnd : zone.sampleEnd;
    // The last record is the "no loop" one and is not snapped.
    for (int l = 0; l < kLoopRecords - 1; ++l) {
        LoopRecord& loop = loops[l];
        if (loop.mode < kLoopUntilEnd)
            continue;
        if (loop.loopStart + loop.loopLength > regionEnd)
            loop.loopLength = regionEnd - loop.loopStart;
        int32_t j = 0;
        while (j < m && markers.position(j) < loop.loopStart)
            ++j;
        // The loop starts behind the last marker, so there is nothing to snap it to; only the trim
        // to the region's end applies.
        if (j == m)
            continue;
        const int32_t oldEnd = loop.loopStart + loop.loopLength;
        int32_t start = markers.position(j);
        // A loop may not start on the last marker, as no later marker would be left to end it, so
        // it takes the one before.
        if (j == m - 1 && j > 0) {
            start = markers.position(j - 1);
        } else if (j > 0) {
            const int32_t before = markers.position(j - 1);
            // The nearer marker wins, the earlier one on a tie: between 1000 and 2000, a start of
            // 1400 or 1500 goes to 1000 and one of 1600 to 2000.
            if (std::abs(loop.loopStart - before) <= std::abs(markers.position(j) - loop.loopStart))
                start = before;
        }
        loop.loopStart = start;
        // Measured from the old end, so that moving the start does not move the end before it is
        // snapped in its turn.
        loop.loopLength = std::max(oldEnd - start, kMinLoopFrames);
        const int32_t end = loop.loopStart + loop.loopLength;
        for (int32_t k = j; k < m; ++k) {
            if (markers.position(k) < end)
                continue;
            int32_t snapped = markers.position(k);
            if (k > 0) {
                const int32_t previous = markers.position(k - 1);
                // The earlier marker must lie behind the start, or the loop would have no length.
                // On a tie the later one wins: between 2000 and 3000, an end of 2400 goes to 2000
                // and one of 2500 to 3000. With no marker at or after the end, the length stays as
                // it is.
                if (previous > loop.loopStart && end - previous < snapped - end)
                    snapped = previous;
            }
            loop.loopLength = snapped - loop.loopStart;
            break;
        }
        // The crossfade runs before the loop's start, which may have moved
        // back towards the sample's start.
        loop.xfadeLength = std::clamp(loop.xfadeLength, 0, loop.loopStart);
    }
    // Runs after all loops are snapped, because the slice loops are worked out from their final
    // positions.
    markers.mapLoops(loops, sliceLoops);
    // Compared with what the zone holds, not with what was passed in, so an edited copy that
    // differs from the zone gives true even when snapping moved nothing.
    for (int l = 0; l < kLoopRecords; ++l)
        if (!sameLoop(loops[l], zone.loops[l]) || !sameLoop(sliceLoops[l], markers.sliceLoops[l]))
            return true;
    return false;
}
